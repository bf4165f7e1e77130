/*
 * Records and carries out a request to leave or stop a managed deck. The request is one
 * `retention` row: begin_retention writes it with a snapshot of the deck, confirm_retention marks
 * it as going ahead, and delete_retention can drop it only before that mark.
 * finish_retention_files then moves the library file aside, puts the private copy in its place if
 * one is kept, clears the mirrors, and calls complete_retention to delete the replica's rows. File
 * work comes before the store's last step, so an interrupted run leaves the row active and the
 * next run picks up from what it finds on disk.
 */
#include "fernwick_core/managed/retention.hpp"

#include <utility>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/managed/publication.hpp"
#include "fernwick_core/text.hpp"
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

// Runs one statement that returns no rows, with `id` as its only parameter. It does not report how
// many rows matched, so a caller that cares must look at `connection.changes()` afterwards, as
// confirm_retention does.
Result<void> run_with_id(sqlite::Connection& connection, std::string_view sql, std::string_view id) {
    auto statement = prepare(connection, sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind_text(1, id); !bound) return failure(std::move(bound.error()));
    if (auto done = statement->run(); !done) return failure(std::move(done.error()));
    return {};
}

// The folder sits beside the replica's library file, so moving that file into it is a rename
// within the same parent folder. For a file `decks/a.json` the result is `decks/.retained`.
std::filesystem::path retained_folder_of(const Retention& retention) {
    return retention.replica.path.parent_path() / kRetainedFolderName;
}

// Whether a file of a request's retained folder belongs to its clean-up: "original.json", or a
// ".json" file named by a UUID.
bool is_retained_copy_name(const std::string& name) {
    if (name == kRetainedCopyName) return true;
    constexpr std::string_view kExtension = ".json";
    // The extension is cut off before the UUID check, so `notes.json` is tested as `notes` and
    // rejected. Names that fail here are left alone by remove_unchanged_mirrors, which also keeps
    // their folder from becoming empty.
    if (!name.ends_with(kExtension) || !text::is_valid_utf8(name)) return false;
    return uuid::Uuid::parse(std::string_view(name).substr(0, name.size() - kExtension.size())).has_value();
}

// `.retained` and `.retained/<id>`, each missing or a real folder: a link planted at either would
// lead the move of the learner's file, or a removal, out of the library.
files::Result<void> check_retained_folders(files::FileSystem& file_system, const std::filesystem::path& folder) {
    // The parent comes first because looking up the inner folder passes through it; a link at
    // `.retained` has to be refused before the second lookup. A missing entry is fine, as the
    // folders are only made when a file has to go there.
    for (const auto& path : {folder.parent_path(), folder}) {
        auto type = file_system.entry_type(path);
        if (!type) {
            if (type.error().is_not_found()) continue;
            return std::unexpected(std::move(type.error()));
        }
        if (*type != files::EntryType::Folder) {
            return std::unexpected(files::Error::refused(std::string(kRetainedFolderReplaced)));
        }
    }
    return {};
}

// check_retained_folders as a store result: the fixed text for a replaced folder.
Result<void> require_retained_folders(files::FileSystem& file_system, const std::filesystem::path& folder) {
    auto checked = check_retained_folders(file_system, folder);
    if (checked) return {};
    // Only the Refused kind becomes the fixed text; other file errors keep their own details
    // through file_failure.
    if (checked.error().kind == files::ErrorKind::Refused) {
        return std::unexpected(ManagedError::invalid(kRetainedFolderReplaced));
    }
    return file_failure(std::move(checked.error()));
}

// Any kind of entry counts as existing, a folder or a link as much as a file, because each of them
// occupies the name. Only "not found" gives false; other lookup errors are passed on, so an
// unreadable path is never taken for a free one.
Result<bool> entry_exists(files::FileSystem& file_system, const std::filesystem::path& path) {
    auto type = file_system.entry_type(path);
    if (type) return true;
    if (type.error().is_not_found()) return false;
    return file_failure(std::move(type.error()));
}

// The replica's projection and the learner's study direction; `Changed` without a row.
struct ProjectionAndDirection {
    // Empty when the column is null, which is different from a missing row.
    // projection_to_deck_file turns it into "no bytes", and the request is then recorded without a
    // copy.
    std::optional<std::string> projection;
    bool study_reverse = false;
};

