#include "fernwick_core/managed/publication.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "fernwick_core/hash.hpp"
#include "fernwick_core/uuid.hpp"
#include "fernwick_core/temporary_files.hpp"
#include "managed/file_leftovers.hpp"
#include "managed/statements.hpp"

namespace fernwick_core::managed {
namespace {

using statements::bind_root_and;
using statements::changed;
using statements::failure;
using statements::file_failure;
using statements::optional_blob;
using statements::prepare;
using statements::step;

Result<bool> exists(files::FileSystem& file_system, const std::filesystem::path& path) {
    auto type = file_system.entry_type(path);
    if (type) return true;
    if (type.error().is_not_found()) return false;
    return file_failure(std::move(type.error()));
}

bool equals(const std::string& bytes, const std::optional<std::string>& stored) {
    return stored && bytes == *stored;
}

Result<Replica> require_replica(sqlite::Connection& connection, const std::filesystem::path& root,
                                std::string_view local) {
    auto replica = read_replica_metadata(connection, root, local);
    if (!replica) return std::unexpected(std::move(replica.error()));
    if (!*replica) return changed();
    return std::move(**replica);
}

// The part of the mirror check after a pending publication was looked at: the library file
// against the projection and the mirror base.
Result<MirrorStatus> compare_library_file(sqlite::Connection& connection, files::FileSystem& file_system,
                                          const Replica& replica, const std::optional<std::string>& projection,
                                          bool publication_pending) {
    auto base = read_replica_mirror_base(connection, replica.root, replica.local);
    if (!base) return std::unexpected(std::move(base.error()));
    auto file = file_system.open_for_reading(replica.path);
    if (!file) {
        if (file.error().is_not_found()) return MirrorStatus::Updating;
        return classify_mirror_open_error(std::move(file.error()));
    }
    auto bytes = read_file_bounded(**file);
    if (!bytes) return file_failure(std::move(bytes.error()));
    if (equals(*bytes, projection)) return publication_pending ? MirrorStatus::Updating : MirrorStatus::Current;
    if (equals(*bytes, *base)) return MirrorStatus::Updating;
    return MirrorStatus::Differs;
}

}  // namespace

Result<std::filesystem::path> publication_folder(const std::filesystem::path& library_file, std::string_view id) {
    if (!uuid::is_canonical(id)) return std::unexpected(ManagedError::invalid(kInvalidPublicationIdentity));
    std::string name(kPublicationFolderPrefix);
    name += id;
    return library_file.parent_path() / name;
}

Result<MirrorStatus> check_shared_mirror(sqlite::Connection& connection, LibraryFolderAccess access,
                                         const std::filesystem::path& root, std::string_view local) {
    auto confirmed = check_library_root(connection, access.identities, root);
    if (!confirmed) return std::unexpected(std::move(confirmed.error()));
    if (!*confirmed) return MirrorStatus::IdentityUnconfirmed;
    auto replica = require_replica(connection, root, local);
    if (!replica) return std::unexpected(std::move(replica.error()));
    auto projection = read_replica_projection(connection, root, local);
    if (!projection) return std::unexpected(std::move(projection.error()));
    auto publication = read_publication(connection, root, local);
    if (!publication) return std::unexpected(std::move(publication.error()));

    if (*publication) {
        const Publication& pending = **publication;
        if (pending.observed) return MirrorStatus::Cleanup;
        auto folder = publication_folder(replica->path, pending.id);
        if (!folder) return std::unexpected(std::move(folder.error()));
        auto previous = access.file_system.open_for_reading(*folder / kPreviousFileName);
        if (!previous && !previous.error().is_not_found())
            return classify_mirror_open_error(std::move(previous.error()));
        if (previous) {
            auto bytes = read_file_bounded(**previous);
            if (!bytes) return file_failure(std::move(bytes.error()));
            if (!equals(*bytes, pending.base)) {
                auto library_file = exists(access.file_system, replica->path);
                if (!library_file) return std::unexpected(std::move(library_file.error()));
                return *library_file ? MirrorStatus::Differs : MirrorStatus::Cleanup;
            }
        }
    }
    return compare_library_file(connection, access.file_system, *replica, *projection, publication->has_value());
}

namespace {

// What tells one version of a library file from another without reading it. No program can set
// the change time back: every write, every rename onto the name and every change of the file's
// attributes moves it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The stamp of the name itself: a symbolic link put in a file's place has a stamp of its own.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// A file changed this shortly before its bytes were compared may change again within the same tick
// of its file system's clock (two seconds on FAT) and keep its stamp: its stamp vouches for nothing.
constexpr std::int64_t kStampSettlesNs = 2'000'000'000;

// The decks that the last full check of one store and library folder found current, with the
// stamps their files had when their bytes were compared. While nothing has been committed to the
// store since (`watch_store` gives the same state), those decks still have no publication and no
// request, and a projection equal to the mirror base; a file that still has its stamp still holds
// the projection's bytes. The file sync runs one pass at a time over one store, so one slot serves
// the process.
struct KnownCurrentFiles {
    std::optional<StoreState> store;
    std::filesystem::path root;
    // By local deck id: the library file and its stamp, none when the stamp came too soon.
    std::map<std::string, std::pair<std::filesystem::path, std::optional<FileStamp>>> files;
};

std::mutex known_files_mutex;
KnownCurrentFiles known_files;

bool vouches(const KnownCurrentFiles& known, const std::filesystem::path& root,
             const std::optional<StoreState>& store) {
    if (!store || store != known.store || !same_path(root, known.root) || known.files.empty()) return false;
    return std::all_of(known.files.begin(), known.files.end(),
                       [](const auto& entry) { return entry.second.second.has_value(); });
}

}  // namespace

Result<std::set<std::string>> find_current_shared_files(sqlite::Connection& connection, LibraryFolderAccess access,
                                                        const std::filesystem::path& root,
                                                        std::chrono::system_clock::time_point now) {
    std::set<std::string> current;
    auto confirmed = check_library_root(connection, access.identities, root);
    if (!confirmed) return std::unexpected(std::move(confirmed.error()));
    if (!*confirmed) return current;
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));

    const std::string store_path = connection.file_name();
    std::lock_guard lock(known_files_mutex);
    KnownCurrentFiles& known = known_files;
    // Read before anything of the store: a commit after this moves the state for the next check.
    const auto store = store_path.empty() ? std::nullopt : watch_store(store_path);
    if (vouches(known, root, store)) {
        // Opened as the full check opens them, so a file held elsewhere goes to the full check.
        for (const auto& [local, file] : known.files) {
            if (!access.file_system.open_for_reading(file.first)) continue;
            if (stamp_of(file.first) == file.second) current.insert(local);
        }
        return current;
    }
    known.files.clear();
    known.store = store;
    known.root = root;

    // The subqueries run once each; one statement reads every table from the same state. The
    // unary plus keeps SQLite from searching by key for `root`: the end of a key range is found by
    // comparing each row's whole record, blobs included, where a plain scan reads only the
    // columns asked for.
    auto statement =
        prepare(connection,
                "SELECT local,path,projection,mirror_base FROM replica WHERE +root=?1 "
                "AND local NOT IN (SELECT local FROM publication WHERE +root=?1) "
                "AND local NOT IN (SELECT local FROM retention WHERE root=?1 AND completed=0)",
                {statements::Text{*root_text}});
    if (!statement) return std::unexpected(std::move(statement.error()));
    const std::int64_t settled_before =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() - kStampSettlesNs;
    for (;;) {
        auto row = step(*statement);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        // Both blobs as SQLite holds them, uncopied: the text view of a blob is its bytes.
        const std::string_view projection = statement->column_text_view(2);
        if (statement->column_is_null(2) || statement->column_is_null(3) ||
            projection != statement->column_text_view(3)) {
            continue;
        }
        const std::filesystem::path path(statement->column_text(1));
        // The stamp before the open and after the read: a file replaced or written meanwhile
        // shows two, and its stamp vouches for nothing.
        auto stamp = stamp_of(path);
        auto file = access.file_system.open_for_reading(path);
        if (!file) continue;
        auto bytes = read_file_bounded(**file);
        if (!bytes || *bytes != projection) continue;
        std::string local = statement->column_text(0);
        if (stamp && (stamp != stamp_of(path) || stamp->changed_ns >= settled_before ||
                      stamp->modified_ns >= settled_before)) {
            stamp.reset();
        }
        known.files.emplace(local, std::pair{path, stamp});
        current.insert(std::move(local));
    }
    if (!store) known.files.clear();
    return current;
}

