// Leave and stop-sharing requests ("retentions"). Leaving a shared deck, or stopping sharing it,
// is more than one service call: the shared file is put aside in ".retained/<id>/original.json",
// an optional personal copy takes its place, leftovers of the mirror go, and the replica leaves
// the store. These steps span a network request and restarts, so each request is a durable row of
// `retention`: recorded, confirmed once the service accepted it, then finished and kept as the
// record of a retained deck. While a request is unfinished, the replica's other writers hold back.
//
// Nothing here replaces a file: the library file is moved aside without replacing, so a retried
// finish never overwrites a retained copy that holds the learner's edits, and files are removed
// only after their bytes were compared with the expected ones through the same open handle.
//
// Thread-safety: as store.hpp. The finishing step runs under the replica's publication lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/files.hpp"
#include "fernwick_core/managed/library_root.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/replica_files.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed {

inline constexpr std::string_view kInvalidRetentionAction = "invalid retention action";
inline constexpr std::string_view kInvalidRetainedIdentity = "invalid retained file identity";
inline constexpr std::string_view kRetainedFolderReplaced = "the retained file directory was replaced";

inline constexpr char kRetainedFolderName[] = ".retained";
inline constexpr char kRetainedCopyName[] = "original.json";

enum class RetentionAction { Leave, Stop };

struct Retention {
    std::string id;
    Replica replica;                         // as it was when the request was recorded
    std::optional<std::string> bytes;        // the personal copy to keep; none without a projection
    std::optional<std::string> publication;  // the publication open when the request was recorded
    std::uint32_t accepted_drafts = 0;
    bool keep = false;
    bool stop = false;  // "stop" (the owner stops sharing), else "leave"
    bool confirmed = false;
    bool completed = false;

    bool operator==(const Retention&) const = default;
};

// The request `id`; none without a row. `Invalid` kInvalidRetentionAction for an action other
// than "leave" or "stop", and kInvalidRetainedIdentity when the id asked for or the stored
// publication id does not read as a UUID (in any usual text form).
Result<std::optional<Retention>> load_retention(sqlite::Connection& connection, std::string_view id);

// The id of the replica's unfinished request, if any.
Result<std::optional<std::string>> active_retention_id(sqlite::Connection& connection,
                                                       const std::filesystem::path& root, std::string_view local);
Result<std::optional<Retention>> load_active_retention(sqlite::Connection& connection,
                                                       const std::filesystem::path& root, std::string_view local);

// `ReviewPending` while reviewed changes of the replica are on their way (phases ready, sent,
// applied; not paused).
Result<void> ensure_no_pending_review(sqlite::Connection& connection, const std::filesystem::path& root,
                                      std::string_view local);

// The deck file of the personal copy: the projection read as the replica's deck, with the
// learner's study direction, written pretty. None without a projection.
Result<std::optional<std::string>> projection_to_deck_file(const std::optional<std::string>& projection,
                                                           std::string_view local, bool study_reverse);

// One completed request as the list of retained decks shows it.
struct RetainedDeck {
    std::int64_t sequence = 0;  // the request's place in the order of requests; the paging cursor
    Replica replica;            // as it was when the request was recorded
    bool stop = false;
    std::optional<std::string> title;  // the kept copy's title; none without a copy or a text title
    bool copy = false;                 // the learner kept a copy and the row holds its bytes
};

// The completed requests of `account` under `root`, newest first, at most `limit`, all before the
// sequence `before` when given. A row whose replica does not read fails the whole list.
Result<std::vector<RetainedDeck>> select_retained_decks(sqlite::Connection& connection,
                                                        const std::filesystem::path& root, std::string_view account,
                                                        std::optional<std::int64_t> before, std::int64_t limit);

// The text `title` of a deck file's top-level object, read past a UTF-8 byte-order mark; none for
// bytes that are not a JSON object or have no text title.
std::optional<std::string> deck_file_title(std::string_view bytes);

// Records a leave or stop-sharing request for the caller's `replica`, or gives back the
// unfinished one with the same action and `keep` (taking the new `accepted_drafts` while it is
// unconfirmed). `ReviewPending` while reviewed changes are on their way; `Changed` without the
// replica; `IdentityConflict` when it is not the caller's; `Leaving` when an unfinished request
// with another action or `keep` exists.
Result<Retention> begin_retention(sqlite::Connection& connection, const Replica& replica, RetentionAction action,
                                  bool keep, std::uint32_t accepted_drafts);