// Both values come from one row in one read, so the direction always belongs to the projection it
// is returned with.
Result<ProjectionAndDirection> read_replica_projection_and_direction(sqlite::Connection& connection,
                                                                     const std::filesystem::path& root,
                                                                     std::string_view local) {
    auto statement = prepare(connection, "SELECT projection,study_reverse FROM replica WHERE root=? AND local=?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, root, local); !bound) return std::unexpected(bound.error());
    auto row = step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return changed();
    return ProjectionAndDirection{optional_blob(*statement, 0), statement->column_int64(1) != 0};
}

// Steps a statement the caller has already bound. No row is a successful result holding an empty
// optional, so callers must test the result first and the optional second.
Result<std::optional<std::string>> read_optional_text(sqlite::Statement& statement) {
    auto row = step(statement);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(statement.column_text(0));
}

}  // namespace

// Reads one request by id; an unknown id is a success with an empty optional. The column numbers
// below follow the order of the SELECT list (0 is root, 3 is bytes, 9 is accepted_drafts), so a
// column added in the middle shifts every later number. The stored row is checked before it is
// returned, and begin_retention uses this to check its own insert.
Result<std::optional<Retention>> load_retention(sqlite::Connection& connection, std::string_view id) {
    auto statement = prepare(connection,
                             "SELECT root,local,metadata,bytes,keep,publication,completed,action,confirmed,"
                             "accepted_drafts FROM retention WHERE id=?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind_text(1, id); !bound) return failure(std::move(bound.error()));
    auto row = step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<Retention>();
    auto replica =
        Replica::deserialize(statement->column_text(2), statement->column_text(0), statement->column_text(1));
    if (!replica) return std::unexpected(std::move(replica.error()));
    std::string action = statement->column_text(7);
    // `.stop` is set by comparing with "stop" alone, so without this check an unknown action would
    // quietly be treated as "leave".
    if (action != "leave" && action != "stop") return std::unexpected(ManagedError::invalid(kInvalidRetentionAction));
    std::optional<std::string> publication;
    if (!statement->column_is_null(5)) publication = statement->column_text(5);
    // Both ids later become folder names, so text that does not parse as a UUID is stopped here.
    // The path functions below ask for more, namely the canonical spelling.
    if (!uuid::Uuid::parse(id) || (publication && !uuid::Uuid::parse(*publication))) {
        return std::unexpected(ManagedError::invalid(kInvalidRetainedIdentity));
    }
    return std::optional<Retention>(Retention{
        .id = std::string(id),
        .replica = std::move(*replica),
        .bytes = optional_blob(*statement, 3),
        .publication = std::move(publication),
        .accepted_drafts = static_cast<std::uint32_t>(statement->column_int64(9)),
        .keep = statement->column_int64(4) != 0,
        .stop = action == "stop",
        .confirmed = statement->column_int64(8) != 0,
        .completed = statement->column_int64(6) != 0,
    });
}

// Finds a title without ever failing: `{"title":"Verbs"}` gives "Verbs", while `[]`, `{"title":7}`
// and text that is not JSON all give nothing. The byte-order mark is cut off first so that the
// parser starts at the JSON itself.
std::optional<std::string> deck_file_title(std::string_view bytes) {
    if (bytes.starts_with(text::utf8_byte_order_mark)) bytes.remove_prefix(text::utf8_byte_order_mark.size());
    auto value = json::parse_value(bytes);
    if (!value || !value->is_object()) return std::nullopt;
    const auto title = value->find("title");
    if (title == value->end() || !title->is_string()) return std::nullopt;
    return title->get<std::string>();
}

// Lists the completed requests of one library root and account, newest first, one page at a time.
// `before` is exclusive: with sequences 9, 7 and 4 and a limit of 2, no `before` gives 9 and 7,
// and `before` = 7 then gives 4. Metadata that cannot be deserialized fails the whole call, unlike
// a title that cannot be read.
Result<std::vector<RetainedDeck>> select_retained_decks(sqlite::Connection& connection,
                                                        const std::filesystem::path& root, std::string_view account,
                                                        std::optional<std::int64_t> before, std::int64_t limit) {
    // The root has to be turned into text the same way as in begin_retention's insert, or the
    // comparison in the WHERE clause would match no row.
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    // The title is read here from the copy's bytes rather than by SQLite's JSON functions: a copy
    // with a byte-order mark, or one that is not JSON, must not fail the whole list.
    auto statement = prepare(connection,
                             "SELECT sequence,metadata,local,action,bytes,keep AND bytes IS NOT NULL FROM retention "
                             "WHERE root=?1 AND completed=1 AND json_extract(metadata,'$.account')=?2 "
                             "AND (?3 IS NULL OR sequence<?3) ORDER BY sequence DESC LIMIT ?4");
    if (!statement) return std::unexpected(std::move(statement.error()));
    sqlite::Result<void> bound = statement->bind_text(1, *root_text);
    if (bound) bound = statement->bind_text(2, account);
    // Binding null switches the sequence condition off through `?3 IS NULL`, which lets one
    // statement serve both the first page and the later ones.
    if (bound) bound = before ? statement->bind_int64(3, *before) : statement->bind_null(3);
    if (bound) bound = statement->bind_int64(4, limit);
    if (!bound) return failure(std::move(bound.error()));

    std::vector<RetainedDeck> decks;
    for (;;) {
        auto row = step(*statement);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        auto replica =
            Replica::deserialize(statement->column_text(1), root, statement->column_text(2));
        if (!replica) return std::unexpected(std::move(replica.error()));
        // begin_retention stores the bytes whether or not the copy is to be kept. A row with keep
        // = 0 can therefore still show its title here, while the last column, `keep AND bytes IS
        // NOT NULL`, reports that there is no kept copy.
        const auto bytes = optional_blob(*statement, 4);
        decks.push_back(RetainedDeck{statement->column_int64(0), std::move(*replica),
                                     statement->column_text(3) == "stop",
                                     bytes ? deck_file_title(*bytes) : std::nullopt, statement->column_int64(5) != 0});
    }
    return decks;
}

// A request is active from begin_retention until complete_retention sets completed = 1, whether or
// not it has been confirmed. Completed rows stay in the table and are skipped here, so they do not
// block a new request for the same replica.
Result<std::optional<std::string>> active_retention_id(sqlite::Connection& connection,
                                                       const std::filesystem::path& root, std::string_view local) {
    auto statement = prepare(connection, "SELECT id FROM retention WHERE root=? AND local=? AND completed=0");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, root, local); !bound) return std::unexpected(bound.error());
    return read_optional_text(*statement);
}