Result<std::optional<std::string>> read_replica_mirror_base(sqlite::Connection& connection,
                                                            const std::filesystem::path& root, std::string_view local) {
    // A scan rather than a search by key (see read_replica_metadata).
    auto statement = prepare(connection, "SELECT mirror_base FROM replica WHERE +root=? AND +local=?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, root, local); !bound) return std::unexpected(bound.error());
    auto row = step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::string>();
    return optional_blob(*statement, 0);
}

Result<std::optional<Publication>> read_publication(sqlite::Connection& connection, const std::filesystem::path& root,
                                                    std::string_view local) {
    auto statement =
        prepare(connection, "SELECT id,revision,bytes,base,observed FROM publication WHERE root=? AND local=?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, root, local); !bound) return std::unexpected(bound.error());
    auto row = step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<Publication>();
    return std::optional<Publication>(Publication{
        .id = statement->column_text(0),
        .revision = static_cast<std::uint64_t>(statement->column_int64(1)),
        .bytes = statement->column_blob(2),
        .base = optional_blob(*statement, 3),
        .observed = statement->column_int64(4) != 0,
    });
}

Result<Publication> insert_publication(sqlite::Connection& connection, const std::filesystem::path& root,
                                       std::string_view local, std::uint64_t revision) {
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto leaving = ensure_no_pending_retention(connection, root, local); !leaving) {
        return std::unexpected(std::move(leaving.error()));
    }
    auto replica = require_replica(connection, root, local);
    if (!replica) return std::unexpected(std::move(replica.error()));
    if (replica->revision != revision) return changed();
    auto existing = read_publication(connection, root, local);
    if (!existing) return std::unexpected(std::move(existing.error()));
    if (*existing) return std::unexpected(ManagedError{ManagedError::PublicationPending{}});

    auto contents = prepare(connection, "SELECT projection,mirror_base FROM replica WHERE root=? AND local=?");
    if (!contents) return std::unexpected(std::move(contents.error()));
    if (auto bound = bind_root_and(*contents, root, local); !bound) return std::unexpected(bound.error());
    auto row = step(*contents);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return changed();
    auto projection = optional_blob(*contents, 0);
    if (!projection) return std::unexpected(ManagedError::invalid(kNoConfirmedContent));
    if (auto deck = parse_projection(local, *projection); !deck) return std::unexpected(std::move(deck.error()));

    Publication publication{
        .id = uuid::Uuid::random().hyphenated(),
        .revision = revision,
        .bytes = std::move(*projection),
        .base = optional_blob(*contents, 1),
        .observed = false,
    };
    auto insert =
        prepare(connection, "INSERT INTO publication(root,local,id,revision,bytes,base) VALUES (?,?,?,?,?,?)");
    if (!insert) return std::unexpected(std::move(insert.error()));
    if (auto bound = bind_root_and(*insert, root, local); !bound) return std::unexpected(bound.error());
    sqlite::Result<void> done = insert->bind_text(3, publication.id);
    if (done) done = insert->bind_int64(4, static_cast<std::int64_t>(revision));
    if (done) done = insert->bind_blob(5, publication.bytes);
    if (done) done = statements::bind_optional_blob(*insert, 6, publication.base);
    if (done) done = insert->run();
    if (!done) return failure(std::move(done.error()));
    if (auto committed = commit_store_transaction(*transaction); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    return publication;
}

Result<void> confirm_publication(sqlite::Connection& connection, const std::filesystem::path& root,
                                 std::string_view local, std::string_view id, std::string_view bytes) {
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto leaving = ensure_no_pending_retention(connection, root, local); !leaving) return leaving;
    auto replica = require_replica(connection, root, local);
    if (!replica) return std::unexpected(std::move(replica.error()));
    auto publication = read_publication(connection, root, local);
    if (!publication) return std::unexpected(std::move(publication.error()));
    if (!*publication || (*publication)->id != id || (*publication)->bytes != bytes) return changed();

    replica->hash = hash::fnv1a_64(bytes);
    auto metadata = encode_replica_metadata(*replica);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    auto update = prepare(connection, "UPDATE replica SET metadata=?,mirror_base=? WHERE root=? AND local=?");
    if (!update) return std::unexpected(std::move(update.error()));
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    sqlite::Result<void> done = update->bind_text(1, *metadata);
    if (done) done = update->bind_blob(2, bytes);
    if (done) done = update->bind_text(3, *root_text);
    if (done) done = update->bind_text(4, local);
    if (done) done = update->run();
    if (!done) return failure(std::move(done.error()));
    if (auto observed = statements::run_for_replica(
            connection, "UPDATE publication SET observed=1 WHERE root=? AND local=?", root, local);
        !observed) {
        return observed;
    }
    return commit_store_transaction(*transaction);
}

Result<void> delete_publication(sqlite::Connection& connection, const std::filesystem::path& root,
                                std::string_view local, std::string_view id) {
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto leaving = ensure_no_pending_retention(connection, root, local); !leaving) return leaving;
    auto publication = read_publication(connection, root, local);
    if (!publication) return std::unexpected(std::move(publication.error()));
    if (!*publication || (*publication)->id != id || !(*publication)->observed) return changed();
    if (auto deleted =
            statements::run_for_replica(connection, "DELETE FROM publication WHERE root=? AND local=?", root, local);
        !deleted) {
        return deleted;
    }
    return commit_store_transaction(*transaction);
}