// Marks the request accepted by the service; `Changed` without a row.
Result<void> confirm_retention(sqlite::Connection& connection, std::string_view id);

// Withdraws an unconfirmed request; `Leaving` for a confirmed one. No row is no failure.
Result<void> delete_retention(sqlite::Connection& connection, std::string_view id);

// Finishes a confirmed request in the store: deletes the replica's publication row and the
// replica, and marks the request completed. Nothing is written, and it succeeds, for an unknown
// or completed request or a replica that is gone. `Leaving` while unconfirmed; `IdentityConflict`
// when the replica is another one now; `Changed` when its revision, card revisions or open
// publication moved on since the request was recorded.
Result<void> complete_retention(sqlite::Connection& connection, std::string_view id);

// Beside the library file: ".retained", the request's id, "original.json". `Invalid`
// kInvalidRetainedIdentity unless the id is a canonical UUID, so that no other text becomes a
// folder name.
Result<std::filesystem::path> retained_copy_path(const Retention& retention);

// Beside the library file: the publication folder of the request's publication and its
// `previous`; none without a publication. `Invalid` kInvalidRetainedIdentity unless the
// publication id is a canonical UUID.
Result<std::optional<std::filesystem::path>> publication_previous_path(const Retention& retention);

// Removes the retained and previous files that hold nothing of the learner's own (exactly the
// mirror base, or the publication's base), and the folders they leave empty. Files that differ,
// or are held elsewhere, stay with their folders. `Changed` when the request's publication is gone;
// `Invalid` kRetainedFolderReplaced, removing nothing, when ".retained" or its request folder is
// not a real folder.
Result<void> remove_unchanged_mirrors(sqlite::Connection& connection, files::FileSystem& file_system,
                                      const Retention& retention);

// Moves `source` to `destination` without replacing anything there: an occupied destination is
// an error for which `is_already_existing()` holds, and both files stay as they were. The moved
// file keeps its permissions, as a rename keeps the file itself.
files::Result<void> persist_through_temp_path(files::FileSystem& file_system, const std::filesystem::path& source,
                                              const std::filesystem::path& destination);

// How finishing a leave or stop-sharing request on disk ended; the values are the codes the
// outcome is known by.
enum class RetentionCode {
    Confirming = 0,           // not confirmed by the service yet; nothing was done
    Finished = 1,             // this run finished the request
    AlreadyComplete = 2,      // an earlier run had finished it
    OpenElsewhere = 3,        // the library file or the replica's lock is held elsewhere
    PathOccupied = 4,         // a file stands where the library file or the private copy must go
    IdentityUnconfirmed = 5,  // the library root is not the saved folder; the library file was not touched
};

// A run's code and the request as the run last read it.
struct RetentionRun {
    RetentionCode code = RetentionCode::Confirming;
    Retention retention;
};

// Finishes the confirmed request on disk, under the replica's publication lock taken without
// waiting: the library file goes aside to ".retained/<id>/original.json" (or "<random id>.json"
// when that is taken), never replacing anything, the private copy (when kept) is written at the
// library path without replacing and read back, unchanged leftovers are removed and the request
// is completed. A private copy already in place completes the request even when the library root
// is not confirmed; otherwise an unconfirmed root leaves every file untouched. The row is read
// again by the request's id (`Changed` without one). `Invalid` kRetainedFolderReplaced when
// ".retained" or ".retained/<id>" is not a real folder: nothing is moved then.
Result<RetentionRun> finish_retention_files(sqlite::Connection& connection, LibraryFolderAccess access,
                                            const Retention& retention);

// The files kept for a request: every entry of its retained `folder` that is neither a folder nor
// a link, and `previous` when given and present. Refused with kRetainedFolderReplaced when the
// folder or its parent is not a real folder; links are never followed.
files::Result<std::vector<std::filesystem::path>> list_retained_files(
    files::FileSystem& file_system, const std::filesystem::path& folder,
    const std::optional<std::filesystem::path>& previous);

}  // namespace fernwick_core::managed