// Finds the id first and then goes through load_retention, so that the row gets the same checks as
// one loaded by id. No active request is a success with an empty optional.
Result<std::optional<Retention>> load_active_retention(sqlite::Connection& connection,
                                                       const std::filesystem::path& root, std::string_view local) {
    auto id = active_retention_id(connection, root, local);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!*id) return std::optional<Retention>();
    return load_retention(connection, **id);
}

// Fails with ReviewPending while an unpaused review is in one of the three listed phases. A row
// with phase 'sent' and paused = 0 blocks the request; the same row with paused = 1 does not.
// EXISTS yields one row holding 0 or 1, so the answer is in the value and not in whether a row
// came back.
Result<void> ensure_no_pending_review(sqlite::Connection& connection, const std::filesystem::path& root,
                                      std::string_view local) {
    auto statement = prepare(connection,
                             "SELECT EXISTS(SELECT 1 FROM review_apply WHERE root=? AND local=? AND paused=0 AND "
                             "phase IN ('ready','sent','applied'))");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, root, local); !bound) return bound;
    auto row = step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row && statement->column_int64(0) != 0) return std::unexpected(ManagedError{ManagedError::ReviewPending{}});
    return {};
}

// Turns the stored projection into the text of a deck file by parsing it, setting the direction
// and writing it out again. No projection gives no text and is not an error; a projection that
// cannot be parsed or written is.
Result<std::optional<std::string>> projection_to_deck_file(const std::optional<std::string>& projection,
                                                           std::string_view local, bool study_reverse) {
    if (!projection) return std::optional<std::string>();
    auto deck = parse_projection(local, *projection);
    if (!deck) return std::unexpected(std::move(deck.error()));
    // The direction is kept in its own column of the replica row, so whatever the parsed
    // projection holds is overwritten with the learner's current choice.
    deck->reverse = study_reverse;
    auto written = deck_file::write_deck_file(*deck);
    if (!written) return std::unexpected(ManagedError::invalid(written.error().message()));
    return std::optional<std::string>(std::move(*written));
}