Result<std::optional<ReviewSource>> read_review_source(sqlite::Connection& connection, LibraryFolderAccess access,
                                                       const Replica& replica,
                                                       std::optional<std::string_view> publication_id) {
    auto root_confirmed = [&]() -> Result<void> {
        auto confirmed = check_library_root(connection, access.identities, replica.root);
        if (!confirmed) return std::unexpected(std::move(confirmed.error()));
        if (!*confirmed) return std::unexpected(ManagedError{ManagedError::RootAmbiguous{replica.root}});
        return {};
    };
    if (auto confirmed = root_confirmed(); !confirmed) return std::unexpected(std::move(confirmed.error()));
    auto lock = lock_publication_files(connection, access.file_system, replica);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (!*lock) return std::optional<ReviewSource>();

    ReviewSource source;
    {
        auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Deferred);
        if (!transaction) return std::unexpected(std::move(transaction.error()));
        if (auto leaving = ensure_no_pending_retention(connection, replica.root, replica.local); !leaving) {
            return std::unexpected(std::move(leaving.error()));
        }
        auto stored = require_replica(connection, replica.root, replica.local);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (auto same = same_replica_identity(*stored, replica); !same) return std::unexpected(std::move(same.error()));
        if (!publication_id) {
            auto base = read_replica_mirror_base(connection, replica.root, replica.local);
            if (!base) return std::unexpected(std::move(base.error()));
            source.base = std::move(*base);
            source.source = stored->path;
        } else {
            auto publication = read_publication(connection, replica.root, replica.local);
            if (!publication) return std::unexpected(std::move(publication.error()));
            if (!*publication || (*publication)->id != *publication_id) return changed();
            auto folder = publication_folder(stored->path, (*publication)->id);
            if (!folder) return std::unexpected(std::move(folder.error()));
            source.source = *folder / kPreviousFileName;
            source.base = std::move((*publication)->base);
        }
        source.replica = std::move(*stored);
        if (auto committed = commit_store_transaction(*transaction); !committed) {
            return std::unexpected(std::move(committed.error()));
        }
    }

    auto file = access.file_system.open_for_reading(source.source);
    if (!file) {
        if (is_open_elsewhere(file.error())) return std::optional<ReviewSource>();
        return file_failure(std::move(file.error()));
    }
    auto type = (*file)->type();
    if (!type) return file_failure(std::move(type.error()));
    if (*type != files::EntryType::File) return std::unexpected(ManagedError::invalid(kReviewSourceNotFile));
    auto bytes = read_file_bounded(**file);
    if (!bytes) return file_failure(std::move(bytes.error()));
    if (bytes->size() > kSharedValueLimit) return std::unexpected(ManagedError::invalid(kReviewSourceTooLarge));
    if (auto confirmed = root_confirmed(); !confirmed) return std::unexpected(std::move(confirmed.error()));
    source.bytes = std::move(*bytes);
    return std::optional<ReviewSource>(std::move(source));
}

