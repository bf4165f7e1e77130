#include "fernwick_core/managed/oldfern.hpp"

#include <utility>

#include "managed/json_records.hpp"

namespace fernwick_core::managed {
namespace {

constexpr std::string_view kOldfernFields[] = {"replicas"};
constexpr json_records::RecordShape kOldfernShape{"struct Oldfern", "struct Oldfern with 1 element", kOldfernFields};

std::unexpected<ManagedError> failure(sqlite::Error error) {
    return std::unexpected(map_unique_violation(std::move(error)));
}

json::Result<std::vector<Replica>> read_replica_list(json::Reader& reader) {
    auto c = reader.peek();
    if (!c) return std::unexpected(reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    if (*c != '[') return std::unexpected(reader.invalid_type_here("a sequence"));
    std::vector<Replica> replicas;
    auto read = json_records::within_container(reader, false, [&]() -> json::Result<void> {
        bool first = true;
        for (;;) {
            auto more = reader.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
            auto replica = read_replica_record(reader);
            if (!replica) return std::unexpected(std::move(replica.error()));
            replicas.push_back(std::move(*replica));
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return replicas;
}

json::Result<std::vector<Replica>> parse_oldfern(std::string_view text) {
    json::Reader reader(text);
    std::vector<Replica> replicas;
    auto read = json_records::read_record(reader, kOldfernShape, [&](std::size_t) -> json::Result<void> {
        auto list = read_replica_list(reader);
        if (!list) return std::unexpected(std::move(list.error()));
        replicas = std::move(*list);
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return replicas;
}

}  // namespace

Result<std::vector<Replica>> read_oldfern_sharing_file(files::FileSystem& file_system,
                                                       const std::filesystem::path& path) {
    auto bytes = read_shared_data_file(file_system, path, kOldfernFileLimit);
    if (!bytes) {
        if (bytes.error().is_not_found()) return std::vector<Replica>();
        return std::unexpected(ManagedError{ManagedError::OldfernFiles{std::move(bytes.error())}});
    }
    auto replicas = parse_oldfern(*bytes);
    if (!replicas) return std::unexpected(ManagedError{ManagedError::Metadata{std::move(replicas.error())}});
    return std::move(*replicas);
}

Result<bool> oldfern_migration_done(sqlite::Connection& connection, const std::filesystem::path& root) {
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    auto statement = connection.prepare("SELECT EXISTS(SELECT 1 FROM oldfern_migration WHERE root=?)");
    if (!statement) return failure(std::move(statement.error()));
    if (auto bound = statement->bind_text(1, *root_text); !bound) return failure(std::move(bound.error()));
    auto row = statement->step();
    if (!row) return failure(std::move(row.error()));
    return *row && statement->column_int64(0) != 0;
}

}  // namespace fernwick_core::managed
