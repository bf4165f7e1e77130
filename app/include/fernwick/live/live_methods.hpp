// The live store's methods and the operations they share, one module per family: instances and
// documents, rows, commands, pending field values, drafts, unsent work, and loading a document.
//
// Every method runs on the live connection inside the transaction the storage thread opened for
// its request, after the request's own argument checks (live_checks.hpp); it makes the checks
// that read the store before its first write, and answers a JSON value or one of the fixed
// failures. Stored records are compact JSON texts in their tables' `data` columns, read back
// from `data` alone.
//
// Thread-safety: the storage thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fernwick/live/live_executor.hpp"
#include "fernwick/live/live_proof.hpp"

namespace fernwick::live_store {

template <class T>
using Stored = std::expected<T, FixedCommandError>;
using Done = std::expected<void, FixedCommandError>;
using fernwick_core::sqlite::Connection;
using fernwick_core::sqlite::Statement;

// What a method works with: the connection and the proof seal.
struct LiveCall {
    Connection& db;
    ProofSeal& proof;
};

// --- Statements ----------------------------------------------------------------------------------

struct Blob {
    std::string_view bytes;
};
// A statement parameter: text, integer, NULL or bytes.
using Param = std::variant<std::string_view, std::int64_t, std::nullptr_t, Blob>;
// An optional text as a parameter: NULL when none.
Param text_or_null(const std::optional<std::string>& text);

// Prepares `sql` and binds the parameters as ?1, ?2, ...; any failure is "storage".
Stored<Statement> prepare_live(Connection& db, std::string_view sql, std::initializer_list<Param> params);
Done run_live(Connection& db, std::string_view sql, std::initializer_list<Param> params);
// The integer in the first column of the first row.
Stored<std::int64_t> live_integer(Connection& db, std::string_view sql, std::initializer_list<Param> params);

// The most bytes of stored texts one listing reads.
inline constexpr std::int64_t kListingLimit = 33'554'432;

// Reads the `data` texts of a statement's rows (its first column) as records, adding up their
// lengths: past 32 MiB, a value that is not text, or a text that does not read as the record is
// "storage".
template <class T>
using FromValue = std::optional<T> (*)(const fernwick_core::json::Value&);
Stored<std::vector<fernwick_core::json::Value>> read_stored_values(Statement& statement);
template <class T>
Stored<std::vector<T>> read_stored(Statement& statement, FromValue<T> from_value) {
    auto values = read_stored_values(statement);
    if (!values) return std::unexpected(values.error());
    std::vector<T> records;
    records.reserve(values->size());
    for (const auto& value : *values) {
        auto record = from_value(value);
        if (!record) return std::unexpected(kStorageError);
        records.push_back(std::move(*record));
    }
    return records;
}

// --- Instances and documents -----------------------------------------------------------------------

LiveAnswer live_method(LiveCall call, const Request::Instances& request);
LiveAnswer live_method(LiveCall call, const Request::PutInstance& request);
LiveAnswer live_method(LiveCall call, const Request::PutDocument& request);

Stored<std::optional<Document>> read_live_document(Connection& db, const Key& key);
// Checks nothing: its callers check the record first.
Done write_live_document(Connection& db, const Document& document);
// "generation-mismatch" when the key has no record or the record's generation differs.
Done check_live_generation(Connection& db, const Key& key, const std::optional<std::string>& generation);
fernwick_core::json::Value live_document_to_value(const Document& document);

// --- Rows ------------------------------------------------------------------------------------------

LiveAnswer live_method(LiveCall call, const Request::Append& request);
LiveAnswer live_method(LiveCall call, const Request::Acknowledge& request);
LiveAnswer live_method(LiveCall call, const Request::Compact& request);
LiveAnswer live_method(LiveCall call, const Request::Rebuild& request);

// The new row's seq; a local row fails when the document's unsent bytes would pass 4 MiB.
Stored<std::int64_t> insert_live_row(Connection& db, const Key& key, const std::optional<std::string>& generation,
                                     RowKind kind, std::string_view bytes);
Stored<fernwick_core::json::Value> list_live_rows(Connection& db, const Key& key);
// Every row's bytes plus 256.
Stored<std::int64_t> live_document_size(Connection& db, const Key& key);
Stored<std::int64_t> highest_live_seq(Connection& db, const Key& key);

// --- Commands ---------------------------------------------------------------------------------------

LiveAnswer live_method(LiveCall call, const Request::AddCommand& request);
LiveAnswer live_method(LiveCall call, const Request::SettleCommand& request);

Stored<fernwick_core::json::Value> list_live_commands(Connection& db, const Key& key);

// --- Pending field values ---------------------------------------------------------------------------

LiveAnswer live_method(LiveCall call, const Request::PutPending& request);
LiveAnswer live_method(LiveCall call, const Request::MovePending& request);
LiveAnswer live_method(LiveCall call, const Request::DropPending& request);
LiveAnswer live_method(LiveCall call, const Request::KeepPending& request);

Stored<fernwick_core::json::Value> list_live_pending(Connection& db, const Key& key);

// --- Drafts -------------------------------------------------------------------------------------------

inline constexpr std::int64_t kKeptBound = 1'048'576;

LiveAnswer live_method(LiveCall call, const Request::Drafts& request);
LiveAnswer live_method(LiveCall call, const Request::Keep& request);
LiveAnswer live_method(LiveCall call, const Request::UpdateDraft& request);
LiveAnswer live_method(LiveCall call, const Request::Dismiss& request);

// The bytes of the account's drafts and pending values.
Stored<std::int64_t> kept_bytes(Connection& db, std::string_view account);
// Each input's texts and `server`, then the kept bound with all of them; writes nothing.
Done check_kept_bound(Connection& db, std::string_view account, const std::vector<DraftInput>& inputs);
// Stores the drafts in order under new ids; its callers have checked them with check_kept_bound.
Stored<std::vector<Draft>> insert_live_drafts(Connection& db, std::string_view account, std::string_view document,
                                              const std::vector<DraftInput>& inputs, std::int64_t created);
fernwick_core::json::Value live_draft_to_value(const Draft& draft);

// --- Unsent work and loading ----------------------------------------------------------------------------

LiveAnswer live_method(LiveCall call, const Request::Unsent& request);
LiveAnswer live_method(LiveCall call, const Request::DeckUnsent& request);
LiveAnswer live_method(LiveCall call, const Request::WithUnsent& request);
LiveAnswer live_method(LiveCall call, const Request::ClearAccount& request);
LiveAnswer live_method(LiveCall call, const Request::Load& request);

}  // namespace fernwick::live_store
