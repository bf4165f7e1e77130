/*
 * Keeps one JSON language record per account in a small SQLite file beside the live store and
 * answers read and write jobs on it. A job first opens the store if the caller's connection is
 * still empty, then goes to the read or the write path. Both paths parse the JSON into a
 * LanguageRecord, check its contents and build the text again from the record, so what is stored
 * or answered has one fixed shape. A write does its checking before it begins the transaction that
 * may evict an old row and then stores the new one.
 */
#include "fernwick/live/profile_language_cache.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <system_error>

#include "fernwick/platform/uuid.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::live_store {

namespace {

namespace json = fernwick_core::json;
namespace deck_json = fernwick_core::deck_json;
namespace sqlite = fernwick_core::sqlite;

constexpr std::string_view kReadMethod = "profileLanguagesRead";
constexpr std::string_view kWriteMethod = "profileLanguagesWrite";
// SQLite limits a file in pages, so open_store divides this by the page size: with 4096-byte pages
// the cap is 2097152 / 4096 = 512 pages.
constexpr std::int64_t kFileByteCap = 2'097'152;

// The table and user_version=1 commit together, so version 0 means the table has yet to be made.
// The cast to BLOB makes the length check count bytes, where length of TEXT would count
// characters.
constexpr std::string_view kSchema =
    "BEGIN IMMEDIATE; CREATE TABLE profile_language(account TEXT PRIMARY KEY,body TEXT NOT NULL, "
    "pending INTEGER NOT NULL CHECK(pending IN (0,1)),updated INTEGER NOT NULL, "
    "CHECK(length(CAST(body AS BLOB))<=32768)); PRAGMA user_version=1; COMMIT;";

// The position of a key here is the index that read_record_member switches on, so reordering the
// list without changing that function would put values in the wrong fields.
constexpr std::array<std::string_view, 5> kRecordKeys{"confirmed", "sending", "next", "held", "settled"};
// Runs parallel to kRecordKeys. Only held may be missing, and the record then keeps the value it
// was constructed with.
constexpr std::array<bool, 5> kRecordRequired{true, true, true, false, true};

// Bad arguments, invalid records and SQLite failures share this answer, so a caller cannot tell
// them apart. A full store has its own error.
const auto kStorage = std::unexpected(kStorageError);

json::Result<std::optional<LanguageDefaults>> optional_defaults(json::Reader& reader) {
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::nullopt;
    auto defaults = deck_json::language_defaults_from_text(reader);
    if (!defaults) return std::unexpected(std::move(defaults.error()));
    return std::move(*defaults);
}

// A null leaves the field as the fresh record had it. settled is handled ahead of the null test,
// so a null there goes to read_bool and is not taken as an absent value.
json::Result<void> read_record_member(std::size_t index, json::Reader& reader, LanguageRecord& record) {
    if (index == 4) {
        auto settled = reader.read_bool("a boolean");
        if (!settled) return std::unexpected(std::move(settled.error()));
        record.settled = *settled;
        return {};
    }
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return {};
    switch (index) {
        case 0: {
            auto reply = reply_from_text(reader);
            if (!reply) return std::unexpected(std::move(reply.error()));
            record.confirmed = std::move(*reply);
            return {};
        }
        case 1: {
            auto sending = sending_from_text(reader);
            if (!sending) return std::unexpected(std::move(sending.error()));
            record.sending = std::move(*sending);
            return {};
        }
        // Covers indexes 2 and 3, next and held, which have the same type and differ only in where
        // the result goes.
        default: {
            auto defaults = optional_defaults(reader);
            if (!defaults) return std::unexpected(std::move(defaults.error()));
            (index == 2 ? record.next : record.held) = std::move(*defaults);
            return {};
        }
    }
}

void write_optional_defaults(json::Writer& writer, const std::optional<LanguageDefaults>& defaults) {
    if (defaults) {
        deck_json::write_language_defaults(writer, *defaults);
    } else {
        writer.null();
    }
}

// An absent value counts as valid; only a present one is put through validate.
bool valid_defaults(const std::optional<LanguageDefaults>& defaults) {
    return !defaults || defaults->validate().has_value();
}

// --- Opening -------------------------------------------------------------------------------------

std::optional<std::int64_t> read_pragma(sqlite::Connection& connection, std::string_view name) {
    auto statement = connection.prepare(fmt::format("PRAGMA {}", name));
    if (!statement) return std::nullopt;
    const auto row = statement->step();
    if (!row || !*row) return std::nullopt;
    return statement->column_int64(0);
}

// Gives a connection only when every step has succeeded. Apart from WAL mode, the settings below
// belong to the connection and not to the file, so they are made on each open and not just when
// the table is created.
std::optional<sqlite::Connection> open_store(const std::filesystem::path& live_path) {
    if (!live_path.has_parent_path()) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(live_path.parent_path(), error);
    if (error) return std::nullopt;
    auto connection = sqlite::Connection::open((live_path.parent_path() / kLanguageDefaultsFileName).string());
    if (!connection) return std::nullopt;
    // Version 0 is a new file and 1 is the schema above. Another number is refused here, before
    // the journal mode or anything else in the file is changed.
    const auto version = connection->user_version();
    if (!version || (*version != 0 && *version != 1)) return std::nullopt;
    // Set ahead of the statements that may need a lock, so they wait up to two seconds for another
    // connection before failing.
    if (!connection->set_busy_timeout(std::chrono::seconds(2))) return std::nullopt;
    if (!connection->execute("PRAGMA journal_mode=WAL") || !connection->execute("PRAGMA synchronous=FULL")) {
        return std::nullopt;
    }
    // The division below needs a positive page size, so a failed read or a zero ends the open
    // here.
    const auto page_size = read_pragma(*connection, "page_size");
    if (!page_size || *page_size <= 0) return std::nullopt;
    if (!connection->execute(fmt::format("PRAGMA max_page_count={}", kFileByteCap / *page_size)) ||
        !connection->execute("PRAGMA wal_autocheckpoint=32") ||
        !connection->execute("PRAGMA journal_size_limit=524288")) {
        return std::nullopt;
    }
    // If another connection creates the table after the version was read, this batch fails, and a
    // later open finds version 1 and skips it.
    if (*version == 0 && !connection->execute(kSchema)) {
        // A batch that failed part-way leaves its transaction open; it must not outlive the try.
        if (!connection->autocommit()) static_cast<void>(connection->execute("ROLLBACK"));
        return std::nullopt;
    }
    return std::move(*connection);
}

// --- Methods -------------------------------------------------------------------------------------

// The account of element 0 of an argument list of exactly `count` elements.
std::optional<std::string> account_argument(const json::Value& args, std::size_t count) {
    // The tests run in this order so that element 0 is looked at only once the array is known to
    // have the expected size.
    if (!args.is_array() || args.size() != count || !args[0].is_string()) return std::nullopt;
    const auto& account = args[0].get_ref<const std::string&>();
    // The limit is in bytes. An embedded NUL is refused because SQLite text functions such as
    // length stop at the first one.
    if (account.empty() || account.size() > kLanguageAccountLimit || account.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return account;
}

// An account without a row is answered with JSON null, not an error. A stored body that no longer
// parses or validates is a storage error and leaves the row as it is.
LiveAnswer read_method(sqlite::Connection& connection, const json::Value& args) {
    const auto account = account_argument(args, 1);
    if (!account) return kStorage;
    auto statement = connection.prepare("SELECT body FROM profile_language WHERE account=?");
    if (!statement || !statement->bind_text(1, *account)) return kStorage;
    const auto row = statement->step();
    if (!row) return kStorage;
    if (!*row) return json::Value(nullptr);
    const auto body = statement->column_text_view(0);
    if (body.size() > kLanguageRecordLimit) return kStorage;
    const auto record = language_record_from_text(body);
    if (!record || !profile_language_record_valid(*record)) return kStorage;
    // The answer comes from the rebuilt text, not the stored body, so a row saved without held is
    // still answered with all five members.
    auto value = json::parse_value(language_record_text(*record));
    if (!value) return kStorage;
    return std::move(*value);
}

// Steps 6 to 9 of a write, inside the immediate transaction.
LiveAnswer store_record(sqlite::Connection& connection, const std::string& account, const std::string& body,
                        bool pending) {
    // Looking for the account first lets an existing one be replaced even when the table is full;
    // only a new account can cause an eviction.
    auto exists = connection.prepare("SELECT 1 FROM profile_language WHERE account=?");
    if (!exists || !exists->bind_text(1, account)) return kStorage;
    const auto found = exists->step();
    if (!found) return kStorage;
    if (!*found) {
        auto count = connection.prepare("SELECT count(*) FROM profile_language");
        if (!count) return kStorage;
        const auto counted = count->step();
        if (!counted || !*counted) return kStorage;
        // Frees one row: the least recently written that is not pending, with ties settled by
        // account. Given a (pending, 100), b (200) and c (200), b is deleted, since a is pending
        // and b sorts before c.
        if (count->column_int64(0) >= kLanguageAccountsKept) {
            if (!connection.execute("DELETE FROM profile_language WHERE account=(SELECT account FROM profile_language "
                                    "WHERE pending=0 ORDER BY updated,account LIMIT 1)")) {
                return kStorage;
            }
            // No deleted row means that every stored account is pending, so the new one is refused
            // and no pending record is lost.
            if (connection.changes() == 0) return std::unexpected(kLanguageStorageFull);
        }
    }
    // Inserts a new account or overwrites the existing row, in both cases with a fresh time. That
    // time is in whole seconds, which is why the eviction order needs its tie-break.
    auto insert = connection.prepare(
        "INSERT INTO profile_language VALUES (?1,?2,?3,unixepoch()) ON CONFLICT(account) DO UPDATE SET "
        "body=excluded.body,pending=excluded.pending,updated=excluded.updated");
    if (!insert || !insert->bind_text(1, account) || !insert->bind_text(2, body) ||
        !insert->bind_int64(3, pending ? 1 : 0) || !insert->run()) {
        return kStorage;
    }
    return json::Value(nullptr);
}

LiveAnswer write_method(sqlite::Connection& connection, const json::Value& args) {
    const auto account = account_argument(args, 2);
    if (!account) return kStorage;
    // The limit is applied to the text as given, before it is parsed. The stored body is rebuilt
    // from the record and is bounded by the table's own CHECK.
    const auto given = json::to_text(args[1]);
    if (given.size() > kLanguageRecordLimit) return kStorage;
    const auto record = language_record_from_text(given);
    if (!record || !profile_language_record_valid(*record)) return kStorage;
    const auto body = language_record_text(*record);
    // Taking the write lock at the start keeps other writers out between the row count, the
    // eviction and the insert.
    auto transaction = sqlite::Transaction::begin(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return kStorage;
    // pending is derived from the record and kept in its own column, so eviction can choose a row
    // without parsing any body.
    auto answer = store_record(connection, *account, body, record->pending());
    // Commit is tried only after store_record succeeds. The rollback also brings back a row
    // evicted for an insert that then failed. The error from store_record is passed on, so a full
    // store stays recognisable, while a failed commit becomes the storage error.
    if (!answer || !transaction->commit()) {
        static_cast<void>(transaction->rollback());
        return answer ? kStorage : answer;
    }
    return answer;
}

}  // namespace

// Checks the shape only; callers pass the result to profile_language_record_valid for its
// contents. The finish call rejects text left over after the object.
json::Result<LanguageRecord> language_record_from_text(std::string_view text) {
    json::Reader reader(text);
    LanguageRecord record;
    auto read = read_keyed_record(reader, "struct Record", kRecordKeys, kRecordRequired,
                                  [&record](std::size_t index, json::Reader& inner) {
                                      return read_record_member(index, inner, record);
                                  });
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return record;
}

// Writes all five keys in a fixed order, with null for an empty one, so equal records give equal
// text.
std::string language_record_text(const LanguageRecord& record) {
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("confirmed");
    if (record.confirmed) {
        write_reply(writer, *record.confirmed);
    } else {
        writer.null();
    }
    writer.key("sending");
    if (record.sending) {
        write_sending(writer, *record.sending);
    } else {
        writer.null();
    }
    writer.key("next");
    write_optional_defaults(writer, record.next);
    writer.key("held");
    write_optional_defaults(writer, record.held);
    writer.key("settled");
    writer.boolean(record.settled);
    writer.end_object();
    return text;
}

bool profile_language_record_valid(const LanguageRecord& record) {
    if (record.confirmed && !language_defaults_valid(*record.confirmed)) return false;
    if (record.sending) {
        if (!record.sending->template_.validate()) return false;
        // A missing base is accepted, but a present one must be a UUID in canonical form.
        if (record.sending->base && !platform::is_canonical_uuid(*record.sending->base)) return false;
    }
    return valid_defaults(record.next) && valid_defaults(record.held);
}

bool is_language_method(std::string_view method) { return method == kReadMethod || method == kWriteMethod; }

// A failed open leaves the connection empty, so the next job tries again; a successful one is
// reused. Any method other than the read name runs as a write, so callers must test the name with
// is_language_method first.
LiveAnswer run_language_job(std::optional<sqlite::Connection>& connection, const std::filesystem::path& live_path,
                            std::string_view method, const json::Value& args) {
    if (!connection) {
        connection = open_store(live_path);
        if (!connection) return kStorage;
    }
    return method == kReadMethod ? read_method(*connection, args) : write_method(*connection, args);
}

}  // namespace fernwick::live_store