// Starts a request or returns the one already active, so calling it again with the same action and
// `keep` yields the same id. The snapshot (metadata, file bytes, open publication) is taken only
// when the row is new. Nothing on disk is touched.
Result<Retention> begin_retention(sqlite::Connection& connection, const Replica& replica, RetentionAction action,
                                  bool keep, std::uint32_t accepted_drafts) {
    // An immediate transaction takes SQLite's write lock at the start. No other connection can
    // then change the replica, or add a second active request, between the checks below and the
    // insert.
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto pending = ensure_no_pending_review(connection, replica.root, replica.local); !pending) {
        return std::unexpected(std::move(pending.error()));
    }
    auto stored = read_replica_metadata(connection, replica.root, replica.local);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return changed();
    // The caller's `replica` may have been read some time ago, so it is compared with the stored
    // one first. What goes into the new row is the stored metadata, not the caller's.
    if (auto same = same_replica_identity(**stored, replica); !same) return std::unexpected(std::move(same.error()));
    bool stop = action == RetentionAction::Stop;

    auto active = active_retention_id(connection, replica.root, replica.local);
    if (!active) return std::unexpected(std::move(active.error()));
    std::string id;
    if (*active) {
        auto existing = load_retention(connection, **active);
        if (!existing) return std::unexpected(std::move(existing.error()));
        if (!*existing) return changed();
        // An active request cannot be turned into a different one. Asking for "stop" while a
        // "leave" is active, or changing `keep`, fails with Leaving.
        if ((*existing)->stop != stop || (*existing)->keep != keep) {
            return std::unexpected(ManagedError{ManagedError::Leaving{}});
        }
        // The count follows the latest call only until confirmation. If the first call passes 2
        // and a second passes 3, the row holds 3; if the request was confirmed in between, it
        // stays at 2 and the call still succeeds.
        if (!(*existing)->confirmed && (*existing)->accepted_drafts != accepted_drafts) {
            auto update = prepare(connection, "UPDATE retention SET accepted_drafts=? WHERE id=?");
            if (!update) return std::unexpected(std::move(update.error()));
            sqlite::Result<void> done = update->bind_int64(1, accepted_drafts);
            if (done) done = update->bind_text(2, **active);
            if (done) done = update->run();
            if (!done) return failure(std::move(done.error()));
        }
        id = **active;
    } else {
        auto contents = read_replica_projection_and_direction(connection, replica.root, replica.local);
        if (!contents) return std::unexpected(std::move(contents.error()));
        // The file's text is fixed at this moment. Later runs write these stored bytes and do not
        // build them again, and complete_retention refuses to finish if the replica's revision or
        // cards have changed since.
        auto bytes = projection_to_deck_file(contents->projection, replica.local, contents->study_reverse);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto publication = read_publication(connection, replica.root, replica.local);
        if (!publication) return std::unexpected(std::move(publication.error()));
        auto metadata = encode_replica_metadata(**stored);
        if (!metadata) return std::unexpected(std::move(metadata.error()));
        id = uuid::Uuid::random().hyphenated();
        // The sequence is one more than the highest in the table: 1 for an empty table, 6 after 1,
        // 2 and 5. The number is worked out inside the INSERT under the write lock, so two
        // requests cannot get the same one. select_retained_decks pages by it.
        auto insert = prepare(connection,
                              "INSERT INTO retention(id,root,local,metadata,bytes,keep,publication,action,"
                              "accepted_drafts,sequence) VALUES (?,?,?,?,?,?,?,?,?,"
                              "(SELECT COALESCE(MAX(sequence),0)+1 FROM retention))");
        if (!insert) return std::unexpected(std::move(insert.error()));
        auto root = shared_path_str(replica.root);
        if (!root) return std::unexpected(std::move(root.error()));
        // Each bind and the run itself happen only if the step before succeeded, so `done` ends up
        // holding the first error and one check after the chain is enough.
        sqlite::Result<void> done = insert->bind_text(1, id);
        if (done) done = insert->bind_text(2, *root);
        if (done) done = insert->bind_text(3, replica.local);
        if (done) done = insert->bind_text(4, *metadata);
        if (done) done = statements::bind_optional_blob(*insert, 5, *bytes);
        if (done) done = insert->bind_int64(6, keep ? 1 : 0);
        if (done) done = *publication ? insert->bind_text(7, (*publication)->id) : insert->bind_null(7);
        if (done) done = insert->bind_text(8, stop ? "stop" : "leave");
        if (done) done = insert->bind_int64(9, accepted_drafts);
        if (done) done = insert->run();
        if (!done) return failure(std::move(done.error()));
    }
    // The row is read back before the commit, so a row that load_retention would reject is never
    // committed.
    auto recorded = load_retention(connection, id);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    if (!*recorded) return changed();
    if (auto committed = commit_store_transaction(*transaction); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    return std::move(**recorded);
}

