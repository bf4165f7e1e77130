// Rows of document updates: appending, acknowledging, compacting and rebuilding.
#include <sqlite3.h>

#include "fernwick/live/live_checks.hpp"
#include "fernwick/live/live_methods.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick::live_store {

namespace {

using fernwick_core::json::Value;

// The most unsent local bytes one document may hold.
constexpr std::int64_t kUnsentLimit = 4'194'304;

}  // namespace

// Returns the seq that SQLite gave the new row, which Append hands back to its caller. The key and
// generation are stored as given: Append runs check_live_generation before it calls here.
Stored<std::int64_t> insert_live_row(Connection& db, const Key& key, const std::optional<std::string>& generation,
                                     RowKind kind, std::string_view bytes) {
    const std::string_view account = key.account, instance = key.instance, document = key.document;
    if (kind == RowKind::local) {
        // Local rows count as unsent while revision is NULL, so Acknowledge frees room here. The
        // sum covers the whole document whatever the generation, and COALESCE turns the NULL that
        // SUM gives for no rows into 0.
        auto unsent = live_integer(db,
                                   "SELECT COALESCE(SUM(length(bytes)),0) FROM rows WHERE account=?1 AND instance=?2 "
                                   "AND document=?3 AND kind='local' AND revision IS NULL",
                                   {account, instance, document});
        if (!unsent) return std::unexpected(unsent.error());
        // Reaching the limit exactly is allowed: with 4,194,000 bytes unsent, a row of 304 bytes
        // fits and one of 305 is refused. Remote rows skip this check.
        if (*unsent + static_cast<std::int64_t>(bytes.size()) > kUnsentLimit) return std::unexpected(kStorageError);
    }
    const std::string_view kind_text = kind == RowKind::local ? "local" : "remote";
    // The bytes are bound as a Blob because list_live_rows refuses a row whose bytes column has
    // any other storage type.
    auto inserted = run_live(db,
                             "INSERT INTO rows(account,instance,document,generation,kind,bytes) "
                             "VALUES(?1,?2,?3,?4,?5,?6)",
                             {account, instance, document, text_or_null(generation), kind_text, Blob{bytes}});
    if (!inserted) return std::unexpected(inserted.error());
    const std::int64_t seq = db.last_insert_rowid();
    // The number is known once SQLite has assigned it, so this check has to follow the insert.
    if (seq > kLatestLiveTime) return std::unexpected(kStorageError);
    return seq;
}

// Reads the rows in seq order, the order in which a reader can replay them. One malformed row
// fails the whole list, so a caller does not mistake a partial list for a complete one.
Stored<Value> list_live_rows(Connection& db, const Key& key) {
    auto statement = prepare_live(db,
                                  "SELECT seq,generation,kind,bytes,revision FROM rows WHERE account=?1 AND "
                                  "instance=?2 AND document=?3 ORDER BY seq",
                                  {std::string_view(key.account), std::string_view(key.instance),
                                   std::string_view(key.document)});
    if (!statement) return std::unexpected(statement.error());
    // Three results are kept apart: a JSON null for SQL NULL, a string for valid UTF-8 text, and
    // nullopt for anything else, which the loop turns into a storage error. The type is read
    // before the text because SQLite leaves column_type undefined after a conversion.
    const auto optional_text = [&](int column) -> std::optional<Value> {
        const int type = statement->column_type(column);
        if (type == SQLITE_NULL) return Value(nullptr);
        if (type != SQLITE_TEXT) return std::nullopt;
        std::string text = statement->column_text(column);
        if (!fernwick_core::text::is_valid_utf8(text)) return std::nullopt;
        return Value(std::move(text));
    };
    Value rows = Value::array();
    for (;;) {
        const auto stepped = statement->step();
        if (!stepped) return std::unexpected(kStorageError);
        if (!*stepped) return rows;
        auto generation = optional_text(1);
        auto kind = optional_text(2);
        auto revision = optional_text(4);
        // The generation and revision may be null, but kind must be text, hence the extra
        // is_string test. The seq and bytes types are checked before either column is read, so
        // SQLite does not quietly convert a wrong type.
        if (statement->column_type(0) != SQLITE_INTEGER || !generation || !kind || !kind->is_string() ||
            statement->column_type(3) != SQLITE_BLOB || !revision) {
            return std::unexpected(kStorageError);
        }
        Value row = Value::object();
        row["account"] = key.account;
        row["instance"] = key.instance;
        row["document"] = key.document;
        row["seq"] = statement->column_int64(0);
        row["generation"] = std::move(*generation);
        row["kind"] = std::move(*kind);
        // JSON strings cannot carry arbitrary bytes, so they leave as base64, the form in which
        // Append receives them.
        row["bytes"] = encode_live_base64(statement->column_blob(3));
        row["revision"] = std::move(*revision);
        rows.push_back(std::move(row));
    }
}

