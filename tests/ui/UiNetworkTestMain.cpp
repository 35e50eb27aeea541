#include <gtest/gtest.h>

#include <QApplication>

#include "PrivateNetwork.h"

// The window tests enter the private network first (before any thread exists) for the cases that
// need it; without root the others still run, on the fake echo service. They draw on Qt's
// offscreen platform.
int main(int argc, char** argv) {
  EnterPrivateNetworkForTests();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
