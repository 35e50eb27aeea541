/*
 * Keeps an ordered list of owned entries, found by host name through SameHost with the first match
 * winning. It turns the list into, and back from, the bytes of hostconfig.json: a byte-order mark
 * followed by a JSON array of objects. Loading adds entries only once the whole text has parsed as
 * JSON. Moves rotate a range, so every other entry keeps its order.
 */
#include "HostConfigManager.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "AtomicFile.h"
#include "ConfigError.h"
#include "ConfigTexts.h"
#include "HostConfigLoad.h"
#include "HostMatch.h"
#include "JsonReader.h"
#include "JsonValue.h"
#include "JsonWriter.h"
#include "UserFile.h"
#include "Utf8.h"

namespace {

// Written before every save and skipped once when loading.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

THostConfigManager::THostConfigManager() = default;

THostConfigManager::~THostConfigManager() = default;

void THostConfigManager::Add(std::unique_ptr<THostConfig> Config) {
  // A null pointer is dropped without effect.
  if (Config) FConfigList.push_back(std::move(Config));
}

bool THostConfigManager::Remove(std::string_view HostName) {
  // Only the first entry whose host name matches is removed, even when several match.
  const int32_t index = GetPosition(HostName);
  if (index < 0) return false;
  FConfigList.erase(FConfigList.begin() + index);
  return true;
}

bool THostConfigManager::RemoveEntry(const THostConfig* Entry) {
  // Compares addresses, which reaches one particular entry among several with matching host names.
  const int32_t index = IndexWhere([&](const THostConfig& entry) { return &entry == Entry; });
  if (index < 0) return false;
  FConfigList.erase(FConfigList.begin() + index);
  return true;
}

THostConfig* THostConfigManager::Find(std::string_view HostName) const {
  const int32_t index = GetPosition(HostName);
  // The pointer is not owned and stays valid until that entry is removed or the list is cleared.
  return index < 0 ? nullptr : FConfigList[static_cast<std::size_t>(index)].get();
}

int32_t THostConfigManager::FindIndexByHostName(std::string_view HostName) const {
  return GetPosition(HostName);
}

std::vector<THostConfig*> THostConfigManager::GetAll() const {
  std::vector<THostConfig*> entries;
  entries.reserve(FConfigList.size());
  for (const auto& entry : FConfigList) entries.push_back(entry.get());
  return entries;
}

bool THostConfigManager::Update(std::string_view HostName, const THostConfig& NewConfig) {
  // The host name stays as it was; the other five fields are copied from NewConfig.
  THostConfig* entry = Find(HostName);
  if (!entry) return false;
  // The setters take copies, so NewConfig being the entry itself is harmless.
  entry->SetMemo(NewConfig.Memo());
  entry->SetSendFrequency(NewConfig.SendFrequency());
  entry->SetDelay(NewConfig.Delay());
  entry->SetNotify(NewConfig.Notify());
  entry->SetGroupName(NewConfig.GroupName());
  return true;
}

void THostConfigManager::Clear() {
  FConfigList.clear();
}

std::string THostConfigManager::SaveToBytes() const {
  TJsonValue array = TJsonValue::Array();
  for (const auto& entry : FConfigList) array.Append(entry->ToJsonObject());
  return std::string(kByteOrderMark) + WriteJson(array);
}

void THostConfigManager::SaveToFile(const std::string& FileName) const {
  WriteFileAtomically(FileName, SaveToBytes());
}

TLoadOutcome THostConfigManager::LoadFromFile(const std::string& FileName) {
  if (!FileExists(FileName)) return TLoadOutcome::NoFile;
  Clear();  // a file that cannot be read leaves an empty list
  return LoadFromBytes(ReadUserFile(FileName, kMaxHostConfigBytes));
}

TLoadOutcome THostConfigManager::LoadFromBytes(std::string_view Bytes) {
  // A refusal before the entries are added leaves the list empty, and so does a NotJson result.
  Clear();
  if (Bytes.starts_with(kByteOrderMark)) Bytes.remove_prefix(kByteOrderMark.size());
  // Text that is not UTF-8 is refused before any parsing, with the runtime's code-page message.
  if (!IsValidUtf8(Bytes)) {
    throw TConfigError(ConfigTexts::NoUnicodeMapping());
  }

  // Conversions run while the text is still being read, but take effect only once the whole
  // text has proved to be JSON: a syntax error anywhere means no entries and no failure.
  std::vector<std::unique_ptr<THostConfig>> entries;
  std::exception_ptr failure;
  const TJsonArrayRead read = ReadJsonArrayObjects(Bytes, [&](const TJsonValue& object) {
    // Only the first conversion failure is kept; the objects after it are not converted.
    if (failure) return;
    try {
      entries.push_back(THostConfig::FromJsonObject(object));
    } catch (const TConfigError&) {
      failure = std::current_exception();  // raised once the rest of the text has been checked
    }
  });
  // A captured conversion failure is dropped here, since text that is not JSON is reported only
  // through the outcome.
  if (read == TJsonArrayRead::NotJson) return TLoadOutcome::NotJson;
  if (read == TJsonArrayRead::NotArray) throw TConfigError(ConfigTexts::InvalidTypecast());
  for (auto& entry : entries) Add(std::move(entry));
  // The entries before the failing object stay loaded: with three objects whose third has
  // "frequency": "x", the list holds two entries when NotAnInteger is thrown.
  if (failure) std::rethrow_exception(failure);
  return TLoadOutcome::Loaded;
}

int32_t THostConfigManager::IndexWhere(
    const std::function<bool(const THostConfig&)>& Predicate) const {
  for (std::size_t i = 0; i < FConfigList.size(); ++i) {
    // The first match wins, and -1 means none; the index is narrowed to 32 bits.
    if (Predicate(*FConfigList[i])) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t THostConfigManager::GetPosition(std::string_view HostName) const {
  return IndexWhere([&](const THostConfig& entry) { return SameHost(entry.HostName(), HostName); });
}

// Takes the entry out at From and puts it in at To; the ones between shift by one place.
void THostConfigManager::MoveEntry(std::size_t From, std::size_t To) {
  const auto at = [&](std::size_t index) {
    return FConfigList.begin() + static_cast<std::ptrdiff_t>(index);
  };
  if (From < To) {
    // Moving from 1 to 3 in A B C D rotates B C D and gives A C D B.
    std::rotate(at(From), at(From + 1), at(To + 1));
  } else {
    // Moving from 3 to 1 rotates B C D and gives A D B C; with From equal to To the range rotates
    // onto itself and nothing changes. Both indexes must be below the size.
    std::rotate(at(To), at(From), at(From + 1));
  }
}

bool THostConfigManager::MoveUp(std::string_view HostName) {
  const int32_t position = GetPosition(HostName);
  // False for a missing host or one that is already first.
  if (position <= 0) return false;
  MoveEntry(static_cast<std::size_t>(position), static_cast<std::size_t>(position) - 1);
  return true;
}

bool THostConfigManager::MoveDown(std::string_view HostName) {
  const int32_t position = GetPosition(HostName);
  // False for a missing host or the last entry; nothing moves then.
  if (position < 0 || static_cast<std::size_t>(position) + 1 >= FConfigList.size()) return false;
  MoveEntry(static_cast<std::size_t>(position), static_cast<std::size_t>(position) + 1);
  return true;
}

void THostConfigManager::MoveToFirst(std::string_view HostName) {
  const int32_t position = GetPosition(HostName);
  // A missing host, or one that is already first, leaves the list as it is, and nothing is
  // reported.
  if (position > 0) MoveEntry(static_cast<std::size_t>(position), 0);
}

void THostConfigManager::MoveToLast(std::string_view HostName) {
  const int32_t position = GetPosition(HostName);
  if (position >= 0 && static_cast<std::size_t>(position) + 1 < FConfigList.size()) {
    MoveEntry(static_cast<std::size_t>(position), FConfigList.size() - 1);
  }
}

bool THostConfigManager::MoveTo(std::string_view HostName, std::size_t Index) {
  const int32_t position = GetPosition(HostName);
  // Index must name an existing place; a host already there counts as moved.
  if (position < 0 || Index >= FConfigList.size()) return false;
  if (static_cast<std::size_t>(position) != Index) {
    MoveEntry(static_cast<std::size_t>(position), Index);
  }
  return true;
}
