// Replicas: the rows of `replica` that link one deck file of a library folder to one shared deck
// of one account. A row holds the identity of the link, the metadata record `Replica` (the
// shared deck's revision, its card revisions and the service's view of it, kept as compact
// JSON), the confirmed shared content (the projection), the mirror base and the learner's own
// study direction.
//
// Every change is one `BEGIN IMMEDIATE` transaction whose checks run inside it, so each write is
// a compare-and-set against the row as it is at that moment: a replica changed meanwhile by
// another job is reported (`Changed`, `IdentityConflict`), never overwritten.
//
// Thread-safety: as store.hpp; the functions on records are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/check.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed {

inline constexpr std::size_t kMaxReplicaCards = 10'000;
inline constexpr std::string_view kInvalidProjection = "the managed projection is not a valid deck";
inline constexpr std::string_view kPersonalDirectionInProjection =
    "the shared projection contains a personal study direction";
// Revisions must fit the signed 64-bit columns that hold them.
inline constexpr std::uint64_t kMaxReplicaRevision = std::numeric_limits<std::int64_t>::max();

// The metadata of one replica. Written only after `validate_replica` accepts it, and accepted on
// reading only after the same check.
struct Replica {
    std::string account;                         // 1 to 128 bytes; equals the row's `account`
    std::string remote;                          // the shared deck's id on the service, 1 to 128 bytes
    std::string local;                           // the local deck id
    std::filesystem::path root;                  // the library's root key
    std::filesystem::path path;                  // the deck file, strictly inside `root`
    std::uint64_t hash = 0;                      // FNV-1a of the mirror base; 0 without one
    std::uint64_t revision = 0;                  // the shared deck's revision this replica reflects
    std::map<std::string, std::uint64_t> cards;  // card id -> card revision, at most 10000
    json::Value view = json::Value::object();    // the service's view of the deck; an object

    bool operator==(const Replica&) const = default;

    // Reads metadata text stored for the replica (`root`, `local`): at most 8 MiB, one record in
    // object or array form, valid, and naming that root and local id (else IdentityConflict).
    static Result<Replica> deserialize(std::string_view text, const std::filesystem::path& root,
                                       std::string_view local);
};

// What the library needs to show one shared deck.
struct SharedProjection {
    model::Id local;
    std::filesystem::path path;
    std::optional<std::string> projection;  // the confirmed content, when there is any
    bool study_reverse = false;

    bool operator==(const SharedProjection&) const = default;
};

// `Invalid` kInvalidReplica unless: account and remote 1 to 128 bytes, local a valid id, path
// strictly inside root with no ".." after it, view an object, at most 10000 cards, revision at
// most 2^63 - 1.
Result<void> validate_replica(const Replica& replica);

// Compact JSON with the keys account, remote, local, root, path, hash, revision, cards (in
// card-id order), view. A text over 8 MiB is `Invalid` kMetadataTooLarge.
Result<std::string> encode_replica_metadata(const Replica& replica);

// Reads one record, as an object (keys in any order, each once, other keys skipped) or an array
// of the nine values in field order, without checking it. The earlier sharing file uses it too.
json::Result<Replica> read_replica_record(json::Reader& reader);

// `IdentityConflict` unless both have the same account, shared deck and (as paths) file path.
Result<void> same_replica_identity(const Replica& stored, const Replica& given);

Result<std::optional<Replica>> read_replica_metadata(sqlite::Connection& connection, const std::filesystem::path& root,
                                                     std::string_view local);
Result<std::optional<Replica>> find_replica_by_remote(sqlite::Connection& connection, const std::filesystem::path& root,
                                                      std::string_view account, std::string_view remote);
Result<bool> replica_has_projection(sqlite::Connection& connection, const std::filesystem::path& root,
                                    std::string_view local);
// The projection bytes; none without a row or without confirmed content.
Result<std::optional<std::string>> read_replica_projection(sqlite::Connection& connection,
                                                           const std::filesystem::path& root, std::string_view local);

