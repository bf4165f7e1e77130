/*
 * Tracks, for files that are to be reviewed automatically, when each may next be tried and what
 * state to show for it. A list of current files is first reconciled with the watch, then filtered
 * to those due, and a cursor picks where to resume among them. Once a review ends, its result or
 * failure is written back to the entry under the watch's mutex, which sets the next wait. An entry
 * is used only while it still matches the file's account, remote, path, token and generation, so
 * an outcome for a superseded file is rejected as expired.
 */
#include "fernwick/sharing/review/review_watch.hpp"

#include <algorithm>
#include <random>
#include <ranges>

#include "fernwick/account/account.hpp"
#include "fernwick/sharing/edit_role.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/journal_rows.hpp"
#include "fernwick/sharing/review/held_review.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick::sharing::review {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

// Wait after a noted result when the caller asks for a delay; failures use the backoff instead.
constexpr auto kResultDelay = std::chrono::seconds(30);

// Orders by root first and by local only when neither root sorts before the other. Map lookup and
// the cursor search both use this order, so they agree on which keys are equal.
int compare_keys(const WatchKey& a, const WatchKey& b) {
    if (managed::path_less(a.root, b.root)) return -1;
    if (managed::path_less(b.root, a.root)) return 1;
    return a.local.compare(b.local) < 0 ? -1 : (a.local == b.local ? 0 : 1);
}


// Codes not named here give "paused". The state is only a label: a failure sets a wait whichever
// state is chosen.
std::string state_after_failure(std::string_view code) {
    if (code == "invalid-file" || code == "review-selection") return "needs-review";
    if (code == "unauthorized" || code == "access-removed" || code == "permission-denied") return "unavailable";
    return "paused";
}

// The error's `retry_after_seconds` when it is a non-negative integer, at most 31 days; else 0.
std::uint64_t retry_after(const CommandError& error) {
    if (!error.data || !error.data->is_object()) return 0;
    const auto found = error.data->find("retry_after_seconds");
    if (found == error.data->end()) return 0;
    std::uint64_t seconds = 0;
    // Integers may be held as unsigned or signed, so both forms are tested. The sign check comes
    // before the cast because -1 would otherwise turn into a huge number and be capped to the
    // longest wait.
    if (found->is_number_unsigned()) {
        seconds = found->get<std::uint64_t>();
    } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
        seconds = static_cast<std::uint64_t>(found->get<std::int64_t>());
    }
    return std::min(seconds, kLongestRetryAfterSeconds);
}

// A stored view that lets the deck's file be reviewed automatically: the role "edit" or "owner"
// and a positive integer `file_sync`.
bool allows_automatic_review(const json::Value& view) {
    if (!view_allows_editing(view)) return false;
    const auto file_sync = view.find("file_sync");
    if (file_sync == view.end()) return false;
    if (file_sync->is_number_unsigned()) return file_sync->get<std::uint64_t>() > 0;
    return file_sync->is_number_integer() && file_sync->get<std::int64_t>() > 0;
}

}  // namespace

// Jitter is at most a fifth of the backoff, and the larger of that sum and the error's own retry
// time wins. With backoff 60 and byte 200, jitter is 200 % 13 = 5, giving 65 seconds; a retry time
// of 120 would give 120. The + 1 keeps the modulus above zero for backoffs under 5.
std::uint64_t failure_wait_seconds(std::uint64_t backoff, const CommandError& error, std::uint8_t random_byte) {
    const std::uint64_t jitter = random_byte % (backoff / 5 + 1);
    return std::max(backoff + jitter, retry_after(error));
}

std::uint8_t random_jitter_byte() {
    // One generator per thread, so concurrent callers need no lock. The distribution draws int
    // because the standard does not allow it to be instantiated with byte-sized types.
    static thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(generator));
}

bool WatchKeyLess::operator()(const WatchKey& a, const WatchKey& b) const { return compare_keys(a, b) < 0; }

WatchKey watch_key(const AutomaticFile& file) { return WatchKey{file.replica.root, file.replica.local}; }

// Root and local are not compared here: callers have already found the entry by that key.
bool matches(const WatchEntry& entry, const AutomaticFile& file) {
    return entry.generation == file.generation && entry.account == file.account && entry.remote == file.remote &&
           managed::same_path(entry.path, file.path) && entry.token == file.token;
}

void update_watched_reviews(ReviewWatch& watch, const std::vector<AutomaticFile>& files) {
    // The current key of each file; of files with one key, the last in list order.
    std::map<WatchKey, const AutomaticFile*, WatchKeyLess> current;
    for (const auto& file : files) current.insert_or_assign(watch_key(file), &file);

    // A changed file loses its entry along with its wait, backoff and last seen value, so it
    // starts afresh instead of inheriting delays earned by its earlier identity.
    std::erase_if(watch.entries, [&](const auto& item) {
        const auto found = current.find(item.first);
        return found == current.end() || !matches(item.second, *found->second);
    });
    for (const auto& file : files) {
        WatchEntry entry;
        entry.account = file.account;
        entry.remote = file.remote;
        entry.path = file.path;
        entry.token = file.token;
        entry.generation = file.generation;
        // Leaves an existing entry untouched, which lets waits and backoff survive repeated
        // updates with an unchanged list.
        watch.entries.try_emplace(watch_key(file), std::move(entry));
    }
}

