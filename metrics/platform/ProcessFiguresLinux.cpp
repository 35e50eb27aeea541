// The figures as the Prometheus client libraries read them on Linux: /proc/self/stat for CPU time,
// memory and start, /proc/stat for the boot time the start is counted from, the entries of
// /proc/self/fd and the soft RLIMIT_NOFILE.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessFigures.h"

namespace {

std::string ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<uint64_t> ParseNumber(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fields of /proc/self/stat after the command name, which is in parentheses and may itself
// hold blanks and parentheses: the last ')' ends it. fields[0] is the state (field 3 of proc(5)).
std::vector<std::string> StatFields() {
  const std::string stat = ReadWholeFile("/proc/self/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 1));
  return {std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
}

// A field by its number in proc(5).
std::optional<uint64_t> StatField(const std::vector<std::string>& fields, std::size_t number) {
  if (number < 3 || number - 3 >= fields.size()) return std::nullopt;
  return ParseNumber(fields[number - 3]);
}

std::optional<uint64_t> BootTimeSeconds() {
  std::istringstream stat(ReadWholeFile("/proc/stat"));
  std::string key;
  uint64_t value = 0;
  while (stat >> key) {
    if (key == "btime" && stat >> value) return value;
    stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

// Entries of /proc/self/fd, less the one the listing itself holds open.
std::optional<uint64_t> OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  const std::string own = std::to_string(dirfd(dir));
  uint64_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name != own) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

TProcessFigures ReadProcessFigures() {
  TProcessFigures figures;
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const long pageSize = sysconf(_SC_PAGESIZE);
  const std::vector<std::string> fields = StatFields();
  const auto userTicks = StatField(fields, 14);
  const auto systemTicks = StatField(fields, 15);
  if (userTicks && systemTicks && ticksPerSecond > 0) {
    figures.CpuSeconds = static_cast<double>(*userTicks + *systemTicks) / ticksPerSecond;
  }
  const auto startTicks = StatField(fields, 22);
  const auto bootTime = BootTimeSeconds();
  if (startTicks && bootTime && ticksPerSecond > 0) {
    figures.StartTimeSeconds =
        static_cast<double>(*bootTime) + static_cast<double>(*startTicks) / ticksPerSecond;
  }
  figures.VirtualBytes = StatField(fields, 23);
  if (const auto pages = StatField(fields, 24); pages && pageSize > 0) {
    figures.ResidentBytes = *pages * static_cast<uint64_t>(pageSize);
  }
  figures.OpenFds = OpenDescriptors();
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    figures.MaxFds = static_cast<uint64_t>(limit.rlim_cur);
  }
  return figures;
}