namespace {

// As read_limited_file refuses a file beyond the deck size limit.
constexpr std::string_view kFileTooLarge = "the file is larger than 8 MB";

// A library file or `previous` read bounded: a file beyond the deck size limit is refused, so that
// it is never compared, moved or put back.
Result<BoundedRead> read_within_limit(files::FileSystem& file_system, const std::filesystem::path& path) {
    auto read = read_file_bounded_at(file_system, path);
    if (read && read->outcome == BoundedRead::Outcome::Read && read->bytes.size() > kSharedValueLimit) {
        return file_failure(files::Error::refused(std::string(kFileTooLarge)));
    }
    return read;
}

// The steps of one publication after the row exists, under the replica's lock. Each step starts
// from what it finds on disk and in the row, so a run interrupted anywhere resumes on the next.
class PublicationRun {
public:
    PublicationRun(sqlite::Connection& connection, LibraryFolderAccess access, Replica replica, Publication publication,
                   std::filesystem::path folder)
        : connection_(connection),
          access_(access),
          replica_(std::move(replica)),
          publication_(std::move(publication)),
          folder_(std::move(folder)),
          previous_(folder_ / kPreviousFileName) {}

    Result<MirrorStatus> run() {
        if (auto prepared = prepare_folders(); !prepared) return std::unexpected(std::move(prepared.error()));
        // What a crash left in the publication folder is finished first: the folder can only be
        // removed once it holds nothing but `previous`.
        if (auto settled = finish_interrupted_file_steps(
                file_system(), folder_, [](std::string_view name) { return name == kPreviousFileName; },
                publication_.base, replica_.path);
            !settled) {
            return std::unexpected(std::move(settled.error()));
        }
        if (!publication_.observed) {
            auto written = write_library_file();
            if (!written) return std::unexpected(std::move(written.error()));
            if (*written) return **written;
        }
        return clean_up();
    }

private:
    files::FileSystem& file_system() { return access_.file_system; }

