#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HistoryTypes.h"

class THistoryFile;

// The queries, on a connection of their own: in WAL mode a reader sees the last commit and never
// waits for the writer, nor the writer for it. Each query reads one snapshot (a read transaction)
// from the tables the writer moves probes between, so a probe is never seen twice or missed
// while it moves. Not thread-safe: the store serialises its callers.
class THistoryReader {
 public:
  explicit THistoryReader(std::string path);
  ~THistoryReader();

  std::vector<THistorySample> Samples(const std::string& target, int64_t from, int64_t to);
  // Stored roll-ups up to "rolled_until"; after it, made on the spot from the raw probes, which
  // are kept until they were rolled up.
  std::vector<THistoryRollup> Rollups(const std::string& target, THistoryResolution resolution,
                                      int64_t from, int64_t to);
  std::vector<TStoredEvent> Events(const THistoryEventQuery& query);

 private:
  // The file, opened on first use; nullptr while there is no file yet.
  THistoryFile* File();
  void ReadSamples(int64_t target, int64_t from, int64_t to, std::vector<THistorySample>& out);

  std::string FPath;
  std::unique_ptr<THistoryFile> FFile;
};
