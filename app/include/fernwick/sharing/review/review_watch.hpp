// The memory of the automatic file review: for every shared deck file under automatic review, what
// the applying worker last saw of it, what it does with it now (the state the page shows), and how
// long it waits before looking again; plus the cursor that makes the worker take the files in turn.
//
// The watch follows the worker's list of files once per cycle (`update_watched_reviews`), chooses
// the due files (`collect_review_items`, `seek_review_entry`) and records how each check ended
// (`note_automatic_review_result`, `note_automatic_review_failure`). Nothing of it is written to
// disk: it starts empty with the sharing service.
//
// Thread-safety: the watch lives in `SharingService` behind its own lock, always taken last and
// never held across a wait. The functions on a `ReviewWatch` or its entries expect the caller to
// hold that lock; the two note functions take it themselves.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fernwick/command_error.hpp"
#include "fernwick/runtime.hpp"
#include "fernwick/sync.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick::account {
struct SessionHandle;
}

namespace fernwick {
class AppHandle;
}

namespace fernwick::sharing::review {

// One shared deck file under automatic review, as the applying worker lists it each cycle.
struct AutomaticFile {
    fernwick_core::managed::Replica replica;
    std::string account;          // the signed-in account the list was made for
    std::string remote;           // the replica's shared deck id
    std::filesystem::path path;   // the replica's library file
    std::string token;            // the deck's file-sync token
    std::uint64_t generation = 0;  // the session generation the list was made under
    bool pending = false;         // reviewed changes of the deck await confirmation
};

// A file's place in the watch: its library root and its local deck id. Ordered by the root's
// components (each by its bytes), then by the id's bytes.
struct WatchKey {
    std::filesystem::path root;
    std::string local;
};
struct WatchKeyLess {
    bool operator()(const WatchKey& a, const WatchKey& b) const;
};
WatchKey watch_key(const AutomaticFile& file);

// What the last finished check saw of a file: the fingerprint of the file and its base, and the
// replica's revision.
struct SeenFile {
    using Digest = std::array<std::uint8_t, 32>;
    Digest digest{};
    std::uint64_t revision = 0;
    bool operator==(const SeenFile&) const = default;
};

inline constexpr std::uint64_t kFirstBackoffSeconds = 5;
inline constexpr std::uint64_t kLongestBackoffSeconds = 120;
// The longest wait a service's retry hint can ask for: 31 days.
inline constexpr std::uint64_t kLongestRetryAfterSeconds = 2'678'400;

struct WatchEntry {
    std::optional<SeenFile> last_seen;
    std::string account;
    std::string remote;
    std::filesystem::path path;
    std::string token;
    std::uint64_t generation = 0;
    std::optional<SteadyTime> wait_until;  // none: due now
    std::string state = "watching";        // "watching", "checking", "sharing", "needs-review", "paused", "unavailable"
    std::uint64_t backoff = kFirstBackoffSeconds;
};

struct ReviewWatch {
    // The account-state value the entries were made for; the applying worker empties the watch
    // when it changes.
    std::optional<std::uint64_t> stamp;
    std::optional<WatchKey> cursor;  // the file the worker last started to check
    std::map<WatchKey, WatchEntry, WatchKeyLess> entries;
};

using WatchEntries = std::map<WatchKey, WatchEntry, WatchKeyLess>;

// Whether the entry is the file's: same generation, account, shared deck, token and path (by
// components).
bool matches(const WatchEntry& entry, const AutomaticFile& file);

// Makes the entries follow `files`: an entry whose key left the list, or whose identity differs
// from the file now under its key, is dropped; a file without an entry gets a fresh one
// ("watching", due now, back-off 5). Of two files with one key, the last decides what is kept and
// the first makes the new entry. The cursor is left alone.
void update_watched_reviews(ReviewWatch& watch, const std::vector<AutomaticFile>& files);

// The files due for a check, in list order: not `pending`, with a matching entry whose wait is
// over at `now`.
std::vector<const AutomaticFile*> collect_review_items(const std::vector<AutomaticFile>& files,
                                                       const ReviewWatch& watch, SteadyTime now);

// Where the worker starts in `due`: the first file whose key comes after the cursor (found), the
// start with no cursor (found, 0), else (not found, due.size()).
std::pair<bool, std::size_t> seek_review_entry(const std::vector<const AutomaticFile*>& due,
                                               const std::optional<WatchKey>& cursor);

// The file's entry, to be changed in place; review-expired "Open this file review again." when it
// has none or one of another identity.
std::expected<WatchEntry*, CommandError> find_matching_review(WatchEntries& entries, const AutomaticFile& file);

// The state text that the page shows for a deck's automatic review: the entry's state when the
// entry under the replica's key is the replica's (account, shared deck, path) with this token and
// session generation, else "checking".
std::string automatic_review_state(const WatchEntries& entries, const fernwick_core::managed::Replica& replica,
                                   std::string_view token, std::uint64_t generation);

// A finished check: `last_seen` becomes `seen`, the wait 30 s when `delay` (else none), the
// back-off 5, the state "needs-review" or "watching". io "poisoned lock: another task failed
// inside" for a poisoned watch; the error of find_matching_review when the entry is gone.
std::expected<void, CommandError> note_automatic_review_result(PoisonableMutex<ReviewWatch>& watch,
                                                               const AutomaticFile& file, SeenFile seen,
                                                               bool needs_review, bool delay, SteadyTime now);

// The seconds to wait after a failure with `backoff`: the back-off plus `random_byte` modulo a fifth
// of it plus one, or the error's `retry_after_seconds` (a non-negative integer, at most 31 days)
// when that is longer.
std::uint64_t failure_wait_seconds(std::uint64_t backoff, const CommandError& error, std::uint8_t random_byte);
// One uniformly random byte for the jitter of a back-off.
std::uint8_t random_jitter_byte();

// A failed check: waits the larger of the back-off with up to a fifth of it added at random and
// the error's `retry_after_seconds` (at most 31 days); the back-off doubles up to 120 s; the state
// follows the error's code. Errors as note_automatic_review_result.
std::expected<void, CommandError> note_automatic_review_failure(PoisonableMutex<ReviewWatch>& watch,
                                                                const CommandError& error,
                                                                const AutomaticFile& file, SteadyTime now);
// The same with the random byte given.
std::expected<void, CommandError> note_automatic_review_failure(PoisonableMutex<ReviewWatch>& watch,
                                                                const CommandError& error,
                                                                const AutomaticFile& file, SteadyTime now,
                                                                std::uint8_t random_byte);

// The check the worker runs before it acts on a deck again: first the review context check with
// the file's replica, then, afresh, the deck must still be shared with file sync on, an "edit" or
// "owner" role and the file's file-sync token; otherwise review-expired "Open this file review
// again." (the context check's own errors as it gives them).
std::expected<void, CommandError> load_automatic_review_context(AppHandle& app, const account::SessionHandle& session,
                                                                const AutomaticFile& file);

}  // namespace fernwick::sharing::review