// Marks the request as going ahead. From here on delete_retention refuses it and
// finish_retention_files may touch files. Confirming twice succeeds, because SQLite counts a
// matched row as changed even when the value stays the same; zero changes means that no row has
// this id.
Result<void> confirm_retention(sqlite::Connection& connection, std::string_view id) {
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto done = run_with_id(connection, "UPDATE retention SET confirmed=1 WHERE id=?", id); !done) return done;
    if (connection.changes() == 0) return changed();
    return commit_store_transaction(*transaction);
}

// Withdraws a request that has not been confirmed. An unknown id counts as done. After
// confirmation the library file may already have been moved aside, so the row that records where
// things stand must remain.
Result<void> delete_retention(sqlite::Connection& connection, std::string_view id) {
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto retention = load_retention(connection, id);
    if (!retention) return std::unexpected(std::move(retention.error()));
    if (!*retention) return {};
    if ((*retention)->confirmed) return std::unexpected(ManagedError{ManagedError::Leaving{}});
    if (auto done = run_with_id(connection, "DELETE FROM retention WHERE id=?", id); !done) return done;
    return commit_store_transaction(*transaction);
}

// The store's last step: deletes the publication and replica rows and marks the request completed
// in one transaction, so that either all of it is visible or none. Calling it on a completed
// request does nothing. It relies on the caller to have done the file work, since nothing here
// looks at the disk.
Result<void> complete_retention(sqlite::Connection& connection, std::string_view id) {
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto retention = load_retention(connection, id);
    if (!retention) return std::unexpected(std::move(retention.error()));
    if (!*retention || (*retention)->completed) return {};
    if (!(*retention)->confirmed) return std::unexpected(ManagedError{ManagedError::Leaving{}});
    const Replica& recorded = (*retention)->replica;
    auto stored = read_replica_metadata(connection, recorded.root, recorded.local);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return {};
    if (auto same = same_replica_identity(**stored, recorded); !same) return same;
    // The private copy was made from the recorded state. If the replica has moved on since then,
    // deleting it would drop content the copy does not hold, so the call stops with `changed()`.
    if ((*stored)->revision != recorded.revision || (*stored)->cards != recorded.cards) return changed();
    auto publication = read_publication(connection, recorded.root, recorded.local);
    if (!publication) return std::unexpected(std::move(publication.error()));
    std::optional<std::string> open_publication;
    if (*publication) open_publication = (*publication)->id;
    // Compares two optionals, so "none then and none now" passes, while a publication that was
    // opened, closed or replaced since begin_retention counts as a change.
    if (open_publication != (*retention)->publication) return changed();

    for (std::string_view sql :
         {"DELETE FROM publication WHERE root=? AND local=?", "DELETE FROM replica WHERE root=? AND local=?"}) {
        if (auto done = statements::run_for_replica(connection, sql, recorded.root, recorded.local); !done) return done;
    }
    if (auto done = run_with_id(connection, "UPDATE retention SET completed=1 WHERE id=?", id); !done) return done;
    return commit_store_transaction(*transaction);
}

// Gives `.retained/<id>/original.json` beside the library file. The id becomes a path component,
// so it must be in canonical form; that also gives each request exactly one folder name.
Result<std::filesystem::path> retained_copy_path(const Retention& retention) {
    if (!uuid::is_canonical(retention.id)) return std::unexpected(ManagedError::invalid(kInvalidRetainedIdentity));
    return retained_folder_of(retention) / retention.id / kRetainedCopyName;
}

// Gives the path of the previous file in the folder of the publication that was open when the
// request began, or nothing if there was none. The id must be canonical for the same reason as in
// retained_copy_path.
Result<std::optional<std::filesystem::path>> publication_previous_path(const Retention& retention) {
    if (!retention.publication) return std::optional<std::filesystem::path>();
    if (!uuid::is_canonical(*retention.publication)) {
        return std::unexpected(ManagedError::invalid(kInvalidRetainedIdentity));
    }
    auto folder = publication_folder(retention.replica.path, *retention.publication);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return std::optional<std::filesystem::path>(*folder / kPreviousFileName);
}

