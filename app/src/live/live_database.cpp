#include "fernwick/live/live_database.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>

namespace fernwick::live_store {

namespace {

using fernwick_core::sqlite::Connection;

constexpr std::string_view kVersion1Script =
    "CREATE TABLE instances(account TEXT NOT NULL, id TEXT NOT NULL, created INTEGER NOT NULL, data TEXT NOT NULL, "
    "PRIMARY KEY(account,id)); "
    "CREATE TABLE documents(account TEXT NOT NULL, instance TEXT NOT NULL, document TEXT NOT NULL, generation TEXT, "
    "data TEXT NOT NULL, PRIMARY KEY(account,instance,document)); "
    "CREATE TABLE rows(seq INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL, instance TEXT NOT NULL, "
    "document TEXT NOT NULL, generation TEXT, kind TEXT NOT NULL, bytes BLOB NOT NULL, revision TEXT); "
    "CREATE INDEX rows_document ON rows(account,instance,document,seq); "
    "CREATE TABLE commands(operation TEXT PRIMARY KEY NOT NULL, account TEXT NOT NULL, instance TEXT NOT NULL, "
    "document TEXT NOT NULL, generation TEXT NOT NULL, created INTEGER NOT NULL, data TEXT NOT NULL); "
    "CREATE INDEX commands_document ON commands(account,instance,document,created); "
    "CREATE TABLE drafts(id TEXT PRIMARY KEY NOT NULL, account TEXT NOT NULL, document TEXT NOT NULL, "
    "created INTEGER NOT NULL, bytes INTEGER NOT NULL, data TEXT NOT NULL); "
    "CREATE INDEX drafts_account ON drafts(account,document,created); "
    "PRAGMA user_version=1;";

constexpr std::string_view kVersion2Script =
    "CREATE TABLE pending(account TEXT NOT NULL, instance TEXT NOT NULL, document TEXT NOT NULL, row TEXT NOT NULL, "
    "field TEXT NOT NULL, language TEXT NOT NULL, generation TEXT NOT NULL, updated INTEGER NOT NULL, "
    "bytes INTEGER NOT NULL, data TEXT NOT NULL, PRIMARY KEY(account,instance,document,row,field,language)); "
    "PRAGMA user_version=2;";

// Runs one version's script in a deferred transaction of its own; the script writes the version.
bool run_step(Connection& connection, std::string_view script) {
    auto transaction = fernwick_core::sqlite::Transaction::begin(connection);
    if (!transaction) return false;
    if (!connection.execute(script)) return false;  // the transaction rolls back as it goes
    return transaction->commit().has_value();
}

std::optional<std::int64_t> read_page_size(Connection& connection) {
    auto statement = connection.prepare("PRAGMA page_size");
    if (!statement) return std::nullopt;
    const auto row = statement->step();
    if (!row || !*row || statement->column_int64(0) <= 0) return std::nullopt;
    return statement->column_int64(0);
}

// SQLite's check of every page of the file (without comparing indexes with their tables): one
// row "ok" when sound; an error, or rows naming faults, when damaged.
bool passes_quick_check(Connection& connection) {
    auto statement = connection.prepare("PRAGMA quick_check(1)");
    if (!statement) return false;
    const auto row = statement->step();
    return row && *row && statement->column_text(0) == "ok";
}

}  // namespace

std::expected<Connection, LiveOpenFailure> open_live_database(const std::filesystem::path& path) {
    const auto failed = std::unexpected(LiveOpenFailure{});
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return failed;
    }
    auto connection = Connection::open(path.string());
    if (!connection) return failed;
    const auto version = connection->user_version();
    // Compared as unsigned: a negative version is as foreign as a newer one.
    if (!version || static_cast<std::uint32_t>(*version) > static_cast<std::uint32_t>(kLiveSchemaVersion)) {
        return failed;
    }
    if (!connection->set_busy_timeout(std::chrono::seconds(2))) return failed;
    // A file damaged past its header opens and reads its version like a sound one; kept, it would
    // take writes into a broken tree. It is refused before anything is written to it.
    if (!passes_quick_check(*connection)) return failed;
    if (!connection->execute("PRAGMA journal_mode=WAL") || !connection->execute("PRAGMA synchronous=FULL")) {
        return failed;
    }
    const auto page_size = read_page_size(*connection);
    if (!page_size) return failed;
    if (!connection->execute(fmt::format("PRAGMA max_page_count={}", kLiveStoreByteCap / *page_size)) ||
        !connection->execute("PRAGMA journal_size_limit=16777216")) {
        return failed;
    }
    if (*version == 0 && !run_step(*connection, kVersion1Script)) return failed;
    if (*version <= 1 && !run_step(*connection, kVersion2Script)) return failed;
    return std::move(*connection);
}

}  // namespace fernwick::live_store
