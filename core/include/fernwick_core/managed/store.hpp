// The shared-deck store `sharing.sqlite`: opening it, its schema at every version and the
// upgrade to the current one, its error type `ManagedError`, and the small routines every
// operation on the store shares (the text form of paths, bounded reads of data files, the guard
// of unfinished leave and stop-sharing requests, transactions).
//
// The store has no owner object: every job opens its own short-lived connection with
// `open_shared_store`, and connections meet only in SQLite (write-ahead log, a busy timeout,
// one `BEGIN IMMEDIATE` transaction around every change, whose checks run inside it).
//
// Thread-safety: a connection belongs to one thread at a time; distinct connections to the same
// file may be used from any threads and processes at once. Everything else here is pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fernwick_core/files.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed {

inline constexpr char kSharedStoreFileName[] = "sharing.sqlite";
inline constexpr std::int32_t kSharedSchemaVersion = 12;
inline constexpr std::chrono::milliseconds kSharedStoreBusyTimeout{3000};
// The largest metadata text, projection, mirror base or deck file the store keeps: 8 MiB, the
// limit of a deck file.
inline constexpr std::uint64_t kSharedValueLimit = files::kFileSizeLimit;

// The fixed texts of `ManagedError::Invalid` raised by the store's own routines.
inline constexpr std::string_view kPathNotUnicode = "the shared deck path is not Unicode";
inline constexpr std::string_view kInvalidReplica = "invalid shared deck metadata";
inline constexpr std::string_view kMetadataTooLarge = "shared metadata exceeds its storage bound";
inline constexpr std::string_view kInvalidLocalId = "invalid shared local deck id";

struct ManagedError {
    // A file-system failure: the earlier sharing file, the library folder, shared files.
    struct OldfernFiles {
        files::Error error;
    };
    // A database failure.
    struct Store {
        sqlite::Error error;
    };
    // JSON that could not be read or written.
    struct Metadata {
        json::Error error;
    };
    // A failure of the library while it applied the shared decks, shown by its own text.
    struct Library {
        library::LibraryError error;
    };
    // A refusal with a fixed text (kPathNotUnicode, kInvalidReplica, ...).
    struct Invalid {
        std::string text;
    };
    struct RootUnchecked {
        std::filesystem::path root;
        files::Error error;
    };
    struct RootAmbiguous {
        std::filesystem::path root;
    };
    struct IdentityConflict {};
    struct Changed {};
    struct PublicationPending {};
    struct Leaving {};
    struct ReviewPending {};
    struct ReviewUnknown {};
    struct ReviewRefreshing {};
    struct ReviewStorageFull {};
    struct NewerSchema {
        std::int32_t version;
    };

    std::variant<OldfernFiles, Store, Metadata, Library, Invalid, RootUnchecked, RootAmbiguous, IdentityConflict,
                 Changed, PublicationPending, Leaving, ReviewPending, ReviewUnknown, ReviewRefreshing,
                 ReviewStorageFull, NewerSchema>
        cause;

    static ManagedError invalid(std::string_view text) { return {Invalid{std::string(text)}}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(cause);
    }

    std::string render() const;
};

template <typename T>
using Result = std::expected<T, ManagedError>;

// Opens (creating when missing) the store file at `path` and brings it to the current schema
// with `set_up_shared_store`. A file of a newer schema is refused before anything in it changes,
// its journal mode included.
Result<sqlite::Connection> open_shared_store(const std::filesystem::path& path);

// Sets up an open connection as a store connection and upgrades its schema, in this order: busy
// timeout; a newer (or negative, which this program never writes) `user_version` refused;
// write-ahead log, `synchronous` FULL and foreign keys on; then one `BEGIN IMMEDIATE`
// transaction that reads the version again and runs every missing upgrade step. Works on any
// connection, an in-memory one included (where the journal stays in memory).
Result<void> set_up_shared_store(sqlite::Connection& connection);

// Runs the upgrade steps from the connection's present `user_version` up to `target` (at most
// kSharedSchemaVersion) inside the caller's transaction. `set_up_shared_store` is the one
// caller in the program; tests use it to build the earlier layouts.
Result<void> upgrade_shared_store_schema(sqlite::Connection& connection, std::int32_t target);

// Turns a database failure into the store's error. A unique or primary-key clash among the
// replicas of a library (one per local deck id, per file path, per account and shared deck)
// is `IdentityConflict`; every other failure, other unique clashes included, is `Store` with
// SQLite's own text.
ManagedError map_unique_violation(sqlite::Error error);

// A write transaction ("BEGIN IMMEDIATE") or a consistent read ("BEGIN DEFERRED"); rolled back
// unless committed.
Result<sqlite::Transaction> begin_store_transaction(sqlite::Connection& connection, sqlite::TransactionKind kind);
Result<void> commit_store_transaction(sqlite::Transaction& transaction);

// One committed state of a store file as the process's watching connection sees it. Two equal
// states read at two moments mean that nothing was committed to the file in between, by any
// connection of this process or another.
struct StoreState {
    std::uint64_t opening = 0;  // which opening of the watching connection read it
    std::int64_t version = 0;   // that connection's data version
    bool operator==(const StoreState&) const = default;
};

// The committed state of the store file at `path` (a connection's `file_name()`), read on a
// connection that only watches: it never writes, so every commit to the file moves its data
// version. The process keeps one such connection, on the file it opened; asking for another path,
// or finding another file at the path, opens it again, and no state read before equals one read
// after. None when the file cannot be opened or its version read.
std::optional<StoreState> watch_store(const std::string& path);

// The Unicode text under which a path is stored; `Invalid` kPathNotUnicode when it has none.
Result<std::string> shared_path_str(const std::filesystem::path& path);

// Whether two paths name the same place component by component ("/a//b/" equals "/a/b").
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Orders paths by their components (the order in which the earlier sharing file's roots are
// visited).
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `path` begins with every component of `base`.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);
// Whether `path` lies strictly inside `root`: it begins with `root`, has more components, and
// none of those is "..".
bool is_strictly_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// Reads a whole file of at most `limit` bytes; a longer one fails with a `Refused` error "the
// shared data file exceeds its size limit". At most `limit` + 1 bytes are read.
files::Result<std::string> read_shared_data_file(files::FileSystem& file_system, const std::filesystem::path& path,
                                                 std::uint64_t limit);

// Whether the replica (`root`, `local`) has an unfinished leave or stop-sharing request. Runs in
// the caller's transaction.
Result<bool> has_pending_retention(sqlite::Connection& connection, const std::filesystem::path& root,
                                   std::string_view local);
// `Leaving` when has_pending_retention holds.
Result<void> ensure_no_pending_retention(sqlite::Connection& connection, const std::filesystem::path& root,
                                         std::string_view local);

// The first six columns of a `review_apply` or `review_proof` row.
struct ReviewIdentity {
    std::filesystem::path root;
    std::string local;
    std::string account;
    std::string remote;
    std::filesystem::path path;
    std::filesystem::path source;

    bool operator==(const ReviewIdentity&) const = default;
};

// Reads the six identity columns of `row`, starting at column `first`.
ReviewIdentity read_review_identity(const sqlite::Statement& row, int first = 0);

}  // namespace fernwick_core::managed