// The returned pointers refer into `files`, so that vector must outlive them and not be modified
// meanwhile. List order is kept.
std::vector<const AutomaticFile*> collect_review_items(const std::vector<AutomaticFile>& files,
                                                       const ReviewWatch& watch, SteadyTime now) {
    std::vector<const AutomaticFile*> due;
    for (const auto& file : files) {
        if (file.pending) continue;
        const auto found = watch.entries.find(watch_key(file));
        if (found == watch.entries.end() || !matches(found->second, file)) continue;
        // A wait ending exactly at `now` counts as over.
        if (found->second.wait_until && *found->second.wait_until > now) continue;
        due.push_back(&file);
    }
    return due;
}

// Finds the first due file whose key sorts after the cursor; this is the next key only if the list
// is in key order. For keys A and B, cursor A gives {true, 1} and cursor B gives {false, 2}.
// Without a cursor the answer is {true, 0} even for an empty list, so check the index against the
// size before using it.
std::pair<bool, std::size_t> seek_review_entry(const std::vector<const AutomaticFile*>& due,
                                               const std::optional<WatchKey>& cursor) {
    if (!cursor) return {true, 0};
    for (std::size_t i = 0; i < due.size(); ++i) {
        if (compare_keys(watch_key(*due[i]), *cursor) > 0) return {true, i};
    }
    return {false, due.size()};
}

// The pointer refers into the map itself, so use it only while holding the lock that guards the
// entries.
std::expected<WatchEntry*, CommandError> find_matching_review(WatchEntries& entries, const AutomaticFile& file) {
    const auto found = entries.find(watch_key(file));
    if (found == entries.end() || !matches(found->second, file)) return std::unexpected(review_expired());
    return &found->second;
}

// A missing or outdated entry reads as "checking", so a state recorded for an earlier token or
// generation is not shown for the present one.
std::string automatic_review_state(const WatchEntries& entries, const managed::Replica& replica,
                                   std::string_view token, std::uint64_t generation) {
    const auto found = entries.find(WatchKey{replica.root, replica.local});
    if (found == entries.end()) return "checking";
    const WatchEntry& entry = found->second;
    const bool same = entry.account == replica.account && entry.remote == replica.remote &&
                      managed::same_path(entry.path, replica.path) && entry.token == token &&
                      entry.generation == generation;
    return same ? entry.state : "checking";
}

std::expected<void, CommandError> note_automatic_review_result(PoisonableMutex<ReviewWatch>& watch,
                                                               const AutomaticFile& file, SeenFile seen,
                                                               bool needs_review, bool delay, SteadyTime now) {
    auto guard = watch.lock();
    if (!guard) return std::unexpected(poisoned_task_error());
    // Looked up again under the lock, since the watch may have been updated while the review ran.
    // On a mismatch nothing is written. Otherwise the backoff returns to its first value, even
    // when the result needs review.
    auto entry = find_matching_review((*guard)->entries, file);
    if (!entry) return std::unexpected(std::move(entry.error()));
    (*entry)->last_seen = seen;
    (*entry)->wait_until = delay ? std::optional<SteadyTime>(now + kResultDelay) : std::nullopt;
    (*entry)->backoff = kFirstBackoffSeconds;
    (*entry)->state = needs_review ? "needs-review" : "watching";
    return {};
}

std::expected<void, CommandError> note_automatic_review_failure(PoisonableMutex<ReviewWatch>& watch,
                                                                const CommandError& error,
                                                                const AutomaticFile& file, SteadyTime now) {
    return note_automatic_review_failure(watch, error, file, now, random_jitter_byte());
}

// Takes the random byte as an argument, which makes the wait reproducible for given inputs.
std::expected<void, CommandError> note_automatic_review_failure(PoisonableMutex<ReviewWatch>& watch,
                                                                const CommandError& error,
                                                                const AutomaticFile& file, SteadyTime now,
                                                                std::uint8_t random) {
    auto guard = watch.lock();
    if (!guard) return std::unexpected(poisoned_task_error());
    auto entry = find_matching_review((*guard)->entries, file);
    if (!entry) return std::unexpected(std::move(entry.error()));
    WatchEntry& watched = **entry;
    // The wait uses the backoff as it stood before this failure; doubling comes afterwards for the
    // next one. Starting at 60, two failures in a row wait from 60 and then from 120, before
    // jitter and within the cap. The cap limits the stored backoff, not the wait, which jitter or
    // a retry time can push higher.
    const std::uint64_t wait = failure_wait_seconds(watched.backoff, error, random);
    watched.wait_until = now + std::chrono::seconds(wait);
    watched.backoff = std::min(watched.backoff * 2, kLongestBackoffSeconds);
    watched.state = state_after_failure(error.code);
    return {};
}

// Confirms that the file may still be reviewed, using stored data instead of the caller's copy.
// The replica must exist with a view that allows editing, and the stored token must equal the
// file's; otherwise the review is expired. Read errors are passed on unchanged, so callers can
// tell them from expiry.
std::expected<void, CommandError> load_automatic_review_context(AppHandle& app, const account::SessionHandle& session,
                                                                const AutomaticFile& file) {
    if (auto checked = check_review_context(app, session, file.replica); !checked) return checked;
    return run_guarded_step(app, session, [&](AppContext& context) -> std::expected<void, CommandError> {
        auto replica = read_replica(context, file.replica.local);
        if (!replica) return std::unexpected(std::move(replica.error()));
        if (!*replica || !allows_automatic_review((*replica)->view)) return std::unexpected(review_expired());
        auto token = read_file_sync_token(context, file.replica.local);
        if (!token) return std::unexpected(std::move(token.error()));
        if (!*token || **token != file.token) return std::unexpected(review_expired());
        return {};
    });
}

}  // namespace fernwick::sharing::review
