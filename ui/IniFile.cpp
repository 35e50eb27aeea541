/*
 * Parses INI text into lines that keep their own line breaks, and edits them without touching
 * other bytes. Section and key lookups scan the lines again on each call, using the parsing
 * helpers of the unnamed namespace. Render joins the byte-order mark, line texts and breaks back
 * together.
 */
#include "IniFile.h"

#include <stdexcept>

#include "HostMatch.h"
#include "SettingsTexts.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Only spaces and tabs are trimmed, the same blanks the writer rejects at either end.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string_view> SectionNameOf(std::string_view line) {
  const std::string_view text = Trim(line);
  if (text.empty() || text.front() != '[') return std::nullopt;
  const std::size_t close = text.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Text after the ']' is ignored: "[ host ] ; x" names "host".
  return Trim(text.substr(1, close - 1));
}

// Offsets into the line, so that a value can be replaced without touching its surroundings.
struct TKeyLine {
  std::string_view Name;
  std::size_t ValueBegin;
  std::size_t ValueEnd;
};

// The offsets point into the untrimmed line, because WriteString replaces within the stored text.
// In "  a = 1 " the name is "a" and the value spans [6, 7).
std::optional<TKeyLine> KeyLineOf(std::string_view line) {
  const std::string_view text = Trim(line);
  if (text.empty() || text.front() == '[' || text.front() == ';' || text.front() == '#') {
    return std::nullopt;
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = Trim(line.substr(0, equals));
  if (name.empty()) return std::nullopt;
  std::size_t begin = equals + 1, end = line.size();
  while (begin < end && IsBlank(line[begin])) ++begin;
  while (end > begin && IsBlank(line[end - 1])) --end;
  // With "a=  " the value is set to [2, 2), so a written value goes right after '=' and the
  // trailing blanks stay after it.
  if (begin == end) begin = end = equals + 1;  // a new value goes right after the '='
  return TKeyLine{name, begin, end};
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != text.npos;
}

bool HasOuterBlank(std::string_view text) {
  return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
}

// Rejects names and values that the parser would read back differently, before anything is
// changed.
void CheckWritable(std::string_view section, std::string_view key, std::string_view value) {
  if (section.empty() || HasLineBreak(section) || HasOuterBlank(section) ||
      section.find(']') != section.npos) {
    throw std::invalid_argument(SettingsTexts::SectionNotWritable(section));
  }
  if (key.empty() || HasLineBreak(key) || HasOuterBlank(key) || key.find('=') != key.npos ||
      key.front() == '[' || key.front() == ';' || key.front() == '#') {
    throw std::invalid_argument(SettingsTexts::KeyNotWritable(key));
  }
  if (HasLineBreak(value) || HasOuterBlank(value)) {
    throw std::invalid_argument(SettingsTexts::ValueNotWritable(key));
  }
}

}  // namespace

TIniFile::TIniFile() : TIniFile(std::string_view()) {}

TIniFile::TIniFile(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) {
    FByteOrderMark = kByteOrderMark;
    text.remove_prefix(kByteOrderMark.size());
  }
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    if (lf == text.npos) {
      // A CR at the very end is a CR LF cut short, so it too belongs to the line break.
      const bool cr = text.back() == '\r';
      FLines.push_back(
          {std::string(text.substr(0, cr ? text.size() - 1 : text.size())), cr ? "\r" : ""});
      break;
    }
    const bool crlf = lf > 0 && text[lf - 1] == '\r';
    FLines.push_back({std::string(text.substr(0, crlf ? lf - 1 : lf)), crlf ? "\r\n" : "\n"});
    text.remove_prefix(lf + 1);
  }
  const std::string firstBreak = FLines.empty() ? "" : FLines.front().Break;
  // An empty text, or one whose only line has no break, takes the platform default; a lone CR
  // becomes CR LF.
  FNewLineBreak = firstBreak.empty()   ? std::string(kIniDefaultLineBreak)
                  : firstBreak == "\r" ? "\r\n"
                                       : firstBreak;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  const auto header = FindSection(section);
  const auto line = header ? FindKey(*header, key) : std::nullopt;
  if (!line) return std::string(defaultValue);
  const std::string& text = FLines[*line].Text;
  // FindKey returns only lines that KeyLineOf accepts, so the dereference holds.
  const TKeyLine found = *KeyLineOf(text);
  return text.substr(found.ValueBegin, found.ValueEnd - found.ValueBegin);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  CheckWritable(section, key, value);
  const std::string keyLine = std::string(key) + "=" + std::string(value);
  const auto header = FindSection(section);
  if (!header) {
    InsertLine(FLines.size(), "[" + std::string(section) + "]");
    InsertLine(FLines.size(), keyLine);
    return;
  }
  if (const auto line = FindKey(*header, key)) {
    std::string& text = FLines[*line].Text;
    const TKeyLine found = *KeyLineOf(text);
    text.replace(found.ValueBegin, found.ValueEnd - found.ValueBegin, value);
    return;
  }
  // After the last key line rather than before the next header, so that blank lines and comments
  // separating the sections stay where they are.
  std::size_t lastKey = *header;
  const std::size_t end = SectionEnd(*header);
  // lastKey starts at the header, so a section with no keys gets the new key right after its
  // header.
  for (std::size_t i = *header + 1; i < end; ++i) {
    if (KeyLineOf(FLines[i].Text)) lastKey = i;
  }
  InsertLine(lastKey + 1, keyLine);
}

std::string TIniFile::Render() const {
  std::size_t size = FByteOrderMark.size();
  for (const TLine& line : FLines) size += line.Text.size() + line.Break.size();
  std::string text;
  // Reserves the exact size, so the text is built in one allocation.
  text.reserve(size);
  text += FByteOrderMark;
  for (const TLine& line : FLines) {
    text += line.Text;
    text += line.Break;
  }
  return text;
}

std::optional<std::size_t> TIniFile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    const auto name = SectionNameOf(FLines[i].Text);
    // The first matching header wins; later duplicates are never returned.
    if (name && SameHost(*name, section)) return i;
  }
  return std::nullopt;
}

std::size_t TIniFile::SectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < FLines.size() && !SectionNameOf(FLines[i].Text)) ++i;
  return i;
}

std::optional<std::size_t> TIniFile::FindKey(std::size_t header, std::string_view key) const {
  const std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const auto found = KeyLineOf(FLines[i].Text);
    // The first match inside the section only.
    if (found && SameHost(found->Name, key)) return i;
  }
  return std::nullopt;
}

void TIniFile::InsertLine(std::size_t index, std::string text) {
  // Only a last line can lack a complete line break; it gets one, keeping a CR it already has.
  if (index > 0) {
    std::string& previous = FLines[index - 1].Break;
    if (previous.empty()) previous = FNewLineBreak;
    if (previous == "\r") previous = "\r\n";
  }
  // The new line always ends with FNewLineBreak, so a line added at the end is complete.
  FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(index),
                TLine{std::move(text), FNewLineBreak});
}
