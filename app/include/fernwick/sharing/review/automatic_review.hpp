// The automatic file review's pass, run once in each cycle of the review-apply worker, and the
// upkeep of the proofs that completed automatic reviews leave behind.
//
// Thread-safety: any thread; `done` runs once, on the runtime. The account-state lock is taken
// before the `Shared` lock and the watch-list lock alone; none is held across a wait, a blocking
// job or an event.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick/account/sharing_answers.hpp"
#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/sharing/review/review_decks.hpp"
#include "fernwick/sharing/review/review_watch.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/managed/publication.hpp"
#include "fernwick_core/managed/review_packet.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick::sharing::review {

// Removes expired proofs and turns up to four completed automatic reviews (oldest first) into
// proofs, on the pool for blocking work. A failure is only written to standard error; when more
// completed ones wait, the file-review wake is signalled.
void maintain_automatic_proofs(AppHandle& app, std::shared_ptr<SharingService> sharing,
                               std::filesystem::path store, std::function<void()> done);

// One pass: answers whether the pass emitted "sharing-changed", or the error that ended it. With
// nobody signed in the watch list is emptied. Otherwise the watch list follows the account's
// shared files in automatic file sharing, and the due ones are checked in turn after the cursor
// while the pass holds the review-apply permit (taken without waiting; none: no file is checked),
// up to the first whose state changed. A changed file is read twice, 750 ms apart; its eligible
// card additions and edits are reviewed by the service, admitted and queued; anything else makes
// it "needs-review". A file's own failure is recorded in its entry with a back-off.
//
// `wanted`, when given, is asked after every wait: once it answers false the pass stops where it
// stands, gives its permit back and never calls `done`.
//
// `memory`, when given, is what the passes of one owner keep from one pass to the next (see
// AutomaticReviewMemory); without it the pass opens a connection of its own and hashes every file
// with its base.
using AutomaticPassDone = std::function<void(std::expected<bool, CommandError>)>;
struct AutomaticReviewMemory;
void run_automatic_file_review(AppHandle& app, std::shared_ptr<SharingService> sharing, AutomaticPassDone done,
                               std::function<bool()> wanted = {}, std::shared_ptr<AutomaticReviewMemory> memory = {});

// The fingerprint of a watched file: SHA-256 over the file's length as a little-endian 64-bit
// number, the file's bytes, then 1 and the base's bytes, or 0 without a base.
SeenFile::Digest automatic_file_digest(std::string_view file, const std::optional<std::string>& base);

// The account's shared files that the automatic review watches, in the order of `replicas`: of the
// account, with a positive `file_sync` and the role "owner" or "edit" in the stored view, without
// an unfinished leave or stop-sharing request, and with a file-sync token. `pending` tells whether
// a reviewed change set of the deck waits in the queue. Store errors as command errors. Reads through
// `store`, a connection to "sharing.sqlite" that the caller keeps for the pass.
std::expected<std::vector<AutomaticFile>, CommandError> list_watch_candidates(
    fernwick_core::sqlite::Connection& store, const std::vector<fernwick_core::managed::Replica>& replicas,
    const std::string& account, std::uint64_t generation);

// One reading of a watched file: its review source with the base it is compared with (the
// accepted base of the file-sync token when there is one, else the mirror base), and what the
// watch remembers of it.
// What one reading learnt besides its SeenFile, so that the next reading of an unchanged file need
// not hash the base again: the SHA-256 of the file's bytes alone and the store's data version on
// the pass's kept connection `store`, taken before the reading. A later reading through the same
// connection whose data version afterwards is still that one read the same base and revision (no
// other connection committed in between), so with the same file bytes its SeenFile is `seen`.
struct ReadingMemo {
    std::uint64_t store = 0;  // the PassStore the version belongs to
    std::int64_t data_version = 0;
    SeenFile::Digest file_digest{};
    SeenFile seen;
};

// The automatic pass's own connection to "sharing.sqlite", kept from one pass to the next so that
// its data version can tell whether another connection committed in between.
struct PassStore {
    fernwick_core::sqlite::Connection connection;
    std::filesystem::path path;
    std::uint64_t id = 0;  // distinct for every connection opened in this process
};

// What the passes of one owner (the review-apply worker) keep from one pass to the next: the kept
// connection, which one pass at a time takes and gives back when it ends, and the memo of each
// watched file's last first reading. Its mutex is taken last, after the watch list's lock.
struct AutomaticReviewMemory {
    std::mutex mutex;
    std::shared_ptr<PassStore> store;  // none before the first pass and while a pass uses it
    std::map<WatchKey, ReadingMemo, WatchKeyLess> memos;
};

struct WatchedSource {
    fernwick_core::managed::ReviewSource source;
    SeenFile seen;
    ReadingMemo memo;  // of this reading, for the next one
};
// None when the file cannot be read now (held elsewhere); review-expired "Open this file review
// again." when the file-sync token is gone or another, before or after the read; the store's
// errors (a file too large or not a regular file: "io" with the store's text). Reads through the
// pass's connection `store`, whose PassStore id is `store_id` (0: a connection of no PassStore);
// `memo`, the memo of an earlier reading of the file, spares hashing the base when it still holds.
std::expected<std::optional<WatchedSource>, CommandError> read_watched_file(
    fernwick_core::sqlite::Connection& store, fernwick_core::managed::LibraryFolderAccess access,
    const AutomaticFile& file, const std::optional<ReadingMemo>& memo = std::nullopt, std::uint64_t store_id = 0);

// What the service's review allows without a person: the checked review of the eligible card
// additions and edits (none when there are none), whether anything else needs a person, and
// whether a card waits for its live draft.
struct AutomaticCheck {
    std::expected<std::optional<fernwick_core::managed::ReviewPacket>, CommandError> review;
    bool needs_review = false;
    bool live_draft_wait = false;
};
AutomaticCheck check_automatic_answer(account::Wire answer, ReviewDecks decks, std::uint64_t generation,
                                      std::string_view token);

}  // namespace fernwick::sharing::review
