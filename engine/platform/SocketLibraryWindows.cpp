/*
 * Starts Winsock 2.2 for the object's lifetime, throws when it cannot, and releases it on
 * destruction.
 */
#include <winsock2.h>

#include "EngineError.h"
#include "EngineTexts.h"
#include "SocketLibrary.h"

TSocketLibrary::TSocketLibrary() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
    throw TEngineError(EngineTexts::SocketLibraryFailed());
}
TSocketLibrary::~TSocketLibrary() {
  WSACleanup();
}
