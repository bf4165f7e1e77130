/*
 * Finds the root key under which the store keeps a library folder, and registers the folder when
 * it has none. The lookup tries the folder's own path in `library_root`, then the saved canonical
 * paths and file ids, then the earlier sharing file. find_library_root stops there;
 * settle_library_root also inserts the row and runs the import, and register_library_root goes on
 * to open the index. Where two roots might be the same folder, the code returns an error instead
 * of picking one, so that one folder does not end up under two keys.
 */
#include "fernwick_core/managed/library_root.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fernwick_core/managed/oldfern.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/shared_library.hpp"
#include "managed/statements.hpp"

namespace fernwick_core::managed {
namespace {

using statements::failure;

std::unexpected<ManagedError> refusal(std::string_view text) {
    return std::unexpected(ManagedError::invalid(text));
}

std::unexpected<ManagedError> ambiguous(std::filesystem::path root) {
    return std::unexpected(ManagedError{ManagedError::RootAmbiguous{std::move(root)}});
}

// A folder identity as the store keeps it: the canonical path's text and the `FileId` JSON.
struct StoredIdentity {
    std::string canonical;
    std::string file_id;
};

Result<StoredIdentity> stored_form(const FolderIdentity& identity) {
    auto canonical = shared_path_str(identity.canonical);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    return StoredIdentity{std::move(*canonical), file_id_json(identity.file_id)};
}

// A row registered while the folder's identity could not be read has NULL in both columns. It
// still counts as registered, but `check_library_root` does not confirm it.
struct SavedRow {
    std::optional<std::string> canonical;
    std::optional<std::string> file_id;
};

Result<std::optional<SavedRow>> read_saved_row(sqlite::Connection& connection, const std::string& root_text) {
    auto statement = connection.prepare("SELECT canonical,file_id FROM library_root WHERE root=?");
    if (!statement) return failure(std::move(statement.error()));
    if (auto bound = statement->bind_text(1, root_text); !bound) return failure(std::move(bound.error()));
    auto row = statement->step();
    if (!row) return failure(std::move(row.error()));
    if (!*row) return std::optional<SavedRow>();
    SavedRow saved;
    if (!statement->column_is_null(0)) saved.canonical = statement->column_text(0);
    if (!statement->column_is_null(1)) saved.file_id = statement->column_text(1);
    return std::optional<SavedRow>(std::move(saved));
}

// Binds an optional text, NULL when absent.
sqlite::Result<void> bind_optional(sqlite::Statement& statement, int index, const std::optional<std::string>& text) {
    return text ? statement.bind_text(index, *text) : statement.bind_null(index);
}

// The rest of a registered root key's opening (the key is the folder's own path): the folder now
// at that path must not be one that another root key registered.
Result<void> confirm_registered_folder(sqlite::Connection& connection, FolderIdentities& identities,
                                       const std::filesystem::path& folder, const std::string& folder_text,
                                       const SavedRow& saved) {
    auto identity = read_folder_identity(identities, folder);
    if (identity) {
        auto present = stored_form(*identity);
        if (!present) return std::unexpected(std::move(present.error()));
        // An empty optional is unequal to a string, so a row saved with NULL columns goes through
        // the search like one whose folder changed. The row itself is not updated.
        bool unchanged = saved.canonical == present->canonical && saved.file_id == present->file_id;
        if (!unchanged) {
            if (auto others = find_other_library_roots(connection, identities, folder, identity); !others)
                return others;
        }
    }
    // The file id is asked for on its own, also when no whole identity was read above. The query
    // below covers registered roots with or without replicas, while the search above goes through
    // the roots of replicas.
    auto file_id = identities.file_id(folder);
    if (!file_id) return {};
    // The folder's own row may hold this very file id, hence `root<>?`. If /a and /b are both
    // registered with id X and /a is opened while its id is X, the row of /b causes the refusal.
    auto statement = connection.prepare("SELECT EXISTS(SELECT 1 FROM library_root WHERE file_id=? AND root<>?)");
    if (!statement) return failure(std::move(statement.error()));
    sqlite::Result<void> bound = statement->bind_text(1, file_id_json(*file_id));
    if (bound) bound = statement->bind_text(2, folder_text);
    if (!bound) return failure(std::move(bound.error()));
    auto row = statement->step();
    if (!row) return failure(std::move(row.error()));
    if (*row && statement->column_int64(0) != 0) return refusal(kFolderOfAnotherLibrary);
    return {};
}

// Up to two saved root keys whose identity matches the folder's.
Result<std::vector<std::string>> roots_with_identity(sqlite::Connection& connection,
                                                     const std::optional<StoredIdentity>& identity) {
    // One equal column is enough, so the canonical path can match one row and the file id another.
    // Two rows suffice for the caller to tell none, one and several apart. Without an identity
    // both parameters are NULL, and since `=` with NULL is not true in SQL, no row comes back.
    auto statement = connection.prepare("SELECT root FROM library_root WHERE canonical=? OR file_id=? LIMIT 2");
    if (!statement) return failure(std::move(statement.error()));
    sqlite::Result<void> bound =
        bind_optional(*statement, 1, identity ? std::optional(identity->canonical) : std::nullopt);
    if (bound) bound = bind_optional(*statement, 2, identity ? std::optional(identity->file_id) : std::nullopt);
    if (!bound) return failure(std::move(bound.error()));
    std::vector<std::string> roots;
    for (;;) {
        auto row = statement->step();
        if (!row) return failure(std::move(row.error()));
        if (!*row) return roots;
        roots.push_back(statement->column_text(0));
    }
}

// The root key of a folder that no saved identity matches: the one root of the earlier sharing
// file, not imported yet, that reaches the folder, else the folder's own path.
Result<std::filesystem::path> choose_new_root(sqlite::Connection& connection, FolderIdentities& identities,
                                              const std::filesystem::path& folder,
                                              const std::optional<FolderIdentity>& identity,
                                              const std::vector<Replica>& earlier) {
    // Replicas of one library repeat its root. Sorting comes first because `unique` drops adjacent
    // equals alone: /b, /a, /b becomes /a, /b, /b and then /a, /b.
    std::vector<std::filesystem::path> roots;
    for (const Replica& replica : earlier) roots.push_back(replica.root);
    std::ranges::sort(roots, path_less);
    auto duplicates = std::ranges::unique(roots, same_path);
    roots.erase(duplicates.begin(), duplicates.end());

    std::vector<std::filesystem::path> candidates;
    for (const auto& root : roots) {
        // An imported root is passed over before its path is resolved, so one whose folder has
        // since gone cannot block the opening of another folder.
        auto done = oldfern_migration_done(connection, root);
        if (!done) return std::unexpected(std::move(done.error()));
        if (*done) continue;
        if (same_path(root, folder)) {
            candidates.push_back(root);
            continue;
        }
        // Without an identity nothing rules out that this root reaches the folder by another path.
        // One such root stops the choice even when the folder's own path is a candidate already.
        if (!identity) return ambiguous(root);
        // A root that cannot be resolved might be this folder. Skipping it could register the
        // folder under its own path and leave that root's replicas out of the import.
        auto canonical = identities.canonical_path(root);
        if (!canonical) {
            return std::unexpected(ManagedError{ManagedError::RootUnchecked{root, std::move(canonical.error())}});
        }
        if (same_path(*canonical, identity->canonical)) candidates.push_back(root);
    }
    // The import takes the records whose root equals the key. With /a and /b both leading to the
    // folder /d, choosing one would therefore leave out the other's decks, and a single candidate
    // keeps its own spelling as the key even where it differs from `folder`.
    if (candidates.size() > 1) return refusal(kSeveralOldfernRoots);
    return candidates.empty() ? folder : candidates.front();
}

Result<void> insert_library_root(sqlite::Connection& connection, const std::filesystem::path& root,
                                 const std::optional<StoredIdentity>& identity) {
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    auto statement = connection.prepare("INSERT INTO library_root(root,canonical,file_id) VALUES (?,?,?)");
    if (!statement) return failure(std::move(statement.error()));
    sqlite::Result<void> done = statement->bind_text(1, *root_text);
    if (done) done = bind_optional(*statement, 2, identity ? std::optional(identity->canonical) : std::nullopt);
    if (done) done = bind_optional(*statement, 3, identity ? std::optional(identity->file_id) : std::nullopt);
    if (done) done = statement->run();
    if (!done) return failure(std::move(done.error()));
    return {};
}

// The root key of a folder that has no row under its own path, reading only: the key of the
// registered folder it reaches by another path, or the key it is to be registered under, with the
// identity for that new row. The earlier sharing file, when it had to be read, is left in `earlier`.
struct NewFolderRoot {
    std::filesystem::path root;
    bool registered = false;
    // Empty for a registered root, whose row is left as it is, and also for a new folder whose
    // identity could not be read; the new row then gets NULL in both columns.
    std::optional<StoredIdentity> identity;
};

Result<NewFolderRoot> find_new_folder_root(sqlite::Connection& connection, LibraryFolderAccess access,
                                           const std::filesystem::path& folder,
                                           const std::filesystem::path& earlier_file,
                                           std::optional<std::vector<Replica>>& earlier) {
    // The identity may be absent from here on. The folder can then still become a new root,
    // provided no other root has replicas in the store and the sharing file names no other root
    // still to be imported.
    auto identity = read_folder_identity(access.identities, folder);
    if (auto others = find_other_library_roots(connection, access.identities, folder, identity); !others) {
        return std::unexpected(std::move(others.error()));
    }
    std::optional<StoredIdentity> stored;
    if (identity) {
        auto form = stored_form(*identity);
        if (!form) return std::unexpected(std::move(form.error()));
        stored = std::move(*form);
    }
    auto matches = roots_with_identity(connection, stored);
    if (!matches) return std::unexpected(std::move(matches.error()));
    // Two rows can match when the canonical path equals the one saved for /a while the file id
    // equals the one saved for /b. Nothing here says which key is right.
    if (matches->size() > 1) return refusal(kFolderMatchesSeveral);
    if (matches->size() == 1) {
        // Another path of a registered folder: its key's own path must still reach the folder,
        // so that a folder moved away from it, or a copy carrying its identity, is never taken over.
        std::filesystem::path registered = matches->front();
        auto canonical = access.identities.canonical_path(registered);
        if (!canonical || !identity || !same_path(*canonical, identity->canonical)) return refusal(kSavedPathMoved);
        // The match above needed one equal column; this asks that both the saved canonical path
        // and the saved file id hold at the registered path. A folder that cannot be read there
        // counts as moved, while a store failure is passed on.
        auto confirmed = check_library_root(connection, access.identities, registered);
        if (!confirmed) return std::unexpected(std::move(confirmed.error()));
        if (!*confirmed) return refusal(kSavedPathMoved);
        return NewFolderRoot{std::move(registered), true, std::nullopt};
    }
    auto replicas = read_oldfern_sharing_file(access.file_system, earlier_file);
    if (!replicas) return std::unexpected(std::move(replicas.error()));
    earlier = std::move(*replicas);
    auto root = choose_new_root(connection, access.identities, folder, identity, *earlier);
    if (!root) return std::unexpected(std::move(root.error()));
    return NewFolderRoot{std::move(*root), false, std::move(stored)};
}

// The root key of the folder, and the earlier sharing file when it had to be read; for a folder
// that has no row yet, the root it maps to and whether that root is registered already.
struct FoundRoot {
    NewFolderRoot key;
    // Empty when the file was not read. A sharing file without replicas, or none on disk, gives an
    // empty vector instead, which spares settle_library_root a second read.
    std::optional<std::vector<Replica>> earlier;
};

// With `create_missing`, a folder without a row is created when missing (the only write).
Result<FoundRoot> find_root(sqlite::Connection& connection, LibraryFolderAccess access,
                            const std::filesystem::path& folder, const std::filesystem::path& earlier_file,
                            bool create_missing) {
    auto folder_text = shared_path_str(folder);
    if (!folder_text) return std::unexpected(std::move(folder_text.error()));
    auto saved = read_saved_row(connection, *folder_text);
    if (!saved) return std::unexpected(std::move(saved.error()));
    FoundRoot found;
    // A registered folder returns before the creation step, so one that has disappeared is not
    // made anew under its key.
    if (*saved) {
        if (auto confirmed = confirm_registered_folder(connection, access.identities, folder, *folder_text, **saved);
            !confirmed) {
            return std::unexpected(std::move(confirmed.error()));
        }
        found.key = {folder, true, std::nullopt};
        return found;
    }
    // The folder has to exist before its identity is read below. Without an identity it would be
    // registered with NULL columns, or refused as ambiguous once another root has replicas.
    if (create_missing) {
        if (auto created = access.file_system.create_directories(folder); !created) {
            return std::unexpected(ManagedError{ManagedError::OldfernFiles{std::move(created.error())}});
        }
    }
    auto key = find_new_folder_root(connection, access, folder, earlier_file, found.earlier);
    if (!key) return std::unexpected(std::move(key.error()));
    found.key = std::move(*key);
    return found;
}

}  // namespace

// Writes nothing, so the returned key may have no row yet, and a later opening can arrive at
// another key if the store or the sharing file changes in between.
Result<std::filesystem::path> find_library_root(sqlite::Connection& connection, LibraryFolderAccess access,
                                                const std::filesystem::path& folder,
                                                const std::filesystem::path& earlier_file) {
    auto found = find_root(connection, access, folder, earlier_file, /*create_missing=*/false);
    if (!found) return std::unexpected(std::move(found.error()));
    return std::move(found->key.root);
}

Result<std::filesystem::path> settle_library_root(sqlite::Connection& connection, LibraryFolderAccess access,
                                                  const std::filesystem::path& folder,
                                                  const std::filesystem::path& earlier_file) {
    auto found = find_root(connection, access, folder, earlier_file, /*create_missing=*/true);
    if (!found) return std::unexpected(std::move(found.error()));
    const std::filesystem::path& root = found->key.root;
    // The row is written before the import opens its transaction, and a failing import does not
    // take it back here. A later call that finds the folder registered still sees the import
    // undone and tries it again.
    if (!found->key.registered) {
        if (auto inserted = insert_library_root(connection, root, found->key.identity); !inserted) {
            return std::unexpected(std::move(inserted.error()));
        }
    }

    auto done = oldfern_migration_done(connection, root);
    if (!done) return std::unexpected(std::move(done.error()));
    if (!*done) {
        if (!found->earlier) {
            auto replicas = read_oldfern_sharing_file(access.file_system, earlier_file);
            if (!replicas) return std::unexpected(std::move(replicas.error()));
            found->earlier = std::move(*replicas);
        }
        if (auto migrated = migrate_oldfern_replicas(connection, access.file_system, root, *found->earlier);
            !migrated) {
            return std::unexpected(std::move(migrated.error()));
        }
    }
    return root;
}

Result<library::LibraryIndex> register_library_root(sqlite::Connection& connection, LibraryFolderAccess access,
                                                    const std::filesystem::path& folder,
                                                    const std::filesystem::path& earlier_file) {
    auto root = settle_library_root(connection, access, folder, earlier_file);
    if (!root) return std::unexpected(std::move(root.error()));
    // Settling comes first because the import may add the projections loaded here. Both steps
    // below use the key and not `folder`, since the store's rows are filed under it; the key may
    // be another path to the same folder.
    auto shared_decks = load_shared_projections(connection, *root);
    if (!shared_decks) return std::unexpected(std::move(shared_decks.error()));
    auto index = open_library_with_shared_decks(*root, *shared_decks, access.file_system);
    if (!index) return std::unexpected(ManagedError{ManagedError::Library{std::move(index.error())}});
    return std::move(*index);
}

// Searches the roots that have replicas for one that is, or could be, this folder. Success means
// none was found; a `RootAmbiguous` error names the first root in doubt.
Result<void> find_other_library_roots(sqlite::Connection& connection, FolderIdentities& identities,
                                      const std::filesystem::path& folder,
                                      const std::optional<FolderIdentity>& identity) {
    auto folder_text = shared_path_str(folder);
    if (!folder_text) return std::unexpected(std::move(folder_text.error()));
    // The join leaves NULL columns for a replica root without a registration. With an identity the
    // flag is 0 and the query returns just the roots lacking a saved canonical path or file id;
    // the others are left to the callers' own queries on `library_root`. Without an identity the
    // flag is 1 and each other root is returned.
    auto statement = connection.prepare(
        "SELECT DISTINCT r.root FROM replica r LEFT JOIN library_root l ON r.root=l.root "
        "WHERE r.root<>? AND (? OR l.canonical IS NULL OR l.file_id IS NULL)");
    if (!statement) return failure(std::move(statement.error()));
    sqlite::Result<void> bound = statement->bind_text(1, *folder_text);
    if (bound) bound = statement->bind_int64(2, identity ? 0 : 1);
    if (!bound) return failure(std::move(bound.error()));
    for (;;) {
        auto row = statement->step();
        if (!row) return failure(std::move(row.error()));
        if (!*row) return {};
        std::filesystem::path other = statement->column_text(0);
        if (!identity) return ambiguous(other);
        // A root whose folder cannot be read now may be this very folder.
        auto other_identity = read_folder_identity(identities, other);
        if (!other_identity || same_path(other_identity->canonical, identity->canonical) ||
            other_identity->file_id == identity->file_id) {
            return ambiguous(other);
        }
    }
}

// True when the row has a full identity and the folder at `root` still shows both parts of it. No
// row, a NULL column or a folder that cannot be read gives false; a failing store query or
// unreadable saved JSON is an error, so callers can tell doubt from a fault.
Result<bool> check_library_root(sqlite::Connection& connection, FolderIdentities& identities,
                                const std::filesystem::path& root) {
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    auto saved = read_saved_row(connection, *root_text);
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (!*saved || !(*saved)->canonical || !(*saved)->file_id) return false;
    auto saved_id = parse_file_id_json(*(*saved)->file_id);
    if (!saved_id) return std::unexpected(ManagedError{ManagedError::Metadata{std::move(saved_id.error())}});
    auto canonical = identities.canonical_path(root);
    if (!canonical || !same_path(*canonical, *(*saved)->canonical)) return false;
    // The path alone does not settle it: another folder put in the same place can have the same
    // canonical path with a different file id.
    auto present_id = identities.file_id(root);
    return present_id && *present_id == *saved_id;
}

}  // namespace fernwick_core::managed
