/*
 * Reads the rows of one statement prepared by Database::executeQuery. next steps the statement and
 * records whether it stands on a row. Column getters find an index by lowercased name in a map
 * built on first use, and they read only on a row with a non-NULL value. close removes the set
 * from its connection's list before finalizing. detach is what the connection calls when it closes
 * first; it finalizes and drops the connection pointer without touching the connection's list.
 */
#include "database/ResultSet.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "database/Database.h"

namespace platform {

namespace {

// Works byte by byte through unsigned char, so tolower never sees a negative value.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

ResultSet::ResultSet(Database* database, sqlite3_stmt* statement, std::string sql)
    : database_(database), statement_(statement), sql_(std::move(sql)) {}

ResultSet::~ResultSet() { close(); }

// Any result other than a row clears onRow_, so later reads give NULL or 0; only results other
// than SQLITE_DONE are recorded as the connection's error.
bool ResultSet::next() {
  if (!statement_) return false;
  int rc = sqlite3_step(statement_);
  onRow_ = rc == SQLITE_ROW;
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) database_->recordSqliteError(sql_);
  return onRow_;
}

// Forgetting first means the connection's list never holds a set whose statement is finalized.
void ResultSet::close() {
  if (database_) database_->forgetResultSet(this);
  detach();
}

// Also reached from Database::closeResultSets, which has already cleared its list; clearing
// database_ keeps a later close from reaching a closed connection.
void ResultSet::detach() {
  if (statement_) sqlite3_finalize(statement_);
  statement_ = nullptr;
  database_ = nullptr;
  onRow_ = false;
}

int ResultSet::columnCount() const {
  return statement_ ? sqlite3_column_count(statement_) : 0;
}

// Needs no current row: the names come from the prepared statement.
bool ResultSet::hasColumn(const std::string& name) const {
  if (!statement_) return false;
  buildColumnNames();
  return columnIndexes_.count(lowerCase(name)) > 0;
}

bool ResultSet::columnIsNull(const std::string& name) const {
  return readableIndex(name) < 0;
}

std::optional<std::string> ResultSet::stringForColumn(const std::string& name) const {
  int index = readableIndex(name);
  if (index < 0) return std::nullopt;
  const unsigned char* text = sqlite3_column_text(statement_, index);
  // Length is taken after the text call, so it is the byte count of the text form.
  if (!text) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement_, index));
}

std::optional<Bytes> ResultSet::bytesForColumn(const std::string& name) const {
  int index = readableIndex(name);
  if (index < 0) return std::nullopt;
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, index));
  // NULL values were already refused by readableIndex, so a null pointer here is a zero-length
  // blob.
  if (!data) return Bytes();  // an empty blob
  return Bytes(data, data + sqlite3_column_bytes(statement_, index));
}

int64_t ResultSet::longLongIntForColumn(const std::string& name) const {
  int index = readableIndex(name);
  return index < 0 ? 0 : sqlite3_column_int64(statement_, index);
}

double ResultSet::doubleForColumn(const std::string& name) const {
  int index = readableIndex(name);
  return index < 0 ? 0 : sqlite3_column_double(statement_, index);
}

// Skips the name lookup; an index outside 0 to columnCount()-1 or a NULL value gives 0.
double ResultSet::doubleForColumnIndex(int index) const {
  return readable(index) ? sqlite3_column_double(statement_, index) : 0;
}

int ResultSet::readableIndex(const std::string& name) const {
  if (!statement_ || !onRow_) return -1;
  buildColumnNames();
  auto found = columnIndexes_.find(lowerCase(name));
  // -1 covers no statement, no current row, an unknown name and a NULL value alike.
  if (found == columnIndexes_.end() || !readable(found->second)) return -1;
  return found->second;
}

bool ResultSet::readable(int index) const {
  return statement_ && onRow_ && index >= 0 && index < sqlite3_column_count(statement_) &&
         sqlite3_column_type(statement_, index) != SQLITE_NULL;
}

// Runs once per result set, since a statement's column names do not change; emplace keeps the
// first index, so "select a, A" maps "a" to 0.
void ResultSet::buildColumnNames() const {
  if (columnNamesBuilt_) return;
  columnNamesBuilt_ = true;
  int count = sqlite3_column_count(statement_);
  for (int i = 0; i < count; ++i) {
    // The first of two equal names wins, as in an SQL lookup by name.
    columnIndexes_.emplace(lowerCase(sqlite3_column_name(statement_, i)), i);
  }
}

}  // namespace platform
