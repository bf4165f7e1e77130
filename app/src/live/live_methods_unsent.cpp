// Unsent work of an account, of a shared deck or of the account's other instances, and clearing
// everything an account keeps in the live store.
#include <sqlite3.h>

#include "fernwick/live/live_methods.hpp"

namespace fernwick::live_store {

namespace {

using fernwick_core::json::Value;

// Changes and drafts, from the two columns of one row.
Stored<std::pair<std::int64_t, std::int64_t>> count_work(Connection& db, std::string_view sql,
                                                         std::initializer_list<Param> params) {
    // The SQL must yield one row with two integer columns, as a SELECT of COUNT subqueries does
    // even when the tables hold no match. A missing row is therefore treated as a storage error,
    // not as zero.
    auto statement = prepare_live(db, sql, params);
    if (!statement) return std::unexpected(statement.error());
    const auto row = statement->step();
    if (!row || !*row || statement->column_type(0) != SQLITE_INTEGER || statement->column_type(1) != SQLITE_INTEGER) {
        return std::unexpected(kStorageError);
    }
    return std::pair{statement->column_int64(0), statement->column_int64(1)};
}

// The texts of the first column, in row order.
Stored<Value> text_column(Connection& db, std::string_view sql, std::initializer_list<Param> params) {
    auto statement = prepare_live(db, sql, params);
    if (!statement) return std::unexpected(statement.error());
    Value texts = Value::array();
    for (;;) {
        const auto row = statement->step();
        if (!row) return std::unexpected(kStorageError);
        if (!*row) return texts;
        // A NULL or non-text cell fails the whole query, so the caller does not get a list with a
        // silent gap.
        if (statement->column_type(0) != SQLITE_TEXT) return std::unexpected(kStorageError);
        texts.push_back(statement->column_text(0));
    }
}

// Shared by Unsent and DeckUnsent so that both answers name the two numbers alike.
Value counts(std::pair<std::int64_t, std::int64_t> work) {
    Value value = Value::object();
    value["changes"] = work.first;
    value["drafts"] = work.second;
    return value;
}

}  // namespace

// Changes adds up unsent local rows, commands and pending entries, and drafts are counted apart.
// With 3 such rows, 1 command, 2 pending entries and 4 drafts the answer is changes 6 and drafts
// 4.
LiveAnswer live_method(LiveCall call, const Request::Unsent& request) {
    auto work = count_work(call.db,
                           "SELECT (SELECT COUNT(*) FROM rows WHERE account=?1 AND kind='local' AND revision IS NULL)+ "
                           "(SELECT COUNT(*) FROM commands WHERE account=?1)+ "
                           "(SELECT COUNT(*) FROM pending WHERE account=?1), "
                           "(SELECT COUNT(*) FROM drafts WHERE account=?1)",
                           {std::string_view(request.account)});
    if (!work) return std::unexpected(work.error());
    return counts(*work);
}

LiveAnswer live_method(LiveCall call, const Request::DeckUnsent& request) {
    // A deck's documents are named by its id and "/"; the prefix is compared as plain text.
    const std::string prefix = request.deck + "/";
    const std::string_view account = request.account;
    // Comparing with substr takes the prefix literally, while LIKE would read % and _ in a deck id
    // as wildcards and ignore ASCII case.
    auto work = count_work(
        call.db,
        "SELECT (SELECT COUNT(*) FROM rows WHERE account=?1 AND substr(document,1,length(?2))=?2 AND kind='local' "
        "AND revision IS NULL)+ (SELECT COUNT(*) FROM commands WHERE account=?1 AND "
        "substr(document,1,length(?2))=?2)+ (SELECT COUNT(*) FROM pending WHERE account=?1 AND "
        "substr(document,1,length(?2))=?2), (SELECT COUNT(*) FROM drafts WHERE account=?1 AND "
        "substr(document,1,length(?2))=?2)",
        {account, std::string_view(prefix)});
    if (!work) return std::unexpected(work.error());
    // UNION drops duplicates, so a document with five unsent rows and a command is listed once.
    // Drafts are not part of this list: a deck that has nothing but drafts gives a drafts count
    // above zero and an empty documents array.
    auto documents = text_column(
        call.db,
        "SELECT document FROM rows WHERE account=?1 AND substr(document,1,length(?2))=?2 AND kind='local' AND "
        "revision IS NULL UNION SELECT document FROM commands WHERE account=?1 AND substr(document,1,length(?2))=?2 "
        "UNION SELECT document FROM pending WHERE account=?1 AND substr(document,1,length(?2))=?2 ORDER BY document",
        {account, std::string_view(prefix)});
    if (!documents) return std::unexpected(documents.error());
    Value answer = counts(*work);
    answer["documents"] = std::move(*documents);
    return answer;
}

// Lists each other instance of the account once, in order, if it has unsent local rows, commands
// or pending entries. The asking instance is left out in all three parts, and drafts alone do not
// put an instance on the list.
LiveAnswer live_method(LiveCall call, const Request::WithUnsent& request) {
    return text_column(call.db,
                       "SELECT instance FROM rows WHERE account=?1 AND instance<>?2 AND kind='local' AND revision IS "
                       "NULL UNION SELECT instance FROM commands WHERE account=?1 AND instance<>?2 UNION SELECT "
                       "instance FROM pending WHERE account=?1 AND instance<>?2 ORDER BY instance",
                       {std::string_view(request.account), std::string_view(request.instance)});
}

LiveAnswer live_method(LiveCall call, const Request::ClearAccount& request) {
    // SQLite cannot bind a table name, so it is joined into the SQL from this fixed list, while
    // the account stays a bound parameter. A new table that keeps data per account has to be added
    // here. The first failure ends the loop, after the deletes for the earlier tables have run.
    for (const std::string_view table : {"instances", "documents", "rows", "commands", "drafts", "pending"}) {
        const std::string sql = "DELETE FROM " + std::string(table) + " WHERE account=?1";
        if (auto deleted = run_live(call.db, sql, {std::string_view(request.account)}); !deleted) {
            return std::unexpected(deleted.error());
        }
    }
    return Value(nullptr);
}

// Gathers the stored document, rows, commands and pending entries into one answer. Any part that
// cannot be read fails the whole load.
LiveAnswer live_method(LiveCall call, const Request::Load& request) {
    // The most a document's rows may be charged (their bytes plus 256 each) for one answer.
    constexpr std::int64_t kLoadLimit = 16'777'216;
    auto record = read_live_document(call.db, request.key);
    if (!record) return std::unexpected(record.error());
    auto size = live_document_size(call.db, request.key);
    if (!size) return std::unexpected(size.error());
    // Checked before list_live_rows, so an oversized document is refused without reading its rows
    // into memory. Empty rows cost 256 each, so 65,536 of them reach the limit exactly and pass,
    // and one more is refused. Commands and pending entries are not charged.
    if (*size > kLoadLimit) return std::unexpected(kStorageError);
    auto rows = list_live_rows(call.db, request.key);
    if (!rows) return std::unexpected(rows.error());
    auto commands = list_live_commands(call.db, request.key);
    if (!commands) return std::unexpected(commands.error());
    auto pending = list_live_pending(call.db, request.key);
    if (!pending) return std::unexpected(pending.error());
    Value answer = Value::object();
    // A document without a stored record is not an error: record is null and the other three parts
    // are still filled in.
    answer["record"] = *record ? live_document_to_value(**record) : Value(nullptr);
    answer["rows"] = std::move(*rows);
    answer["commands"] = std::move(*commands);
    answer["pending"] = std::move(*pending);
    return answer;
}

}  // namespace fernwick::live_store
