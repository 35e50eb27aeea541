// The command the runner tests start, so that they see what it really receives:
//   alerts_command_child record FILE ARG…  writes each ARG to FILE, each ended by a NUL byte
//   alerts_command_child exit N            ends with exit status N
//   alerts_command_child hang              waits until it is killed
//   alerts_command_child hang-with-child PIDFILE   the same, with a child of its own
#include "CommandChild.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void Hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int Record(const std::vector<std::string>& args) {
  const std::string& file = args[2];
  std::ofstream out(std::filesystem::path(std::u8string(file.begin(), file.end())),
                    std::ios::binary);
  for (std::size_t i = 3; i < args.size(); ++i) {
    out << args[i];
    out.put('\0');
  }
  return out.good() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = ChildArguments(argc, argv);
  if (args.size() >= 3 && args[1] == "record") return Record(args);
  if (args.size() == 3 && args[1] == "exit") return std::stoi(args[2]);
  if (args.size() == 2 && args[1] == "hang") Hang();
  if (args.size() == 3 && args[1] == "hang-with-child") HangWithAGrandchild(args[2]);
  return 100;
}