// Removes the moved-aside files that still match what the store last knew, first in the request's
// retained folder and then in the publication's folder; files the learner has changed are kept. It
// must run before complete_retention, because it reads the publication row that complete_retention
// deletes.
Result<void> remove_unchanged_mirrors(sqlite::Connection& connection, files::FileSystem& file_system,
                                      const Retention& retention) {
    const Replica& replica = retention.replica;
    auto base = read_replica_mirror_base(connection, replica.root, replica.local);
    if (!base) return std::unexpected(std::move(base.error()));
    auto copy = retained_copy_path(retention);
    if (!copy) return std::unexpected(std::move(copy.error()));
    std::filesystem::path folder = copy->parent_path();
    // Has to come before the listing and the removals, which all go through this folder.
    if (auto real = require_retained_folders(file_system, folder); !real) return real;

    if (auto settled = finish_interrupted_file_steps(
            file_system, folder, [](std::string_view name) { return is_retained_copy_name(std::string(name)); },
            *base, replica.path);
        !settled) {
        return settled;
    }
    auto entries = file_system.list_folder(folder);
    // A missing folder is normal, for instance when no library file was there to move aside. The
    // steps after it still run, since the publication's folder may have something to clear.
    if (!entries && !entries.error().is_not_found()) return file_failure(std::move(entries.error()));
    if (entries) {
        for (const files::FolderEntry& entry : *entries) {
            if (!is_retained_copy_name(entry.name)) continue;
            auto removed = remove_file_if_unchanged(file_system, folder / entry.name, *base);
            if (!removed) return std::unexpected(std::move(removed.error()));
        }
        if (auto emptied = remove_folder_if_empty(file_system, folder); !emptied) {
            return file_failure(std::move(emptied.error()));
        }
    }
    // The shared `.retained` folder goes only when it is empty, so the folders of other requests
    // beside this one keep it in place.
    if (auto emptied = remove_folder_if_empty(file_system, retained_folder_of(retention)); !emptied) {
        return file_failure(std::move(emptied.error()));
    }

    auto previous = publication_previous_path(retention);
    if (!previous) return std::unexpected(std::move(previous.error()));
    if (!*previous) return {};
    auto publication = read_publication(connection, replica.root, replica.local);
    if (!publication) return std::unexpected(std::move(publication.error()));
    // The request recorded a publication, so its row should still be there. Without it there is no
    // base to compare the previous file with, and the call stops before removing that file.
    if (!*publication) return changed();
    if (auto settled = finish_interrupted_file_steps(
            file_system, (*previous)->parent_path(), [](std::string_view name) { return name == kPreviousFileName; },
            (*publication)->base, replica.path);
        !settled) {
        return settled;
    }
    auto removed = remove_file_if_unchanged(file_system, **previous, (*publication)->base);
    if (!removed) return std::unexpected(std::move(removed.error()));
    // The folder is tried only after its file has actually been removed; a previous file that was
    // kept still needs it.
    if (*removed) {
        if (auto emptied = remove_folder_if_empty(file_system, (*previous)->parent_path()); !emptied) {
            return file_failure(std::move(emptied.error()));
        }
    }
    return {};
}

// Moves a file without ever replacing one at the destination. If the name is taken, the rename
// fails and the source stays where it was; callers recognise that case by is_already_existing.
files::Result<void> persist_through_temp_path(files::FileSystem& file_system, const std::filesystem::path& source,
                                              const std::filesystem::path& destination) {
    if (auto moved = file_system.rename_no_replace(source, destination); !moved) return moved;
    // The move has happened; a folder that cannot be synced does not undo it.
    (void)file_system.sync_directory(destination.parent_path());
    return {};
}

