// Statement helpers of the shared-deck store's modules: failures through the store's mapping and
// the store's other common failure values, preparing a statement with its parameters bound in one call, and column reads that refuse a
// value of another type than the record field it fills.
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed::statements {

inline std::unexpected<ManagedError> failure(sqlite::Error error) {
    return std::unexpected(map_unique_violation(std::move(error)));
}

// A store failure that SQLite itself did not report: a missing row, a column of the wrong type.
inline std::unexpected<ManagedError> store_fault(std::string message) {
    return std::unexpected(
        ManagedError{ManagedError::Store{sqlite::Error{SQLITE_ERROR, SQLITE_ERROR, std::move(message)}}});
}

inline std::unexpected<ManagedError> no_rows() {
    return store_fault("Query returned no rows");
}

// The stored state is not the one the operation was asked against.
inline std::unexpected<ManagedError> changed() {
    return std::unexpected(ManagedError{ManagedError::Changed{}});
}

// A file-system failure other than a file held by another program.
inline std::unexpected<ManagedError> file_failure(files::Error error) {
    return std::unexpected(ManagedError{ManagedError::OldfernFiles{std::move(error)}});
}

struct Text {
    std::string_view value;
};
struct Blob {
    std::string_view value;
};
struct Null {};
using Parameter = std::variant<Null, std::int64_t, Text, Blob>;

inline Parameter optional_text(const std::optional<std::string>& value) {
    return value ? Parameter(Text{*value}) : Parameter(Null{});
}
inline Parameter optional_blob(const std::optional<std::string>& value) {
    return value ? Parameter(Blob{*value}) : Parameter(Null{});
}

// Prepares `sql` and binds the parameters to ?1, ?2, ... in order.
inline Result<sqlite::Statement> prepare(sqlite::Connection& connection, std::string_view sql,
                                         std::initializer_list<Parameter> parameters = {}) {
    auto statement = connection.prepare(sql);
    if (!statement) return failure(std::move(statement.error()));
    int index = 1;
    for (const Parameter& parameter : parameters) {
        sqlite::Result<void> bound = std::visit(
            [&](const auto& value) -> sqlite::Result<void> {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, Null>) return statement->bind_null(index);
                if constexpr (std::is_same_v<T, std::int64_t>) return statement->bind_int64(index, value);
                if constexpr (std::is_same_v<T, Text>) return statement->bind_text(index, value.value);
                if constexpr (std::is_same_v<T, Blob>) return statement->bind_blob(index, value.value);
            },
            parameter);
        if (!bound) return failure(std::move(bound.error()));
        ++index;
    }
    return std::move(*statement);
}

// Steps once: true when a row is ready.
inline Result<bool> step(sqlite::Statement& statement) {
    auto row = statement.step();
    if (!row) return failure(std::move(row.error()));
    return *row;
}

// Runs a statement that returns no rows.
inline Result<void> run(sqlite::Connection& connection, std::string_view sql,
                        std::initializer_list<Parameter> parameters = {}) {
    auto statement = prepare(connection, sql, parameters);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto done = statement->run(); !done) return failure(std::move(done.error()));
    return {};
}

inline std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

// The column holds `type`, or NULL when `nullable`; otherwise a store fault naming it.
inline Result<void> expect_column(const sqlite::Statement& row, int column, std::string_view name, int type,
                                  bool nullable = false) {
    int actual = row.column_type(column);
    if (actual == type || (nullable && actual == SQLITE_NULL)) return {};
    return store_fault(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(actual), column, name));
}

// Binds the root key's text to ?1 and `text` (a local id, an account) to ?2.
inline Result<void> bind_root_and(sqlite::Statement& statement, const std::filesystem::path& root,
                                  std::string_view text) {
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    sqlite::Result<void> bound = statement.bind_text(1, *root_text);
    if (bound) bound = statement.bind_text(2, text);
    if (!bound) return failure(std::move(bound.error()));
    return {};
}

// Binds an optional byte string, NULL when absent.
inline sqlite::Result<void> bind_optional_blob(sqlite::Statement& statement, int index,
                                               const std::optional<std::string>& bytes) {
    return bytes ? statement.bind_blob(index, *bytes) : statement.bind_null(index);
}

inline std::optional<std::string> optional_blob(const sqlite::Statement& row, int column) {
    if (row.column_is_null(column)) return std::nullopt;
    return row.column_blob(column);
}

// Prepares `sql`, binds the root key and the local id to ?1 and ?2, and runs it to its end.
inline Result<void> run_for_replica(sqlite::Connection& connection, std::string_view sql,
                                    const std::filesystem::path& root, std::string_view local) {
    auto statement = prepare(connection, sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, root, local); !bound) return bound;
    if (auto done = statement->run(); !done) return failure(std::move(done.error()));
    return {};
}

}  // namespace fernwick_core::managed::statements