// Charges each row 256 on top of its bytes, so many tiny rows still add up: rows of 100 and 50
// bytes give 662. Load compares this total with its limit before it lists the rows.
Stored<std::int64_t> live_document_size(Connection& db, const Key& key) {
    return live_integer(db,
                        "SELECT COALESCE(SUM(length(bytes)+256),0) FROM rows WHERE account=?1 AND instance=?2 AND "
                        "document=?3",
                        {std::string_view(key.account), std::string_view(key.instance),
                         std::string_view(key.document)});
}

// Gives 0 for a document without rows, since MAX over nothing is NULL.
Stored<std::int64_t> highest_live_seq(Connection& db, const Key& key) {
    return live_integer(db, "SELECT COALESCE(MAX(seq),0) FROM rows WHERE account=?1 AND instance=?2 AND document=?3",
                        {std::string_view(key.account), std::string_view(key.instance),
                         std::string_view(key.document)});
}

// Decodes and checks the generation before anything is written, so a refusal at either step leaves
// the rows as they were. The size limit depends on the kind of row.
LiveAnswer live_method(LiveCall call, const Request::Append& request) {
    const auto limit = request.kind == RowKind::local ? kLocalRowLimit : kRemoteRowLimit;
    auto bytes = decode_bounded_base64(request.bytes, limit);
    if (!bytes) return std::unexpected(kStorageError);
    if (auto checked = check_live_generation(call.db, request.key, request.generation); !checked) {
        return std::unexpected(checked.error());
    }
    auto seq = insert_live_row(call.db, request.key, request.generation, request.kind, *bytes);
    if (!seq) return std::unexpected(seq.error());
    return Value(*seq);
}

// Storing a revision is what takes a local row out of the unsent total in insert_live_row and out
// of the counts of unsent work. An empty list changes nothing.
LiveAnswer live_method(LiveCall call, const Request::Acknowledge& request) {
    for (const std::int64_t seq : request.seqs) {
        if (auto updated = run_live(call.db, "UPDATE rows SET revision=?1 WHERE seq=?2",
                                    {std::string_view(request.revision), seq});
            !updated) {
            return std::unexpected(updated.error());
        }
    }
    return Value(nullptr);
}

// The document is written before its rows are deleted, so a failed write returns while the rows
// are still there. Rows that the request does not list stay.
LiveAnswer live_method(LiveCall call, const Request::Compact& request) {
    const Document& document = request.document;
    if (auto checked = check_live_generation(call.db, document.key, document.generation); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto written = write_live_document(call.db, document); !written) return std::unexpected(written.error());
    for (const std::int64_t seq : request.seqs) {
        // The key is matched as well as the seq, so a number belonging to another document deletes
        // nothing.
        if (auto deleted = run_live(call.db,
                                    "DELETE FROM rows WHERE seq=?1 AND account=?2 AND instance=?3 AND document=?4",
                                    {seq, std::string_view(document.key.account),
                                     std::string_view(document.key.instance),
                                     std::string_view(document.key.document)});
            !deleted) {
            return std::unexpected(deleted.error());
        }
    }
    return Value(nullptr);
}

// Replaces the document and drops all its rows, unsent local ones included. The drafts are stored
// first, so a failure there returns before any row is deleted, and the answer lists the drafts
// that insert_live_drafts returned.
LiveAnswer live_method(LiveCall call, const Request::Rebuild& request) {
    const Key& key = request.document.key;
    // Must run before the insert, while the account's drafts do not yet include the new ones.
    if (auto checked = check_kept_bound(call.db, key.account, request.drafts); !checked) {
        return std::unexpected(checked.error());
    }
    auto drafts = insert_live_drafts(call.db, key.account, key.document, request.drafts, request.created);
    if (!drafts) return std::unexpected(drafts.error());
    const std::string_view account = key.account, instance = key.instance, document = key.document;
    if (auto deleted = run_live(call.db, "DELETE FROM rows WHERE account=?1 AND instance=?2 AND document=?3",
                                {account, instance, document});
        !deleted) {
        return std::unexpected(deleted.error());
    }
    // IS NOT treats NULL as an ordinary value, where <> would yield NULL and keep the row. A
    // command with a NULL generation is therefore deleted when the new generation is 'b', and kept
    // when the new one is NULL too.
    if (auto deleted = run_live(call.db,
                                "DELETE FROM commands WHERE account=?1 AND instance=?2 AND document=?3 AND "
                                "generation IS NOT ?4",
                                {account, instance, document, text_or_null(request.document.generation)});
        !deleted) {
        return std::unexpected(deleted.error());
    }
    if (auto written = write_live_document(call.db, request.document); !written) {
        return std::unexpected(written.error());
    }
    Value answer = Value::array();
    for (const Draft& draft : *drafts) answer.push_back(live_draft_to_value(draft));
    return answer;
}

}  // namespace fernwick::live_store