// Collects the files still kept for a request: those in its retained folder and, if given, the
// publication's previous file. It does not filter by is_retained_copy_name, so it can list files
// that the clean-up would ignore. Folders and links in the retained folder are skipped, and
// missing places just add nothing.
files::Result<std::vector<std::filesystem::path>> list_retained_files(
    files::FileSystem& file_system, const std::filesystem::path& folder,
    const std::optional<std::filesystem::path>& previous) {
    std::vector<std::filesystem::path> kept;
    if (auto real = check_retained_folders(file_system, folder); !real) return std::unexpected(std::move(real.error()));
    auto entries = file_system.list_folder(folder);
    if (!entries && !entries.error().is_not_found()) return std::unexpected(std::move(entries.error()));
    if (entries) {
        for (const files::FolderEntry& entry : *entries) {
            if (entry.type == files::EntryType::Folder || entry.type == files::EntryType::Link) continue;
            kept.push_back(folder / entry.name);
        }
    }
    if (previous) {
        auto type = file_system.entry_type(*previous);
        if (type) {
            kept.push_back(*previous);
        } else if (!type.error().is_not_found()) {
            return std::unexpected(std::move(type.error()));
        }
    }
    return kept;
}

namespace {

// The move-and-replace steps of a confirmed request whose library root is confirmed, under the
// replica's lock. `present` says whether the library file was found (it is then moved aside).
Result<RetentionCode> move_and_replace(sqlite::Connection& connection, files::FileSystem& file_system,
                                       const Retention& retention, bool present,
                                       const std::optional<std::string>& copy) {
    const std::filesystem::path& library_file = retention.replica.path;
    // Both ways of succeeding end here. The mirrors go first and the store last; if the clean-up
    // fails, the request remains active and can be run again.
    auto finish = [&]() -> Result<RetentionCode> {
        if (auto removed = remove_unchanged_mirrors(connection, file_system, retention); !removed) {
            return std::unexpected(std::move(removed.error()));
        }
        if (auto completed = complete_retention(connection, retention.id); !completed) {
            return std::unexpected(std::move(completed.error()));
        }
        return RetentionCode::Finished;
    };
    // A file held by another program is reported as a result code, so the caller still gets the
    // request back and can try later. Other file errors become store errors.
    auto classify = [](files::Error error) -> Result<RetentionCode> {
        if (is_open_elsewhere(error)) return RetentionCode::OpenElsewhere;
        return file_failure(std::move(error));
    };

    auto target = retained_copy_path(retention);
    if (!target) return std::unexpected(std::move(target.error()));
    const std::filesystem::path folder = target->parent_path();
    auto make_folder = [&]() -> Result<void> {
        if (auto real = require_retained_folders(file_system, folder); !real) return real;
        if (auto made = file_system.create_directories(folder); !made) return file_failure(std::move(made.error()));
        // Checked again: a link could have been planted while the folders were made.
        return require_retained_folders(file_system, folder);
    };

    if (present) {
        // The lookup of the target below goes through this folder, so the folder is checked before
        // make_folder does so again.
        if (auto real = require_retained_folders(file_system, folder); !real) {
            return std::unexpected(std::move(real.error()));
        }
        auto taken = entry_exists(file_system, *target);
        if (!taken) return std::unexpected(std::move(taken.error()));
        // The usual name can be taken when an earlier run moved a file aside and another has since
        // appeared at the library path. The new name is a UUID with ".json", which
        // is_retained_copy_name accepts, so the clean-up can recognise this file too.
        if (*taken) *target = folder / (uuid::Uuid::random().hyphenated() + ".json");
        if (auto made = make_folder(); !made) return std::unexpected(std::move(made.error()));
        if (auto moved = persist_through_temp_path(file_system, library_file, *target); !moved) {
            if (moved.error().is_already_existing()) return RetentionCode::PathOccupied;
            return classify(std::move(moved.error()));
        }
    }
    if (!copy) {
        // With no copy to write, the library path must end up empty. A file found here arrived
        // after the library file was read or moved, so it is left alone and the request stays
        // open.
        auto occupied = entry_exists(file_system, library_file);
        if (!occupied) return std::unexpected(std::move(occupied.error()));
        if (*occupied) return RetentionCode::PathOccupied;
        return finish();
    }
    // The copy's temporary file is made in the retained folder, where a crash leaves it to the
    // clean-up of the next run rather than to the learner's folder.
    if (auto made = make_folder(); !made) return std::unexpected(std::move(made.error()));
    // Creating without replacing covers the time since the old file was moved: a file that another
    // program put there meanwhile is reported as PathOccupied and not overwritten.
    if (auto written = files::create_file_without_replacing_via(file_system, folder, library_file, *copy); !written) {
        if (written.error().is_already_existing()) return RetentionCode::PathOccupied;
        if (is_open_elsewhere(written.error())) return RetentionCode::OpenElsewhere;
        return file_failure(std::move(written.error()));
    }
    auto read_back = file_system.open_for_reading(library_file);
    if (!read_back) return classify(std::move(read_back.error()));
    auto bytes = read_file_bounded(**read_back);
    if (!bytes) return file_failure(std::move(bytes.error()));
    // The path is read again before the mirrors are cleared, since after that the moved-aside
    // original may be gone. Different bytes mean that something else now holds the path, so the
    // request stays unfinished.
    if (*bytes != *copy) return RetentionCode::PathOccupied;
    return finish();
}

}  // namespace

