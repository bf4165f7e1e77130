/*
 * Puts C++ types over the SQLite C API and hands failures back as Error values. A Connection opens
 * the database and prepares Statements, and both release their SQLite handle when destroyed. A
 * Statement is bound, stepped, read column by column and reset for another run. A Transaction only
 * borrows the connection's raw handle, so the connection has to stay open until the transaction
 * ends. The migration routine at the end uses all of them to raise the schema version stored in
 * the database.
 */
#include "fernwick_core/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <climits>
#include <utility>

namespace fernwick_core::sqlite {
namespace {

// Splits a result code into the primary code, its low byte, and the extended code. For 2067, a
// unique constraint failure, code is 2067 & 0xff = 19 and extended_code stays 2067. Call it before
// the connection is used again or closed, because the message is read from there.
Error error_of(sqlite3* db, int rc) {
    Error error;
    error.code = rc & 0xff;
    error.extended_code = rc;
    // The connection's record of its last failure carries the message; calls
    // that fail without recording it (a bind to a bad index) get the code's text.
    bool recorded = db != nullptr && (sqlite3_errcode(db) & 0xff) == error.code;
    // A code with no high bits, such as one from a failed open, is refined from the connection's
    // record.
    if (recorded && (rc >> 8) == 0) error.extended_code = sqlite3_extended_errcode(db);
    error.message = recorded ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return error;
}

int open_flags(const OpenOptions& options) {
    int flags = 0;
    switch (options.access) {
        case Access::ReadOnly: flags = SQLITE_OPEN_READONLY; break;
        case Access::ReadWrite: flags = SQLITE_OPEN_READWRITE; break;
        case Access::ReadWriteCreate: flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    }
    if (options.uri) flags |= SQLITE_OPEN_URI;
    if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
    return flags;
}

// Runs the statements in the text one after another and discards their rows. The first failure
// stops the run; earlier statements keep their effect unless a surrounding transaction is rolled
// back.
Result<void> execute_on(sqlite3* db, std::string_view sql) {
    // sqlite3_exec wants a terminated string.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        Error error = error_of(db, rc);
        if (message != nullptr) error.message = message;
        // SQLite allocated the message, so it is freed here, after the copy above; null is
        // accepted.
        sqlite3_free(message);
        return std::unexpected(std::move(error));
    }
    return {};
}

Error already_ended() { return Error{SQLITE_MISUSE, SQLITE_MISUSE, "the transaction has already ended"}; }

}  // namespace

std::string Error::render() const {
    if (!message.empty()) return message;
    return sqlite3_errstr(extended_code != 0 ? extended_code : code);
}

// Connection

Result<Connection> Connection::open(const std::string& name, OpenOptions options) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, open_flags(options), nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle that holds the message, so the error is read
        // before the handle is closed.
        Error error = error_of(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    // From here on calls return extended codes directly, which error_of passes through unchanged.
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

// Unlike the destructor, this reports statements that are still open: sqlite3_close then refuses
// with SQLITE_BUSY. The object gives up its handle in either case, so a failed close cannot be
// retried.
Result<void> Connection::close() {
    sqlite3* db = std::exchange(db_, nullptr);
    int rc = sqlite3_close(db);
    if (rc != SQLITE_OK) {
        Error error = error_of(db, rc);
        sqlite3_close_v2(db);  // finishes once the remaining statements go
        return std::unexpected(std::move(error));
    }
    return {};
}

Result<void> Connection::execute(std::string_view sql) { return execute_on(db_, sql); }

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed to SQLite as an int; a larger size would turn negative in the cast, and
    // SQLite would then read up to a terminator the view need not have.
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(Error{SQLITE_TOOBIG, SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)});
    }
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    if (stmt == nullptr) {
        // Only white space or comments: nothing SQLite could run.
        return std::unexpected(Error{SQLITE_MISUSE, SQLITE_MISUSE, "the statement is empty"});
    }
    return Statement(db_, stmt);
}

Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
    auto ms = timeout.count();
    // Clamps instead of wrapping: 30 days is 2,592,000,000 ms, above INT_MAX at 2,147,483,647.
    int rc = sqlite3_busy_timeout(db_, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return {};
}

// The name becomes part of the SQL text, so it must come from the code and not from input. The
// value is the first column of the first row.
Result<std::int64_t> Connection::pragma_integer(std::string_view name) {
    auto statement = prepare(fmt::format("PRAGMA {}", name));
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) {
        return std::unexpected(Error{SQLITE_ERROR, SQLITE_ERROR, fmt::format("PRAGMA {} returned no row", name)});
    }
    return statement->column_int64(0);
}

Result<std::int32_t> Connection::user_version() {
    auto version = pragma_integer("user_version");
    if (!version) return std::unexpected(std::move(version.error()));
    // Nothing is lost in the narrowing, as SQLite stores this number in 32 bits.
    return static_cast<std::int32_t>(*version);
}

