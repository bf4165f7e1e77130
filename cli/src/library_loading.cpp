// Loading the library view for `list` and `check`: locate the library, read the application's
// shared-deck store without changing any file, scan the folder reading only, and lay the shared
// decks over the scan.
#include "library_loading.hpp"

#include <fmt/format.h>

#include <map>

#include "fernwick_core/managed/folder_identity.hpp"
#include "fernwick_core/managed/library_root.hpp"
#include "fernwick_core/managed/oldfern.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/shared_library.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/settings.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernctl {

namespace files = fernwick_core::files;
namespace library = fernwick_core::library;
namespace managed = fernwick_core::managed;
namespace sqlite = fernwick_core::sqlite;

namespace {

using Loaded = std::expected<LibraryView, std::string>;

std::unexpected<std::string> failure(const managed::ManagedError& error) { return std::unexpected(error.render()); }
std::unexpected<std::string> failure(const sqlite::Error& error) {
    return failure(managed::ManagedError{managed::ManagedError::Store{error}});
}

bool exists(files::FileSystem& file_system, const std::filesystem::path& path) {
    auto status = file_system.status(path);
    return status.has_value();
}

// "file:" followed by the path with the characters a URI gives meaning to percent-encoded.
std::string file_uri(const std::filesystem::path& path) {
    std::string uri = "file:";
    for (unsigned char c : path.native()) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c == 0x7F) {
            uri += fmt::format("%{:02X}", c);
        } else {
            uri.push_back(static_cast<char>(c));
        }
    }
    return uri;
}

// The store file opened for reading. A read-only connection to a database in write-ahead-log mode
// creates the "-wal" and "-shm" side files when they are missing (they are missing whenever the
// application is not running), and leaves them behind. So while no side file exists the file is
// read as immutable, which creates nothing, and the read is repeated through an ordinary read-only
// connection if the file or its side files changed meanwhile (`Snapshot`).
struct StoreFile {
    std::filesystem::path path;

    struct Snapshot {
        std::optional<files::FileStatus> database;
        bool side_files = false;
        bool operator==(const Snapshot&) const = default;
    };

    Snapshot snapshot(files::FileSystem& file_system) const {
        Snapshot snapshot;
        if (auto status = file_system.status(path)) snapshot.database = *status;
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            snapshot.side_files = snapshot.side_files || exists(file_system, path.string() + suffix);
        }
        return snapshot;
    }

    sqlite::Result<sqlite::Connection> open(bool immutable) const {
        auto name = file_uri(path) + (immutable ? "?immutable=1" : "");
        auto connection = sqlite::Connection::open(name, {.access = sqlite::Access::ReadOnly, .uri = true});
        if (!connection) return connection;
        if (auto waited = connection->set_busy_timeout(managed::kSharedStoreBusyTimeout); !waited) {
            return std::unexpected(std::move(waited.error()));
        }
        return connection;
    }
};

std::expected<void, std::string> check_schema_version(sqlite::Connection& connection) {
    auto statement = connection.prepare("PRAGMA user_version");
    if (!statement) return failure(statement.error());
    auto row = statement->step();
    if (!row) return failure(row.error());
    auto version = statement->column_int64(0);
    if (version <= 0) return std::unexpected("the shared database has no supported schema");
    if (version > managed::kSharedSchemaVersion) {
        return failure(managed::ManagedError{managed::ManagedError::NewerSchema{static_cast<std::int32_t>(version)}});
    }
    return {};
}

std::expected<sqlite::Connection, std::string> open_memory_store() {
    auto connection = sqlite::Connection::open(":memory:");
    if (!connection) return failure(connection.error());
    if (auto set_up = managed::set_up_shared_store(*connection); !set_up) return failure(set_up.error());
    return std::move(*connection);
}

// The shared decks the earlier sharing file still holds for the root, imported into a private
// in-memory store exactly as the application would import them, and checked against the replicas
// the store file already holds.
std::expected<std::vector<managed::SharedProjection>, std::string> import_oldfern_replicas(
    Context& context, sqlite::Connection& store, const std::filesystem::path& root,
    const std::filesystem::path& sharing_json) {
    auto done = managed::oldfern_migration_done(store, root);
    if (!done) return failure(done.error());
    if (*done || !exists(context.file_system, sharing_json)) return std::vector<managed::SharedProjection>{};
    auto replicas = managed::read_oldfern_sharing_file(context.file_system, sharing_json);
    if (!replicas) return failure(replicas.error());

    auto copy = open_memory_store();
    if (!copy) return std::unexpected(std::move(copy.error()));
    if (auto imported = managed::migrate_oldfern_replicas(*copy, context.file_system, root, *replicas); !imported) {
        return failure(imported.error());
    }
    for (const auto& replica : *replicas) {
        if (!managed::same_path(replica.root, root)) continue;
        auto stored = managed::read_replica_metadata(store, root, replica.local);
        if (!stored) return failure(stored.error());
        if (*stored) {
            if (auto same = managed::same_replica_identity(**stored, replica); !same) return failure(same.error());
        }
    }
    auto projections = managed::load_shared_projections(*copy, root);
    if (!projections) return failure(projections.error());
    return std::move(*projections);
}

