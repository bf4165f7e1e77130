/*
 * Brings the replicas of the earlier sharing file into the store, once for each library root. The
 * file is parsed whole into Replica records; the migration then picks those of one root, checks
 * their deck files and inserts their rows. The rows and the root's mark in `oldfern_migration` are
 * committed together, and that mark is what later openings ask for before they read the file
 * again.
 */
#include "fernwick_core/managed/oldfern.hpp"

#include <optional>
#include <utility>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/hash.hpp"
#include "managed/json_records.hpp"
#include "managed/statements.hpp"

namespace fernwick_core::managed {
namespace {

constexpr std::string_view kOldfernFields[] = {"replicas"};
// The element count in the message is written by hand and has to follow `kOldfernFields`, which
// the shape views without copying.
constexpr json_records::RecordShape kOldfernShape{"struct Oldfern", "struct Oldfern with 1 element", kOldfernFields};

using statements::failure;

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

// Both record forms are accepted: {"replicas":[]} and [[]] give an empty list, while [] fails with
// an invalid length of 0 because the one field is required. One bad replica fails the whole text.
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

// The content of a record's deck file that the import accepts.
struct AcceptedContent {
    std::string mirror_base;  // the file's bytes
    std::string projection;   // the shared content, without the learner's direction
    bool study_reverse = false;
};

// The deck file is taken as the replica's content only when it still has the bytes the replica
// last recorded and is a deck of the replica's id.
std::optional<AcceptedContent> accept_content(files::FileSystem& file_system, const Replica& record) {
    // A file that cannot be read within the limit, or whose bytes have another hash, is no error:
    // the replica is then imported without content.
    auto bytes = read_shared_data_file(file_system, record.path, kSharedValueLimit);
    if (!bytes || hash::fnv1a_64(*bytes) != record.hash) return std::nullopt;
    auto deck = parse_projection(record.local, *bytes);
    if (!deck) return std::nullopt;
    // Without a personal direction the bytes serve unchanged as both values. With one, the
    // projection differs from the mirror base, and `update_shared_file` takes that difference as a
    // reason to publish the file again.
    if (!deck->reverse) return AcceptedContent{*bytes, *bytes, false};
    // The projection carries no personal direction: the deck is written again without it.
    deck->reverse = false;
    auto projection = deck_file::write_deck_file(*deck);
    if (!projection) return std::nullopt;
    return AcceptedContent{std::move(*bytes), std::move(*projection), true};
}

Result<void> import_replica(sqlite::Connection& connection, files::FileSystem& file_system,
                            const std::string& root_text, const std::filesystem::path& root, const Replica& record) {
    if (auto valid = validate_replica(record); !valid) return valid;
    auto content = accept_content(file_system, record);
    Replica kept = record;
    // For accepted content this equals the recorded hash, which was just compared. Zero goes with
    // a row that has no mirror base.
    kept.hash = content ? hash::fnv1a_64(content->mirror_base) : 0;
    auto metadata = encode_replica_metadata(kept);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    auto existing = read_replica_metadata(connection, root, record.local);
    if (!existing) return std::unexpected(std::move(existing.error()));
    // A row already in the store is kept as it is, content included. The record only has to name
    // the same replica; a conflict fails the import.
    if (*existing) return same_replica_identity(**existing, record);
    auto path = shared_path_str(record.path);
    if (!path) return std::unexpected(std::move(path.error()));
    auto statement = connection.prepare(
        "INSERT INTO replica(root,local,account,remote,path,metadata,projection,mirror_base,study_reverse) "
        "VALUES (?,?,?,?,?,?,?,?,?)");
    if (!statement) return failure(std::move(statement.error()));
    sqlite::Result<void> done = statement->bind_text(1, root_text);
    if (done) done = statement->bind_text(2, record.local);
    if (done) done = statement->bind_text(3, record.account);
    if (done) done = statement->bind_text(4, record.remote);
    if (done) done = statement->bind_text(5, *path);
    if (done) done = statement->bind_text(6, *metadata);
    // Without accepted content both blobs are NULL and the reverse flag is 0, so the deck is known
    // to the store but `find_current_shared_files` does not count its file as current.
    if (done) done = content ? statement->bind_blob(7, content->projection) : statement->bind_null(7);
    if (done) done = content ? statement->bind_blob(8, content->mirror_base) : statement->bind_null(8);
    if (done) done = statement->bind_int64(9, content && content->study_reverse ? 1 : 0);
    if (done) done = statement->run();
    if (!done) return failure(std::move(done.error()));
    return {};
}

}  // namespace

Result<std::vector<Replica>> read_oldfern_sharing_file(files::FileSystem& file_system,
                                                       const std::filesystem::path& path) {
    auto bytes = read_shared_data_file(file_system, path, kOldfernFileLimit);
    if (!bytes) {
        // No file means nothing to import. Other read failures must stay errors, since an empty
        // list would let the migration be marked done with the replicas left behind.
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

Result<void> migrate_oldfern_replicas(sqlite::Connection& connection, files::FileSystem& file_system,
                                      const std::filesystem::path& root, const std::vector<Replica>& replicas) {
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    // An immediate transaction takes SQLite's write lock at the start, so no other connection can
    // import between the check below and the inserts.
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // Another opening of the same library may have finished the import meanwhile.
    auto done = oldfern_migration_done(connection, root);
    if (!done) return std::unexpected(std::move(done.error()));
    if (*done) return {};
    for (const Replica& record : replicas) {
        // Records of other roots wait until their own root is settled. Rows are stored under the
        // text of `root`, not of `record.root`, so they share one spelling.
        if (!same_path(record.root, root)) continue;
        if (auto imported = import_replica(connection, file_system, *root_text, root, record); !imported) {
            return imported;
        }
    }
    // The mark is written even when no record belonged to this root, which ends the reading of the
    // file for it. Being in the same transaction as the rows, it cannot be committed without them;
    // a failed record returns before this point and leaves the root unmarked.
    auto statement = connection.prepare("INSERT INTO oldfern_migration(root) VALUES (?)");
    if (!statement) return failure(std::move(statement.error()));
    sqlite::Result<void> recorded = statement->bind_text(1, *root_text);
    if (recorded) recorded = statement->run();
    if (!recorded) return failure(std::move(recorded.error()));
    return commit_store_transaction(*transaction);
}

}  // namespace fernwick_core::managed
