// Publications: writing a replica's confirmed shared content into its library file (the
// mirror) without ever overwriting what the learner wrote there. A `publication` row holds the
// bytes being written, the bytes expected in the file before the write and the replica revision
// they belong to; beside the file, the publication folder ".fwk-<id>" keeps `previous`, the
// file's content from before the write. The row lives until the write is confirmed and the
// leftovers are gone, so a publication interrupted by a crash resumes from it.
//
// Also here: the mirror check, which compares the library file with the projection and with the
// bytes last written (the mirror base), and the reading of a file review's source.
//
// Thread-safety: as store.hpp. Every function runs on the caller's thread and connection; the
// publication lock of replica_files.hpp serialises the jobs that move one replica's files.
// `find_current_shared_files` keeps what it found for its next call in one slot of the process,
// under a lock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fernwick_core/managed/library_root.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/replica_files.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed {

inline constexpr std::string_view kNoConfirmedContent = "the shared deck has no confirmed content yet";
inline constexpr std::string_view kReviewSourceNotFile = "the review source is not a file";
inline constexpr std::string_view kReviewSourceTooLarge = "the review source exceeds the deck size limit";
inline constexpr std::string_view kPublicationFolderReplaced = "the file publication directory was replaced";
// A stored publication id that is not a canonical UUID never becomes part of a path.
inline constexpr std::string_view kInvalidPublicationIdentity = "invalid file publication identity";

inline constexpr std::string_view kPublicationFolderPrefix = ".fwk-";
inline constexpr char kPreviousFileName[] = "previous";

struct Publication {
    std::string id;  // a random UUID, hyphenated lower-case; names the publication folder
    std::uint64_t revision = 0;
    std::string bytes;                // what is being written into the library file
    std::optional<std::string> base;  // what the file was expected to hold before
    bool observed = false;            // the file was seen holding `bytes` and the replica updated

    bool operator==(const Publication&) const = default;
};

// What a file review reads: the replica as stored, the source file, its bytes and the base they
// are compared with (the mirror base, or a stalled publication's base when its `previous` is the
// source).
struct ReviewSource {
    Replica replica;
    std::filesystem::path source;
    std::string bytes;
    std::optional<std::string> base;
};

// The publication folder beside `library_file`: its folder, then ".fwk-" and the id. `Invalid`
// kInvalidPublicationIdentity unless the id is a canonical UUID.
Result<std::filesystem::path> publication_folder(const std::filesystem::path& library_file, std::string_view id);

// The state of the replica's library file (see MirrorStatus). `Changed` without a replica.
Result<MirrorStatus> check_shared_mirror(sqlite::Connection& connection, LibraryFolderAccess access,
                                         const std::filesystem::path& root, std::string_view local);

// The replicas of `root` whose library file needs no work: a confirmed library root, a projection
// equal to the mirror base, no publication, no unfinished leave or stop-sharing request, and a
// library file that holds the projection's bytes. For these `update_shared_file` writes nothing
// and the mirror check answers `Current`. One ordered scan reads each row once, where a lookup
// by key in this table copies every row it compares along the way, blobs included. A replica
// whose file cannot be read is left out, for the full check to report.
// While nothing has been committed to the store since the last such check of the same store and
// folder, the decks it found are found again without reading the store or their files: each file
// is opened and must still have the stamp (device, inode, size, modification and change times) it
// had when its bytes were compared. A stamp no older than two seconds before `now` vouches for
// nothing, and a check that found such a file reads everything again the next time.
Result<std::set<std::string>> find_current_shared_files(
    sqlite::Connection& connection, LibraryFolderAccess access, const std::filesystem::path& root,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The replica's mirror base; none without a row or without a base.
Result<std::optional<std::string>> read_replica_mirror_base(sqlite::Connection& connection,
                                                            const std::filesystem::path& root, std::string_view local);

Result<std::optional<Publication>> read_publication(sqlite::Connection& connection, const std::filesystem::path& root,
                                                    std::string_view local);

// Starts a publication of the replica's projection at the replica revision `revision` the caller
// read. `Leaving` while a leave or stop-sharing request is unfinished; `Changed` when the replica
// is gone or at another revision; `PublicationPending` when one exists; `Invalid`
// kNoConfirmedContent or kInvalidProjection, or `IdentityConflict`, for a projection that is not
// a deck of this replica.
Result<Publication> insert_publication(sqlite::Connection& connection, const std::filesystem::path& root,
                                       std::string_view local, std::uint64_t revision);

// Records that the library file holds `bytes`, the publication's own: they become the replica's
// mirror base (and its hash their FNV-1a hash) and the row is marked observed. `Changed` when
// the replica, the publication or its bytes are other. Confirming twice repeats the same writes.
Result<void> confirm_publication(sqlite::Connection& connection, const std::filesystem::path& root,
                                 std::string_view local, std::string_view id, std::string_view bytes);

// Deletes a confirmed publication row; `Changed` for another id or an unconfirmed row.
Result<void> delete_publication(sqlite::Connection& connection, const std::filesystem::path& root,
                                std::string_view local, std::string_view id);

// Reads the source of a file review of `replica` (the caller's view of it): the library file,
// or with `publication_id` the `previous` of that stalled publication. None when the replica's
// lock is held elsewhere or the source is open elsewhere. `RootAmbiguous` when the library root
// is not confirmed (before and after the read); `IdentityConflict` when the stored replica's
// account, shared deck or path differ from the caller's; `Invalid` kReviewSourceNotFile or
// kReviewSourceTooLarge.
Result<std::optional<ReviewSource>> read_review_source(sqlite::Connection& connection, LibraryFolderAccess access,
                                                       const Replica& replica,
                                                       std::optional<std::string_view> publication_id);

// The file work of one shared deck without an unfinished leave or stop-sharing request: brings
// the library file up to the replica's projection through a publication, under the replica's lock,
// and gives the file's state afterwards. It stops without error, writing nothing, when there is no
// projection (`Updating`), the library root is not confirmed (`IdentityUnconfirmed`) or the lock
// or a file is held elsewhere (`OpenElsewhere`); `Differs` when the learner's content is (or was
// put back) at the library path; `Cleanup` when leftovers could not go yet; otherwise the mirror
// check's answer. `Leaving` when a request is recorded before or while the lock is taken. The
// file is moved aside into the publication folder, the new bytes go through a dot-named temporary
// file forced to disk and are moved into place without replacing anything, and the row, confirmed
// once the file is read back, is deleted only after the leftovers are gone. A library file or
// `previous` that is not a regular file or exceeds the deck size limit fails the run unmoved.
Result<MirrorStatus> update_shared_file(sqlite::Connection& connection, LibraryFolderAccess access,
                                        const std::filesystem::path& root, std::string_view local);

}  // namespace fernwick_core::managed