// The value changes when another connection commits, not on this connection's own commits, so
// compare only values read through the same connection.
Result<std::int64_t> Connection::data_version() { return pragma_integer("data_version"); }

Result<void> Connection::set_user_version(std::int32_t version) {
    // Pragmas take no bound parameters; the number is formatted in.
    return execute(fmt::format("PRAGMA user_version = {}", version));
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::string Connection::file_name() const {
    const char* name = sqlite3_db_filename(db_, "main");
    return name == nullptr ? std::string() : std::string(name);
}

Error Connection::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

// Statement

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// Parameter indexes start at 1; index 0 or one past the last parameter ends here as SQLITE_RANGE.
Result<void> Statement::check_bind(int rc) const {
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_double(int index, double value) {
    return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind_text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away right after
    // the call.
    return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                          SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, std::string_view bytes) {
    return check_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_of(db_, rc));
}

Result<void> Statement::run() {
    Result<bool> row;
    do {
        row = step();
    } while (row && *row);
    // Runs after a failure too, so the statement can be executed again; its bindings survive until
    // replaced or cleared.
    reset();
    if (!row) return std::unexpected(std::move(row.error()));
    return {};
}

void Statement::reset() {
    // sqlite3_reset repeats the last step's error, which step() already reported.
    sqlite3_reset(stmt_);
}

Result<void> Statement::clear_bindings() { return check_bind(sqlite3_clear_bindings(stmt_)); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// Ask before reading the value: a text read of an integer converts it, and the reported type is
// undefined afterwards.
int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

bool Statement::column_is_null(int column) const { return column_type(column) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    // The size is asked for after the text, because that call may convert the value: integer 42
    // becomes "42" with size 2. SQL NULL yields an empty string, which column_is_null tells apart
    // from real empty text.
    int size = sqlite3_column_bytes(stmt_, column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// Avoids the copy, but the view points into SQLite's memory and ends with the next step, reset or
// destruction of the statement.
std::string_view Statement::column_text_view(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    if (text == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string Statement::column_blob(int column) const {
    const void* blob = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    if (blob == nullptr) return {};
    return std::string(static_cast<const char*>(blob), static_cast<std::size_t>(size));
}

// Transaction

Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
    // BEGIN IMMEDIATE takes the write lock now, while plain BEGIN waits until the first statement
    // needs a lock.
    auto begun = connection.execute(kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!begun) return std::unexpected(std::move(begun.error()));
    return Transaction(connection.handle());
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
    // Leaving scope without a commit undoes the work; a destructor cannot report the result, so it
    // is dropped.
    if (db_ != nullptr) (void)rollback();
}

Result<void> Transaction::commit() {
    if (db_ == nullptr) return std::unexpected(already_ended());
    auto committed = execute_on(db_, "COMMIT");
    // The handle is kept on failure, so the caller can retry a busy commit, and otherwise the
    // destructor still rolls back.
    if (!committed) return committed;
    db_ = nullptr;
    return {};
}

Result<void> Transaction::rollback() {
    // Cleared first, so the transaction counts as ended even if ROLLBACK fails.
    sqlite3* db = std::exchange(db_, nullptr);
    if (db == nullptr) return std::unexpected(already_ended());
    // Some failures (a full disk, an interrupt) make SQLite roll back by itself.
    if (sqlite3_get_autocommit(db) != 0) return {};
    return execute_on(db, "ROLLBACK");
}

// Migrations

Result<std::int32_t> migrate(Connection& connection, std::span<const Migration> steps) {
    auto version = connection.user_version();
    if (!version) return version;
    // Steps must be in ascending order. At version 3 with steps 3, 4 and 5, step 3 is skipped and
    // the others run in separate transactions; if 5 fails, the database stays at 4.
    for (const Migration& step : steps) {
        if (step.version <= *version) continue;
        auto transaction = Transaction::begin(connection, TransactionKind::Immediate);
        if (!transaction) return std::unexpected(std::move(transaction.error()));
        // Another connection may have applied the step while this one waited.
        version = connection.user_version();
        if (!version) return version;
        // Leaving the iteration destroys the open transaction, which rolls back with nothing
        // written.
        if (step.version <= *version) continue;
        if (auto ran = connection.execute(step.sql); !ran) return std::unexpected(std::move(ran.error()));
        // The version is written in the step's own transaction, so both take effect or neither
        // does.
        if (auto set = connection.set_user_version(step.version); !set) {
            return std::unexpected(std::move(set.error()));
        }
        if (auto committed = transaction->commit(); !committed) {
            return std::unexpected(std::move(committed.error()));
        }
        version = step.version;
    }
    return version;
}

}  // namespace fernwick_core::sqlite
