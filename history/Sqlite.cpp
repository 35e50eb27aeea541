#include "Sqlite.h"

#include <sqlite3.h>

TSqliteError::TSqliteError(int code, int systemErrno, const std::string& message)
    : THistoryError(ClassifySqliteFault(code, systemErrno), message),
      FCode(code),
      FSystemErrno(systemErrno) {}

namespace {

// A connection that could not even be made has no handle to ask for its message.
[[noreturn]] void ThrowWithoutHandle(int code, const std::string& what) {
  throw TSqliteError(code, 0, what + ": " + sqlite3_errstr(code));
}

}  // namespace

TSqliteDatabase::TSqliteDatabase(const std::string& path, TMode mode) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
                    (mode == TMode::ReadWriteCreate ? SQLITE_OPEN_CREATE : 0);
  const int code = sqlite3_open_v2(path.c_str(), &FDb, flags, nullptr);
  if (code != SQLITE_OK) {
    if (!FDb) ThrowWithoutHandle(code, "sqlite3_open_v2");
    const TSqliteError error(sqlite3_extended_errcode(FDb), sqlite3_system_errno(FDb),
                             sqlite3_errmsg(FDb));
    sqlite3_close(FDb);
    throw error;
  }
  sqlite3_extended_result_codes(FDb, 1);
}

TSqliteDatabase::~TSqliteDatabase() {
  // Every statement is finalised by its owner first; close_v2 would otherwise defer the close.
  sqlite3_close_v2(FDb);
}

void TSqliteDatabase::Throw(int code) const {
  const int extended = sqlite3_extended_errcode(FDb);
  throw TSqliteError((extended & 0xFF) == (code & 0xFF) ? extended : code,
                     sqlite3_system_errno(FDb), sqlite3_errmsg(FDb));
}

void TSqliteDatabase::Exec(std::string_view sql) {
  const std::string text(sql);
  const int code = sqlite3_exec(FDb, text.c_str(), nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) Throw(code);
}

std::optional<int64_t> TSqliteDatabase::QueryInteger(std::string_view sql) {
  TSqliteStatement statement(*this, sql);
  if (!statement.Step() || statement.IsNull(0)) return std::nullopt;
  return statement.Integer(0);
}

bool TSqliteDatabase::InTransaction() const {
  return sqlite3_get_autocommit(FDb) == 0;
}

TSqliteStatement::TSqliteStatement(TSqliteDatabase& db, std::string_view sql) : FDb(db) {
  const int code = sqlite3_prepare_v3(db.Handle(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &FStatement, nullptr);
  if (code != SQLITE_OK) db.Throw(code);
}

TSqliteStatement::~TSqliteStatement() {
  sqlite3_finalize(FStatement);
}

TSqliteStatement& TSqliteStatement::Bind(int index, int64_t value) {
  const int code = sqlite3_bind_int64(FStatement, index, value);
  if (code != SQLITE_OK) FDb.Throw(code);
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, std::string_view text) {
  const int code = sqlite3_bind_text64(FStatement, index, text.data(), text.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
  if (code != SQLITE_OK) FDb.Throw(code);
  return *this;
}

TSqliteStatement& TSqliteStatement::BindBlob(int index, const std::vector<uint8_t>& bytes) {
  // A zero-length blob with a null pointer would bind NULL; the empty string's pointer is not.
  static const uint8_t kEmpty = 0;
  const int code = sqlite3_bind_blob64(FStatement, index, bytes.empty() ? &kEmpty : bytes.data(),
                                       bytes.size(), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) FDb.Throw(code);
  return *this;
}

TSqliteStatement& TSqliteStatement::BindNull(int index) {
  const int code = sqlite3_bind_null(FStatement, index);
  if (code != SQLITE_OK) FDb.Throw(code);
  return *this;
}

int TSqliteStatement::ParameterIndex(const char* name) const {
  return sqlite3_bind_parameter_index(FStatement, name);
}

bool TSqliteStatement::Step() {
  const int code = sqlite3_step(FStatement);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The statement's error is the connection's; reset so it can run again after a pause.
  const TSqliteError error(sqlite3_extended_errcode(FDb.Handle()),
                           sqlite3_system_errno(FDb.Handle()), sqlite3_errmsg(FDb.Handle()));
  sqlite3_reset(FStatement);
  throw error;
}

void TSqliteStatement::Run() {
  while (Step()) {
  }
  Reset();
}

void TSqliteStatement::Reset() {
  sqlite3_reset(FStatement);
}

bool TSqliteStatement::IsNull(int column) const {
  return sqlite3_column_type(FStatement, column) == SQLITE_NULL;
}

int64_t TSqliteStatement::Integer(int column) const {
  return sqlite3_column_int64(FStatement, column);
}

std::string TSqliteStatement::Text(int column) const {
  const auto* text = sqlite3_column_text(FStatement, column);
  const int size = sqlite3_column_bytes(FStatement, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
              : std::string();
}

std::vector<uint8_t> TSqliteStatement::Blob(int column) const {
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(FStatement, column));
  const int size = sqlite3_column_bytes(FStatement, column);
  return bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
}

TSqliteTransaction::TSqliteTransaction(TSqliteDatabase& db) : FDb(db) {
  FDb.Exec("BEGIN IMMEDIATE");
}

TSqliteTransaction::~TSqliteTransaction() {
  // SQLite ends the transaction itself after some failures (a full disk among them); only roll
  // back what is still open, so that the rollback cannot fail for want of a transaction.
  if (FOpen && FDb.InTransaction()) {
    sqlite3_exec(FDb.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void TSqliteTransaction::Commit() {
  FDb.Exec("COMMIT");
  FOpen = false;
}

TSqliteReadTransaction::TSqliteReadTransaction(TSqliteDatabase& db) : FDb(db) {
  FDb.Exec("BEGIN");
}

TSqliteReadTransaction::~TSqliteReadTransaction() {
  // A read transaction has nothing to keep; ending it releases the snapshot for checkpoints.
  if (FDb.InTransaction()) sqlite3_exec(FDb.Handle(), "COMMIT", nullptr, nullptr, nullptr);
}