// Replaces the metadata of an existing replica whose content is unchanged (in effect its view),
// keeping the stored hash. `Changed` when the replica is gone or its revision or card revisions
// differ; `IdentityConflict` when its account, shared deck or path differ.
Result<void> update_replica_metadata(sqlite::Connection& connection, const Replica& replica);

// Sets the learner's own study direction of a shared deck (`study_reverse`) in one write
// transaction: `Leaving` while a leave or stop-sharing request is unfinished, `Changed` when the
// replica is gone.
Result<void> set_replica_study_reverse(sqlite::Connection& connection, const std::filesystem::path& root,
                                       std::string_view local, bool on);

// Reads projection bytes as the deck file of the deck `local`: `Invalid` kInvalidProjection when
// they do not load (over 8 MiB, not a deck file, a deck with an error finding),
// `IdentityConflict` when the deck has another id.
Result<model::Deck> parse_projection(std::string_view local, std::string_view bytes);

// Reads the projection bytes of a shared deck as parse_projection does, keeping the findings, and
// refuses a deck with `reverse` set (`Invalid` kPersonalDirectionInProjection). The writers below
// and the library index take what it read, so that a placement reads the bytes once.
Result<check::LoadedDeck> read_shared_projection(std::string_view local, std::string_view bytes);

// Creates the replica of a deck file that was just written into the library (`file_bytes` are
// the bytes written). The file counts as the mirror of the projection when the two decks are equal
// apart from the learner's direction, which the file gives. `IdentityConflict` when the replica
// exists already or clashes with another one; `Leaving` while a leave or stop-sharing request is
// unfinished; `Invalid` kPersonalDirectionInProjection when the projection has `reverse` set.
Result<void> insert_replica(sqlite::Connection& connection, const Replica& replica, std::string_view projection,
                            std::string_view file_bytes);
// The same with `shared`, the deck read_shared_projection read from `projection`.
Result<void> insert_replica(sqlite::Connection& connection, const Replica& replica, std::string_view projection,
                            const model::Deck& shared, std::string_view file_bytes);

// Creates the replica, or moves an existing one to a newer or equal revision, without a file
// write. The hash, mirror base and direction of an existing row are kept. `Changed` for an older
// revision, or for an equal one with other card revisions or another deck; an unchanged deck keeps
// its stored projection bytes exactly.
Result<void> upsert_replica(sqlite::Connection& connection, const Replica& replica, std::string_view projection);
// The same with `shared`, the deck read_shared_projection read from `projection`.
Result<void> upsert_replica(sqlite::Connection& connection, const Replica& replica, std::string_view projection,
                            const model::Deck& shared);

// The replica's record, projection and direction read at one instant ("BEGIN DEFERRED").
// `Changed` when the replica is gone.
Result<SharedProjection> load_replica_deck(sqlite::Connection& connection, const std::filesystem::path& root,
                                           std::string_view local);

// The replicas of one library in ascending order of local id; the first row whose metadata does
// not read back ends the listing with its error.
Result<std::vector<Replica>> select_replicas_of_root(sqlite::Connection& connection, const std::filesystem::path& root);

// The local ids of the replicas of one library in ascending order, with every row's metadata read
// and checked as select_replicas_of_root reads it: the first row whose metadata does not read back
// ends the listing with its error. While nothing has been committed to the store file since the
// last listing of the same library that succeeded (`watch_store` gives the same state), that
// listing is given again without reading the store; a connection inside a transaction, or on a
// store without a file, always reads it.
Result<std::vector<std::string>> list_replica_ids_of_root(sqlite::Connection& connection,
                                                          const std::filesystem::path& root);

// The projections of every replica of the library in ascending order of local id, read in one
// statement (one state of the store); the first row whose metadata does not read back ends the
// listing with its error.
Result<std::vector<SharedProjection>> load_shared_projections(sqlite::Connection& connection,
                                                              const std::filesystem::path& root);

}  // namespace fernwick_core::managed