    // The library file's folder, and the publication folder beside the file, which must be a real
    // folder: a link there could lead the move of the learner's file anywhere.
    Result<void> prepare_folders() {
        if (auto made = file_system().create_directories(replica_.path.parent_path()); !made) {
            return file_failure(std::move(made.error()));
        }
        auto type = file_system().entry_type(folder_);
        if (!type && !type.error().is_not_found()) return file_failure(std::move(type.error()));
        if (type && *type != files::EntryType::Folder) {
            return std::unexpected(ManagedError::invalid(kPublicationFolderReplaced));
        }
        if (!type) {
            if (auto made = file_system().create_directories(folder_); !made) {
                return file_failure(std::move(made.error()));
            }
        }
        return {};
    }

    Result<void> confirm() {
        return confirm_publication(connection_, replica_.root, replica_.local, publication_.id, publication_.bytes);
    }

    // Puts the publication's bytes at the library path and confirms them. A state when the
    // publication stops short of that, none when it was confirmed.
    Result<std::optional<MirrorStatus>> write_library_file() {
        using Stop = std::optional<MirrorStatus>;
        auto present = read_within_limit(file_system(), replica_.path);
        if (!present) return std::unexpected(std::move(present.error()));
        if (present->outcome == BoundedRead::Outcome::OpenElsewhere) return Stop(MirrorStatus::OpenElsewhere);
        if (present->outcome == BoundedRead::Outcome::Read && present->bytes == publication_.bytes) {
            if (auto confirmed = confirm(); !confirmed) return std::unexpected(std::move(confirmed.error()));
            return Stop();
        }

        auto kept = exists(file_system(), previous_);
        if (!kept) return std::unexpected(std::move(kept.error()));
        if (!*kept) {
            auto moved = file_system().rename_no_replace(replica_.path, previous_);
            if (!moved && is_open_elsewhere(moved.error())) return Stop(MirrorStatus::OpenElsewhere);
            if (!moved && !moved.error().is_not_found()) return file_failure(std::move(moved.error()));
        }
        auto previous = read_within_limit(file_system(), previous_);
        if (!previous) return std::unexpected(std::move(previous.error()));
        if (previous->outcome == BoundedRead::Outcome::OpenElsewhere) return Stop(MirrorStatus::OpenElsewhere);
        if (previous->outcome == BoundedRead::Outcome::Read && !equals(previous->bytes, publication_.base)) {
            // The learner's content goes back to the library path; the publication waits.
            return Stop(capture_file_copy(file_system(), previous_, replica_.path, previous->bytes));
        }

        // The temporary file is made in the publication folder, where a crash leaves it to the next
        // run rather than to the learner's folder.
        auto written = files::create_file_without_replacing_via(file_system(), folder_, replica_.path, publication_.bytes);
        if (!written) {
            if (written.error().is_already_existing()) return Stop(MirrorStatus::Differs);
            if (is_open_elsewhere(written.error())) return Stop(MirrorStatus::OpenElsewhere);
            return file_failure(std::move(written.error()));
        }
        auto read_back = read_within_limit(file_system(), replica_.path);
        if (!read_back) return std::unexpected(std::move(read_back.error()));
        if (read_back->outcome == BoundedRead::Outcome::OpenElsewhere) return Stop(MirrorStatus::OpenElsewhere);
        if (read_back->outcome != BoundedRead::Outcome::Read || read_back->bytes != publication_.bytes) {
            return Stop(MirrorStatus::Differs);
        }
        if (auto confirmed = confirm(); !confirmed) return std::unexpected(std::move(confirmed.error()));
        return Stop();
    }