// Steps of one read of the store: the schema, the library's root key, its replicas (those of the
// earlier sharing file included), and the scan with the shared decks laid over it.
Loaded read_library_view(Context& context, sqlite::Connection& store, bool store_is_file,
                         const std::filesystem::path& folder, const std::filesystem::path& sharing_json) {
    if (auto checked = check_schema_version(store); !checked) return std::unexpected(std::move(checked.error()));
    // One read transaction, so that every later read sees one state of the store.
    auto transaction = sqlite::Transaction::begin(
        store, store_is_file ? sqlite::TransactionKind::Deferred : sqlite::TransactionKind::Immediate);
    if (!transaction) return failure(transaction.error());

    managed::LibraryFolderAccess access{context.file_system, managed::linux_folder_identities()};
    auto root = managed::find_library_root(store, access, folder, sharing_json);
    if (!root) return failure(root.error());

    auto earlier = import_oldfern_replicas(context, store, *root, sharing_json);
    if (!earlier) return std::unexpected(std::move(earlier.error()));
    auto stored = managed::load_shared_projections(store, *root);
    if (!stored) return failure(stored.error());

    // A deck the store file holds is shown from there; the earlier file adds only the others.
    std::map<std::string, managed::SharedProjection> shared;
    for (auto& projection : *earlier) shared.insert_or_assign(projection.local.str(), std::move(projection));
    for (auto& projection : *stored) shared.insert_or_assign(projection.local.str(), std::move(projection));

    LibraryView view{library::LibraryIndex(*root, context.file_system)};
    for (const auto& [local, projection] : shared) {
        if (auto applied = managed::apply_shared_projection(view.index, projection); !applied) {
            return std::unexpected(applied.error().render());
        }
    }
    library::rescan_library(view.index);
    return view;
}

Loaded read_library_view(Context& context, const std::filesystem::path& folder,
                         const std::filesystem::path& sharing_sqlite, const std::filesystem::path& sharing_json) {
    if (auto reached = context.file_system.canonical(folder); !reached) return std::unexpected(reached.error().render());
    if (!exists(context.file_system, sharing_sqlite)) {
        auto store = open_memory_store();
        if (!store) return std::unexpected(std::move(store.error()));
        return read_library_view(context, *store, false, folder, sharing_json);
    }
    StoreFile file{sharing_sqlite};
    auto before = file.snapshot(context.file_system);
    if (!before.side_files) {
        auto store = file.open(/*immutable=*/true);
        if (!store) return failure(store.error());
        auto view = read_library_view(context, *store, true, folder, sharing_json);
        if (file.snapshot(context.file_system) == before) return view;
    }
    auto store = file.open(/*immutable=*/false);
    if (!store) return failure(store.error());
    return read_library_view(context, *store, true, folder, sharing_json);
}

}  // namespace

std::expected<LibraryView, std::string> load_library_view(Context& context) {
    auto folder = locate_library_folder(context);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto data_folder = fernwick_core::settings::data_folder(context.environment);
    if (!data_folder) return std::unexpected("the local app data folder could not be found");

    auto view = read_library_view(context, *folder, *data_folder / managed::kSharedStoreFileName,
                                  *data_folder / managed::kOldfernFileName);
    if (view) return view;
    if (!exists(context.file_system, *folder)) {
        return std::unexpected(fmt::format("no library at {} yet: open Fernwick once to create it", path_text(*folder)));
    }
    return std::unexpected("the library could not be read: " + view.error());
}

std::optional<std::vector<fernwick_core::check::Problem>> not_loaded_problems(const library::LibraryIndex& index,
                                                                              const std::filesystem::path& path) {
    if (auto conflict = index.conflicts.find(path); conflict != index.conflicts.end()) return conflict->second;
    auto entry = index.entries.find(path);
    if (entry == index.entries.end()) return std::nullopt;
    if (const auto* failed = std::get_if<library::Failed>(&entry->second.state)) return failed->problems;
    return std::nullopt;
}

std::optional<std::string> relative_library_path(const std::filesystem::path& path,
                                                 const std::filesystem::path& folder) {
    if (!library::relative_to_root(folder, path)) return std::nullopt;
    return library::display_path_in_library(folder, path);
}

std::vector<UnconfirmedDeck> unconfirmed_shared_decks(const library::LibraryIndex& index) {
    std::vector<UnconfirmedDeck> decks;
    for (const auto& [id, place] : index.managed) {
        auto entry = index.entries.find(place);
        if (entry == index.entries.end() || std::holds_alternative<library::Unconfirmed>(entry->second.state)) {
            decks.push_back({id.str(), place});
        }
    }
    return decks;
}

std::string shared_deck_display_path(const library::LibraryIndex& index, const std::filesystem::path& path) {
    return relative_library_path(path, index.root).value_or(path_text(path));
}

}  // namespace fernctl