// Runs or resumes the file work of a confirmed request. Only the id of `retention` is used; the
// rest is loaded from the store, once before the lock and once after. Outcomes that a later run
// may get past come back as a code together with the request, while errors are kept for failed
// reads, writes and store calls.
Result<RetentionRun> finish_retention_files(sqlite::Connection& connection, LibraryFolderAccess access,
                                            const Retention& retention) {
    auto first = load_retention(connection, retention.id);
    if (!first) return std::unexpected(std::move(first.error()));
    if (!*first) return changed();
    if ((*first)->completed) return RetentionRun{RetentionCode::AlreadyComplete, std::move(**first)};
    if (!(*first)->confirmed) return RetentionRun{RetentionCode::Confirming, std::move(**first)};
    const Replica& recorded = (*first)->replica;
    // This `confirmed` is about the library root and is separate from the request's own
    // `confirmed` flag tested above. While it is false, the library file is neither moved nor
    // replaced.
    auto confirmed = check_library_root(connection, access.identities, recorded.root);
    if (!confirmed) return std::unexpected(std::move(confirmed.error()));
    auto lock = lock_publication_files(connection, access.file_system, recorded);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (!*lock) {
        return RetentionRun{*confirmed ? RetentionCode::OpenElsewhere : RetentionCode::IdentityUnconfirmed,
                            std::move(**first)};
    }

    // Another job may have finished it before the lock was ours.
    auto reloaded = load_retention(connection, retention.id);
    if (!reloaded) return std::unexpected(std::move(reloaded.error()));
    if (!*reloaded) return changed();
    Retention current = std::move(**reloaded);
    if (current.completed) return RetentionRun{RetentionCode::AlreadyComplete, std::move(current)};
    // Empty when the learner did not want a copy, and also when one was wanted but there was no
    // projection to make it from. In both cases the library path is left without a file.
    const std::optional<std::string> copy = current.keep ? current.bytes : std::nullopt;
    // Moves `current` into the result, so it may be called only as the last step of a path;
    // `current.id` and `current.replica` must not be read afterwards.
    auto done = [&](RetentionCode code) { return RetentionRun{code, std::move(current)}; };

    auto present = read_file_bounded_at(access.file_system, current.replica.path);
    if (!present) return std::unexpected(std::move(present.error()));
    // This is what a run finds if an earlier one stopped after writing the copy and before
    // completing the store. Moving the file aside again would be pointless, as the bytes are
    // already the wanted ones. With the root unconfirmed, the mirrors are left in place and only
    // the store is completed.
    if (present->outcome == BoundedRead::Outcome::Read && copy && present->bytes == *copy) {
        // The private copy is already in place: only the store is left to finish.
        if (*confirmed) {
            if (auto removed = remove_unchanged_mirrors(connection, access.file_system, current); !removed) {
                return std::unexpected(std::move(removed.error()));
            }
        }
        if (auto completed = complete_retention(connection, current.id); !completed) {
            return std::unexpected(std::move(completed.error()));
        }
        return done(RetentionCode::Finished);
    }
    if (!*confirmed) return done(RetentionCode::IdentityUnconfirmed);
    if (present->outcome == BoundedRead::Outcome::OpenElsewhere) return done(RetentionCode::OpenElsewhere);
    // Only the Read outcome counts as a library file to move aside. If an earlier run already
    // moved it and then stopped, `present` is false here and the work resumes with writing the
    // copy.
    auto code = move_and_replace(connection, access.file_system, current,
                                 present->outcome == BoundedRead::Outcome::Read, copy);
    if (!code) return std::unexpected(std::move(code.error()));
    return done(*code);
}

}  // namespace fernwick_core::managed