    // `previous` goes when it still holds the base; then the folder, unless it holds entries the
    // program did not write, which stay where they are; then the row. Were the row kept for such
    // an entry, every later pass would stop here and newer content would never be written.
    Result<MirrorStatus> clean_up() {
        auto removed = remove_file_if_unchanged(file_system(), previous_, publication_.base);
        if (!removed) return std::unexpected(std::move(removed.error()));
        if (!*removed) return MirrorStatus::Cleanup;
        if (auto folder = remove_folder_if_empty(file_system(), folder_); !folder) {
            return file_failure(std::move(folder.error()));
        }
        if (auto deleted = delete_publication(connection_, replica_.root, replica_.local, publication_.id); !deleted) {
            return std::unexpected(std::move(deleted.error()));
        }
        return check_shared_mirror(connection_, access_, replica_.root, replica_.local);
    }

    sqlite::Connection& connection_;
    LibraryFolderAccess access_;
    Replica replica_;
    Publication publication_;
    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

}  // namespace

Result<MirrorStatus> update_shared_file(sqlite::Connection& connection, LibraryFolderAccess access,
                                        const std::filesystem::path& root, std::string_view local) {
    auto has_projection = replica_has_projection(connection, root, local);
    if (!has_projection) return std::unexpected(std::move(has_projection.error()));
    if (!*has_projection) return MirrorStatus::Updating;
    if (auto leaving = ensure_no_pending_retention(connection, root, local); !leaving) {
        return std::unexpected(std::move(leaving.error()));
    }
    auto confirmed = check_library_root(connection, access.identities, root);
    if (!confirmed) return std::unexpected(std::move(confirmed.error()));
    if (!*confirmed) return MirrorStatus::IdentityUnconfirmed;
    auto stored = require_replica(connection, root, local);
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto lock = lock_publication_files(connection, access.file_system, *stored);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (!*lock) return MirrorStatus::OpenElsewhere;
    // A leave or stop-sharing request recorded while the lock was taken owns the files now.
    if (auto leaving = ensure_no_pending_retention(connection, root, local); !leaving) {
        return std::unexpected(std::move(leaving.error()));
    }

    auto publication = read_publication(connection, root, local);
    if (!publication) return std::unexpected(std::move(publication.error()));
    if (!*publication) {
        auto projection = read_replica_projection(connection, root, local);
        if (!projection) return std::unexpected(std::move(projection.error()));
        auto base = read_replica_mirror_base(connection, root, local);
        if (!base) return std::unexpected(std::move(base.error()));
        if (*projection && *projection == *base) {
            auto status = check_shared_mirror(connection, access, root, local);
            if (!status) return status;
            if (*status == MirrorStatus::Current) return MirrorStatus::Current;
        }
        auto inserted = insert_publication(connection, root, local, stored->revision);
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        *publication = std::move(*inserted);
    }
    auto folder = publication_folder(stored->path, (*publication)->id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    PublicationRun run(connection, access, std::move(*stored), std::move(**publication), std::move(*folder));
    return run.run();
}

}  // namespace fernwick_core::managed
