#include "TemporaryName.h"

#include <atomic>
#include <charconv>

std::string TemporaryNameFor(const std::string& target, unsigned long processId) {
  static std::atomic<unsigned> counter{0};
  // Unique per process and call, so two running copies never share a temporary file.
  return target + ".tmp" + std::to_string(processId) + "-" + std::to_string(++counter);
}

namespace {

// Reads decimal digits at the front of `text`; nothing when there are none.
std::optional<unsigned long> TakeNumber(std::string_view& text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

std::optional<unsigned long> TemporaryFileMaker(std::string_view name,
                                                std::string_view targetName) {
  if (targetName.empty() || !name.starts_with(targetName)) return std::nullopt;
  name.remove_prefix(targetName.size());
  if (!name.starts_with(".tmp")) return std::nullopt;
  name.remove_prefix(4);
  const std::optional<unsigned long> process = TakeNumber(name);
  if (!process || !name.starts_with('-')) return std::nullopt;
  name.remove_prefix(1);
  if (!TakeNumber(name) || !name.empty()) return std::nullopt;
  return process;
}
