// The entries themselves; the list and its file are in HostConfigManager.cpp.
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>

#include "ConfigError.h"
#include "ConfigTexts.h"
#include "HostConfigManager.h"
#include "JsonValue.h"

namespace {

// The values an entry gets when its object lacks a key or holds null for it (see Present).
constexpr int32_t kDefaultFrequency = 1000;
constexpr int32_t kDefaultDelay = 1000;
constexpr bool kDefaultNotify = false;
using ConfigTexts::kDefaultGroup;

// The value of `key`, or nullptr when it is missing or null.
const TJsonValue* Present(const TJsonValue& object, std::string_view key) {
  const TJsonValue* value = object.Find(key);
  return value && !value->IsNull() ? value : nullptr;
}

// Called only for a container, so anything that is not an object is named an array; target is the
// type name put into the message.
TConfigError ConversionFailure(const TJsonValue& found, std::string_view target) {
  return TConfigError(
      ConfigTexts::ConversionNotSupported(found.IsObject() ? "object" : "array", target));
}

bool IsContainer(const TJsonValue& value) {
  return value.IsObject() || value.IsArray();
}

// Any scalar becomes text, so "hostname": true gives "true"; only an object or an array is
// refused, with a message naming the string type.
std::string ReadText(const TJsonValue& object, std::string_view key, const char* fallback) {
  const TJsonValue* value = Present(object, key);
  if (!value) return fallback;
  if (IsContainer(*value)) throw ConversionFailure(*value, "string");
  if (value->Kind() == TJsonValue::TKind::Boolean) return value->BooleanValue() ? "true" : "false";
  return value->Text();  // a string's text, or a number's text as written
}

// An optional minus sign and decimal digits, within 32 bits; no blanks, plus sign or hex.
int32_t ParseInteger(const std::string& text) {
  int32_t result = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading blank or plus sign: "12a" stops before the end and "2147483648" is
  // out of range, so both throw with the text as read.
  const auto [stop, error] = std::from_chars(text.data(), end, result);
  if (error != std::errc() || stop != end) {
    throw TConfigError(ConfigTexts::NotAnInteger(text));
  }
  return result;
}

// A boolean reads as 1 or 0, and strings and numbers go through ParseInteger, so "frequency":
// "250" gives 250 while "frequency": 2.5 throws because of its point.
int32_t ReadInteger(const TJsonValue& object, std::string_view key, int32_t fallback) {
  const TJsonValue* value = Present(object, key);
  if (!value) return fallback;
  if (IsContainer(*value)) throw ConversionFailure(*value, "Integer");
  if (value->Kind() == TJsonValue::TKind::Boolean) return value->BooleanValue() ? 1 : 0;
  return ParseInteger(value->Text());
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number: optional sign, digits with at most one point, optional exponent. Gives
// whether it is non-zero, decided on the digits so that no rounding can turn 1e-400 into zero.
std::optional<bool> ReadDecimalNonZero(std::string_view text) {
  // Traces: "0.00e5" has only zero digits and gives false, "-0.01" gives true, and "." (no digit),
  // "1e" (no exponent digit) and any trailing character give nothing.
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  bool digits = false, nonZero = false, point = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (IsDigit(c)) {
      digits = true;
      nonZero = nonZero || c != '0';
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const std::size_t exponent = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    // An exponent needs at least one digit, but its value is never read, since scaling cannot turn
    // zero into non-zero or back.
    if (pos == exponent) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return nonZero;
}

bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only ASCII letters are folded, so the result does not depend on the locale; lowerWord must
    // already be in lower case.
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != lowerWord[i]) return false;
  }
  return true;
}

bool ParseBoolean(const std::string& text) {
  // Numbers are tried first, so "0" and "0.0" give false and "2" gives true; then "true" or
  // "false" in any letter case; anything else, such as "yes", throws.
  if (const std::optional<bool> nonZero = ReadDecimalNonZero(text)) return *nonZero;
  if (EqualsIgnoringAsciiCase(text, "true")) return true;
  if (EqualsIgnoringAsciiCase(text, "false")) return false;
  throw TConfigError(ConfigTexts::NotABoolean(text));
}

bool ReadBoolean(const TJsonValue& object, std::string_view key, bool fallback) {
  const TJsonValue* value = Present(object, key);
  if (!value) return fallback;
  if (IsContainer(*value)) throw ConversionFailure(*value, "Boolean");
  // A JSON boolean is taken as it is, and a string or number is parsed as text, so "notify":
  // "False" gives false and "notify": 1 gives true.
  if (value->Kind() == TJsonValue::TKind::Boolean) return value->BooleanValue();
  return ParseBoolean(value->Text());
}

}  // namespace

THostConfig::THostConfig(std::string Memo, std::string HostName, int32_t SendFrequency,
                         int32_t Delay, bool Notify, std::string GroupName)
    : FMemo(std::move(Memo)),
      FHostName(std::move(HostName)),
      FSendFrequency(SendFrequency),
      FDelay(Delay),
      FNotify(Notify),
      FGroupName(std::move(GroupName)) {}

// Members are written in this order, with the numbers as decimal text; the group is written even
// when it is the default one.
TJsonValue THostConfig::ToJsonObject() const {
  TJsonValue object = TJsonValue::Object();
  object.AddMember("memo", TJsonValue::String(FMemo));
  object.AddMember("hostname", TJsonValue::String(FHostName));
  object.AddMember("frequency", TJsonValue::Number(std::to_string(FSendFrequency)));
  object.AddMember("delay", TJsonValue::Number(std::to_string(FDelay)));
  object.AddMember("notify", TJsonValue::Boolean(FNotify));
  object.AddMember("groupname", TJsonValue::String(FGroupName));
  return object;
}

std::unique_ptr<THostConfig> THostConfig::FromJsonObject(const TJsonValue& Json) {
  if (!Json.IsObject()) throw TConfigError(ConfigTexts::InvalidTypecast());
  // This order decides which message an object with several bad values gives.
  std::string hostName = ReadText(Json, "hostname", "");
  const int32_t frequency = ReadInteger(Json, "frequency", kDefaultFrequency);
  const int32_t delay = ReadInteger(Json, "delay", kDefaultDelay);
  const bool notify = ReadBoolean(Json, "notify", kDefaultNotify);
  std::string groupName = ReadText(Json, "groupname", kDefaultGroup);
  std::string memo = ReadText(Json, "memo", "");
  // A missing or null key takes its default, so {} yields an empty host name and memo, a frequency
  // and delay of 1000, notify false and the default group.
  return std::make_unique<THostConfig>(std::move(memo), std::move(hostName), frequency, delay,
                                       notify, std::move(groupName));
}
