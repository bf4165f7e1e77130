/*
 * Binds typed parameters to SQL text and builds three uses on that one step: running a statement
 * for its effect, reading a single integer, and reading a column of JSON texts. Every failure here
 * comes back as `kStorageError`, so a caller learns that the storage failed but not at which step.
 */
#include <sqlite3.h>

#include "fernwick/live/live_methods.hpp"

namespace fernwick::live_store {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

// The result only views the caller's string, so `text` must outlive the use of the `Param`. An
// empty string stays text; only a missing one becomes NULL.
Param text_or_null(const std::optional<std::string>& text) {
    if (text) return std::string_view(*text);
    return nullptr;
}

Stored<Statement> prepare_live(Connection& db, std::string_view sql, std::initializer_list<Param> params) {
    auto statement = db.prepare(sql);
    if (!statement) return std::unexpected(kStorageError);
    // SQLite numbers parameters from 1, so three values go to indexes 1, 2 and 3.
    int index = 1;
    for (const Param& param : params) {
        const bool bound = std::visit(
            Overloaded{
                [&](std::string_view text) { return statement->bind_text(index, text).has_value(); },
                [&](std::int64_t number) { return statement->bind_int64(index, number).has_value(); },
                [&](std::nullptr_t) { return statement->bind_null(index).has_value(); },
                [&](Blob blob) { return statement->bind_blob(index, blob.bytes).has_value(); },
            },
            param);
        if (!bound) return std::unexpected(kStorageError);
        ++index;
    }
    return std::move(*statement);
}

Done run_live(Connection& db, std::string_view sql, std::initializer_list<Param> params) {
    auto statement = prepare_live(db, sql, params);
    if (!statement) return std::unexpected(statement.error());
    if (!statement->run()) return std::unexpected(kStorageError);
    return {};
}

Stored<std::int64_t> live_integer(Connection& db, std::string_view sql, std::initializer_list<Param> params) {
    auto statement = prepare_live(db, sql, params);
    if (!statement) return std::unexpected(statement.error());
    const auto row = statement->step();
    // No row, or a NULL such as `max()` over an empty table, is an error here rather than zero.
    if (!row || !*row || statement->column_type(0) != SQLITE_INTEGER) return std::unexpected(kStorageError);
    return statement->column_int64(0);
}

Stored<std::vector<fernwick_core::json::Value>> read_stored_values(Statement& statement) {
    std::vector<fernwick_core::json::Value> values;
    std::int64_t total = 0;
    for (;;) {
        const auto row = statement.step();
        if (!row) return std::unexpected(kStorageError);
        if (!*row) return values;
        if (statement.column_type(0) != SQLITE_TEXT) return std::unexpected(kStorageError);
        const std::string_view text = statement.column_text_view(0);
        total += static_cast<std::int64_t>(text.size());
        // The limit covers the texts of all rows together and is tested before the row is parsed.
        if (total > kListingLimit) return std::unexpected(kStorageError);
        auto value = fernwick_core::json::parse_value(text);
        if (!value) return std::unexpected(kStorageError);
        values.push_back(std::move(*value));
    }
}

}  // namespace fernwick::live_store
