#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "HistoryError.h"

struct sqlite3;
struct sqlite3_stmt;

// A thin owner of SQLite's C handles: the history needs a dozen calls of the library, and owning
// them ourselves keeps the extended result codes and the system's errno of every failure in reach,
// which is what tells a full disk from a read-only file (see HistoryStatus.h).

// A failed SQLite call: the extended result code, the system's errno when SQLite had one, and
// SQLite's message.
class TSqliteError : public THistoryError {
 public:
  TSqliteError(int code, int systemErrno, const std::string& message);
  int Code() const { return FCode; }                // extended result code
  int PrimaryCode() const { return FCode & 0xFF; }  // SQLITE_FULL, SQLITE_READONLY, ...
  int SystemErrno() const { return FSystemErrno; }

 private:
  int FCode;
  int FSystemErrno;
};

class TSqliteStatement;

class TSqliteDatabase {
 public:
  // ReadWrite opens an existing file only, and reads alone where the file system refuses writes.
  enum class TMode { ReadWrite, ReadWriteCreate };

  // Opens (and with ReadWriteCreate creates) the file at the UTF-8 `path`. The connection is
  // meant for one thread at a time. Throws TSqliteError.
  TSqliteDatabase(const std::string& path, TMode mode);
  ~TSqliteDatabase();
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  // Runs one or more statements without results.
  void Exec(std::string_view sql);
  // The first column of the first row of a query, or nothing without a row.
  std::optional<int64_t> QueryInteger(std::string_view sql);
  bool InTransaction() const;
  sqlite3* Handle() const { return FDb; }

  // Throws the connection's last error for `code`.
  [[noreturn]] void Throw(int code) const;

 private:
  sqlite3* FDb = nullptr;
};

// A prepared statement. Bind indices start at 1, column indices at 0. Reset() clears the bindings'
// effect on the next Step, and a statement is reset before it runs again.
class TSqliteStatement {
 public:
  TSqliteStatement(TSqliteDatabase& db, std::string_view sql);
  ~TSqliteStatement();
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  TSqliteStatement& Bind(int index, int64_t value);
  TSqliteStatement& Bind(int index, std::string_view text);
  TSqliteStatement& BindBlob(int index, const std::vector<uint8_t>& bytes);
  TSqliteStatement& BindNull(int index);
  template <typename T>
  TSqliteStatement& Bind(int index, const std::optional<T>& value) {
    return value ? Bind(index, *value) : BindNull(index);
  }

  int ParameterIndex(const char* name) const;  // 0 when the statement has no such parameter

  // Advances: true when a row is ready, false when the statement is done. Throws TSqliteError.
  bool Step();
  // Runs a statement that returns no rows, then resets it.
  void Run();
  void Reset();

  bool IsNull(int column) const;
  int64_t Integer(int column) const;
  std::string Text(int column) const;
  std::vector<uint8_t> Blob(int column) const;

 private:
  TSqliteDatabase& FDb;
  sqlite3_stmt* FStatement = nullptr;
};

// BEGIN IMMEDIATE, so that the write lock is taken at once rather than at the first write, and a
// rollback on destruction unless committed.
class TSqliteTransaction {
 public:
  explicit TSqliteTransaction(TSqliteDatabase& db);
  ~TSqliteTransaction();
  TSqliteTransaction(const TSqliteTransaction&) = delete;
  TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;
  void Commit();

 private:
  TSqliteDatabase& FDb;
  bool FOpen = true;
};

// BEGIN (deferred): every statement inside reads the same snapshot of the file; ended on
// destruction.
class TSqliteReadTransaction {
 public:
  explicit TSqliteReadTransaction(TSqliteDatabase& db);
  ~TSqliteReadTransaction();
  TSqliteReadTransaction(const TSqliteReadTransaction&) = delete;
  TSqliteReadTransaction& operator=(const TSqliteReadTransaction&) = delete;

 private:
  TSqliteDatabase& FDb;
};
