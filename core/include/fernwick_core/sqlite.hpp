// A thin RAII layer over the sqlite3 C API: a connection, prepared statements,
// transactions that roll back unless committed, the `user_version` number and a
// migration runner that applies each schema step all-or-nothing.
//
// Thread-safety: a Connection and its Statements belong to one thread at a time
// (callers serialise access, for example behind a mutex). Distinct connections,
// even to the same file, may be used from different threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace fernwick_core::sqlite {

// A failure reported by SQLite: its primary result code (SQLITE_CONSTRAINT,
// SQLITE_BUSY, ...), the extended code (SQLITE_CONSTRAINT_UNIQUE, ...) and
// SQLite's own message.
struct Error {
    int code = 0;
    int extended_code = 0;
    std::string message;

    // SQLite's message, or the generic text of the code when there is none.
    std::string render() const;
};

template <typename T>
using Result = std::expected<T, Error>;

enum class Access {
    ReadOnly,
    ReadWrite,
    ReadWriteCreate,
};

struct OpenOptions {
    Access access = Access::ReadWriteCreate;
    bool uri = false;       // allow "file:" names with query parameters
    bool no_mutex = false;  // the caller guarantees one thread at a time
};

class Statement;

class Connection {
public:
    static Result<Connection> open(const std::string& name, OpenOptions options = {});

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Closes now and reports a failure (for example a statement still open);
    // after a failure the connection is closed anyway once the last
    // statement goes.
    Result<void> close();

    // Runs one or more statements separated by semicolons; rows are discarded.
    Result<void> execute(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);

    Result<void> set_busy_timeout(std::chrono::milliseconds timeout);
    Result<std::int32_t> user_version();
    Result<void> set_user_version(std::int32_t version);
    // Changes when another connection commits to the database; commits of this one leave it.
    Result<std::int64_t> data_version();

    std::int64_t last_insert_rowid() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // Rows changed through this connection since it opened.
    std::int64_t total_changes() const;
    // True while no transaction is open.
    bool autocommit() const;
    // The path of the database file; empty for an in-memory or temporary database.
    std::string file_name() const;

    // The error SQLite holds for this connection right now.
    Error last_error() const;
    sqlite3* handle() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    Result<std::int64_t> pragma_integer(std::string_view name);
    sqlite3* db_ = nullptr;
};

// Column and parameter indexes follow SQLite: parameters count from 1 (?1),
// columns from 0.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Result<void> bind_int64(int index, std::int64_t value);
    Result<void> bind_double(int index, double value);
    Result<void> bind_text(int index, std::string_view value);
    Result<void> bind_blob(int index, std::string_view bytes);
    Result<void> bind_null(int index);

    // True when a row is ready to be read, false when the statement is done.
    Result<bool> step();
    // Steps the statement to its end (rows are discarded), then resets it.
    Result<void> run();
    // Makes the statement ready to run again; bindings are kept.
    void reset();
    Result<void> clear_bindings();

    int column_count() const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int column_type(int column) const;
    bool column_is_null(int column) const;
    std::int64_t column_int64(int column) const;
    double column_double(int column) const;
    // Copies of the value: they stay valid after the next step.
    std::string column_text(int column) const;
    std::string column_blob(int column) const;
    // The text as SQLite holds it: valid only until the next step, reset or read of the column
    // in another form.
    std::string_view column_text_view(int column) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Result<void> check_bind(int rc) const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

enum class TransactionKind {
    Deferred,   // BEGIN: locks are taken when first needed
    Immediate,  // BEGIN IMMEDIATE: the write lock is taken at once
};

// An open transaction; rolled back on destruction unless committed. It must end
// before its connection is closed.
class Transaction {
public:
    static Result<Transaction> begin(Connection& connection,
                                     TransactionKind kind = TransactionKind::Deferred);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // A failed commit leaves the transaction open; destruction rolls it back.
    Result<void> commit();
    Result<void> rollback();

private:
    explicit Transaction(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;  // null once finished; the connection may move meanwhile
};

// One schema step: `sql` brings the database to `version`.
struct Migration {
    std::int32_t version;
    std::string_view sql;
};

// Applies, in order, every step whose version is above the database's
// `user_version`. Each step runs in its own immediate transaction together with
// the update of `user_version`, so a step either happens entirely or not at all;
// steps that succeeded stay committed when a later one fails. Returns the
// version reached.
Result<std::int32_t> migrate(Connection& connection, std::span<const Migration> steps);

}  // namespace fernwick_core::sqlite
