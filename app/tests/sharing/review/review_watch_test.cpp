// The memory of the automatic file review: how the watch follows the listed files, which files are
// due and in which order, how a finished or failed check moves an entry on, the state the page is
// shown, and the context check the worker runs before acting on a deck again.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "../apply_fixture.hpp"
#include "fernwick/sharing/review/review_watch.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/managed/file_sync.hpp"
#include "fernwick_core/managed/retention.hpp"

namespace fernwick::testing {
namespace {

using namespace std::chrono_literals;
using namespace sharing::review;
namespace managed = fernwick_core::managed;
namespace json = fernwick_core::json;

// Every instant here is derived from this fixed one, so waits are compared by arithmetic and the
// tests do not depend on how fast they run.
const SteadyTime kNow = SteadyTime(std::chrono::hours(100));

// The account, remote and path stand twice, in the replica and beside it, and start out equal.
// Tests change one copy alone to see which of them a function compares. Two calls with the same
// arguments give files the watch takes for the same one, and another token or generation makes it
// a different one.
AutomaticFile file(std::string local, std::string token = "token-1", std::uint64_t generation = 1) {
    AutomaticFile made;
    made.replica.account = "u1";
    made.replica.remote = "remote-" + local;
    made.replica.local = local;
    made.replica.root = "/lib";
    made.replica.path = "/lib/" + local + ".json";
    made.account = made.replica.account;
    made.remote = made.replica.remote;
    made.path = made.replica.path;
    made.token = std::move(token);
    made.generation = generation;
    return made;
}

// Keeps the order of the list, so comparing the result checks the order as well as the membership.
std::vector<std::string> locals(const std::vector<const AutomaticFile*>& due) {
    std::vector<std::string> out;
    for (const auto* item : due) out.push_back(item->replica.local);
    return out;
}

// The order in which the worker takes the due files: from the index found, wrapping around.
std::vector<std::string> turn_order(const std::vector<const AutomaticFile*>& due, const std::optional<WatchKey>& cursor) {
    // The search gives a flag and an index. When no due file sorts after the cursor the flag is
    // false and the index may lie past the end, such as 2 for two files, so the turn then starts
    // at 0.
    auto [found, index] = seek_review_entry(due, cursor);
    const std::size_t first = found ? index : 0;
    std::vector<std::string> out;
    // The remainder wraps the turn: with three files and a start of 2, the indices are 2, 0 and 1.
    // An empty list never enters the loop, so there is no division by zero.
    for (std::size_t i = 0; i < due.size(); ++i) out.push_back(due[(first + i) % due.size()]->replica.local);
    return out;
}

// The entry must hold a wait, since the optional is read without a check. The cast cuts off
// fractions of a second, so the tests compare whole seconds.
std::int64_t waited_seconds(const WatchEntry& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(*entry.wait_until - kNow).count();
}

// The entries are kept in key order, so with both files listed the first entry is that of "a" and
// the last that of "b".
TEST(ReviewWatch, FollowsTheListedFiles) {
    ReviewWatch watch;
    const std::vector<AutomaticFile> files = {file("a"), file("b")};
    update_watched_reviews(watch, files);
    ASSERT_EQ(watch.entries.size(), 2u);
    const WatchEntry& fresh = watch.entries.begin()->second;
    // These are the starting values of an entry. With no wait set, a newly listed file is due at
    // once, as the last check of this part shows.
    EXPECT_EQ(fresh.state, "watching");
    EXPECT_EQ(fresh.backoff, 5u);
    EXPECT_FALSE(fresh.wait_until);
    EXPECT_FALSE(fresh.last_seen);
    EXPECT_EQ(locals(collect_review_items(files, watch, kNow)), (std::vector<std::string>{"a", "b"}));

    // An entry keeps what it learned while its file stays the same; a new token makes it fresh,
    // and a file that left the list loses its entry. The cursor stays.
    auto& kept = watch.entries.begin()->second;
    // None of these values is a starting value, so an entry that was kept can be told from one
    // that was made anew: a backoff of 40 would read 5 again.
    kept.state = "paused";
    kept.backoff = 40;
    kept.last_seen = SeenFile{{1}, 3};
    // The entry of "b" gets a changed state too, so its return to "watching" below shows a renewed
    // entry and not one that was never touched.
    watch.entries.rbegin()->second.state = "needs-review";
    watch.cursor = watch_key(files[1]);
    // File "a" comes back with the same fields and keeps its entry. File "b" differs in its token
    // alone, which is enough to lose what its entry had learned.
    update_watched_reviews(watch, {file("a"), file("b", "token-2")});
    EXPECT_EQ(watch.entries.begin()->second.state, "paused");
    EXPECT_EQ(watch.entries.begin()->second.backoff, 40u);
    const WatchEntry& renewed = watch.entries.rbegin()->second;
    EXPECT_EQ(renewed.state, "watching");
    EXPECT_EQ(renewed.token, "token-2");
    EXPECT_EQ(renewed.backoff, 5u);
    EXPECT_FALSE(renewed.last_seen);
    // With "a" gone from the list, the first entry is now that of "b". The cursor was set on "b"
    // and is still present.
    update_watched_reviews(watch, {file("b", "token-2")});
    ASSERT_EQ(watch.entries.size(), 1u);
    EXPECT_EQ(watch.entries.begin()->first.local, "b");
    EXPECT_TRUE(watch.cursor);

    // Another session's list replaces the entry.
    update_watched_reviews(watch, {file("b", "token-2", 2)});
    // Path and token are unchanged here, so the step from generation 1 to 2 is what replaces the
    // entry.
    EXPECT_EQ(watch.entries.begin()->second.generation, 2u);
}

TEST(ReviewWatch, DueFilesAreTakenInTurn) {
    ReviewWatch watch;
    std::vector<AutomaticFile> files = {file("a"), file("b"), file("c")};
    // File "c" is listed and so gets an entry like the others, but while it is pending the due
    // list leaves it out. The expected lists below therefore name only "a" and "b".
    files[2].pending = true;
    update_watched_reviews(watch, files);
    const auto due = collect_review_items(files, watch, kNow);
    ASSERT_EQ(locals(due), (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(turn_order(due, std::nullopt), (std::vector<std::string>{"a", "b"}));
    // The cursor names the file taken last, so the turn starts at the one after it: the cursor on
    // "a" gives index 1, hence "b" and then "a".
    EXPECT_EQ(turn_order(due, watch_key(files[0])), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(turn_order(due, watch_key(files[1])), (std::vector<std::string>{"a", "b"}));
    // Nothing sorts after "b", so the raw answer is "not found" with the size of the list as its
    // index. That index must not be used to read the list, and turn_order replaces it with 0.
    EXPECT_EQ(seek_review_entry(due, watch_key(files[1])), std::pair(false, std::size_t{2}));
    // The cursor need not name a file that is due. It is a place in the sort order, and since "z"
    // lies behind both files the turn wraps to the start.
    EXPECT_EQ(turn_order(due, WatchKey{"/lib", "z"}), (std::vector<std::string>{"a", "b"}));
    // Roots compare before ids.
    EXPECT_EQ(turn_order(due, WatchKey{"/aaa", "z"}), (std::vector<std::string>{"a", "b"}));
    // The root "/lib/x" sorts after "/lib", so both files lie before the cursor in spite of its
    // low id, and the turn wraps. With "/aaa" both lie after it and the turn starts at index 0.
    // The list comes out the same by two different ways.
    EXPECT_EQ(turn_order(due, WatchKey{"/lib/x", "0"}), (std::vector<std::string>{"a", "b"}));

    // Three due files with the cursor at the middle one: the one after it, then round again.
    std::vector<AutomaticFile> three = {file("a"), file("b"), file("c")};
    ReviewWatch all;
    update_watched_reviews(all, three);
    const auto all_due = collect_review_items(three, all, kNow);
    // The cursor on "b" gives index 2, and the turn runs through the indices 2, 0 and 1.
    EXPECT_EQ(turn_order(all_due, watch_key(three[1])), (std::vector<std::string>{"c", "a", "b"}));

    // A wait keeps a file back until its instant; a pending file is never due.
    watch.entries.begin()->second.wait_until = kNow + 1s;
    // The entry of "c" has no wait, so its pending mark is the one thing that keeps it out of the
    // next two lists.
    watch.entries.rbegin()->second.wait_until = std::nullopt;
    EXPECT_EQ(locals(collect_review_items(files, watch, kNow)), (std::vector<std::string>{"b"}));
    // The instant itself counts as due: at exactly one second later "a" is back, with no further
    // tick needed.
    EXPECT_EQ(locals(collect_review_items(files, watch, kNow + 1s)), (std::vector<std::string>{"a", "b"}));

    // A file without a matching entry is not due.
    std::vector<AutomaticFile> moved = files;
    // The path beside the replica is changed and the one inside it is left alone. The entry of "a"
    // no longer matches, and its wait is over at this instant, so the mismatch alone keeps it
    // back.
    moved[0].path = "/lib/elsewhere.json";
    EXPECT_EQ(locals(collect_review_items(moved, watch, kNow + 1s)), (std::vector<std::string>{"b"}));
}

TEST(ReviewWatch, FailuresBackOffAndResultsSettle) {
    PoisonableMutex<ReviewWatch> watch;
    const AutomaticFile a = file("a");
    update_watched_reviews(**watch.lock(), {a});
    // Returns a copy made under the lock and lets the lock go again at once. Each call therefore
    // sees the latest entry, and no guard is held while the functions under test take the lock
    // themselves.
    auto entry = [&]() { return (*watch.lock())->entries.begin()->second; };

    const CommandError offline("offline", "No connection.");
    // A wait is the current backoff plus an extra of at most a fifth of it: 5 to 6, 10 to 12, 20
    // to 24 seconds. The extra is not fixed in these calls, so a range is checked.
    const std::vector<std::pair<std::int64_t, std::int64_t>> waits = {{5, 6}, {10, 12}, {20, 24}};
    for (const auto& [least, most] : waits) {
        ASSERT_TRUE(note_automatic_review_failure(watch, offline, a, kNow));
        EXPECT_GE(waited_seconds(entry()), least);
        EXPECT_LE(waited_seconds(entry()), most);
    }
    EXPECT_EQ(entry().state, "paused");
    // The backoff doubles after it has been used. Waits of 5, 10 and 20 leave 40 in store for the
    // next failure.
    EXPECT_EQ(entry().backoff, 40u);
    // The three failures start from 40, 80 and 120, because doubling 80 to 160 is held at 120. The
    // last argument fixes the extra, which would otherwise vary.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(note_automatic_review_failure(watch, offline, a, kNow, 255));
    EXPECT_EQ(entry().backoff, 120u);
    // The extra is the given number modulo a fifth of the backoff plus one. With 120 that is 255
    // modulo 25, which is 5, so the wait is 125 seconds.
    EXPECT_EQ(waited_seconds(entry()), 120 + 255 % 25);

    // A finished check puts the backoff back from 120 to 5 and stores what was seen of the file.
    // With both flags set it also asks for a review and waits 30 seconds.
    ASSERT_TRUE(note_automatic_review_result(watch, a, SeenFile{{7}, 9}, true, true, kNow));
    EXPECT_EQ(entry().state, "needs-review");
    EXPECT_EQ(entry().backoff, 5u);
    EXPECT_EQ(waited_seconds(entry()), 30);
    EXPECT_EQ(entry().last_seen, (SeenFile{{7}, 9}));
    ASSERT_TRUE(note_automatic_review_result(watch, a, SeenFile{{8}, 9}, false, false, kNow));
    EXPECT_EQ(entry().state, "watching");
    // The wait of 30 seconds from the result before is cleared, not left to run out, so the file
    // is due again at once.
    EXPECT_FALSE(entry().wait_until);

    // The bounds are in seconds. They are equal where the wait must be exact, and 5 and 6 where
    // the ordinary backoff with its extra applies.
    struct Case {
        std::string code;
        std::optional<json::Value> data;
        std::string state;
        std::int64_t least;
        std::int64_t most;
    };
    // A retry time from the service counts only if it is a whole number and longer than the
    // backoff: 300 is taken, while 1, -7, 300.5 and the text "300" fall back to 5 or 6 seconds.
    // Times above 2,678,400 seconds, which is 31 days, are cut to that. The other rows show how
    // the error code alone picks the state.
    const std::vector<Case> cases = {
        {"rate-limited", json::Value{{"retry_after_seconds", 3'000'000}}, "paused", 2'678'400, 2'678'400},
        {"rate-limited", json::Value{{"retry_after_seconds", 1}}, "paused", 5, 6},
        {"rate-limited", json::Value{{"retry_after_seconds", -7}}, "paused", 5, 6},
        {"rate-limited", json::Value{{"retry_after_seconds", 300}}, "paused", 300, 300},
        {"rate-limited", json::Value{{"retry_after_seconds", 5'000'000}}, "paused", 2'678'400, 2'678'400},
        {"rate-limited", json::Value{{"retry_after_seconds", 300.5}}, "paused", 5, 6},
        {"rate-limited", json::Value{{"retry_after_seconds", "300"}}, "paused", 5, 6},
        {"rate-limited", json::Value{{"other", 300}}, "paused", 5, 6},
        {"invalid-file", std::nullopt, "needs-review", 5, 6},
        {"review-selection", std::nullopt, "needs-review", 5, 6},
        {"unauthorized", std::nullopt, "unavailable", 5, 6},
        {"access-removed", std::nullopt, "unavailable", 5, 6},
        {"permission-denied", std::nullopt, "unavailable", 5, 6},
        {"server", std::nullopt, "paused", 5, 6},
    };
    for (const auto& c : cases) {
        // A clean result sets the backoff to 5 and clears the wait before each case. Without it
        // the failures would add up and the second case would already wait 10 seconds.
        ASSERT_TRUE(note_automatic_review_result(watch, a, SeenFile{}, false, false, kNow));
        CommandError failure(c.code, "Refused.");
        failure.data = c.data;
        ASSERT_TRUE(note_automatic_review_failure(watch, failure, a, kNow));
        EXPECT_EQ(entry().state, c.state) << c.code;
        EXPECT_GE(waited_seconds(entry()), c.least) << c.code;
        EXPECT_LE(waited_seconds(entry()), c.most) << c.code;
        // The backoff doubles from 5 to 10 even where the retry time of the service decided the
        // wait.
        EXPECT_EQ(entry().backoff, 10u) << c.code;
    }

    // A file without its entry changes nothing.
    const WatchEntry before = entry();
    // The file has the same name but another token, so it no longer matches the entry. The failure
    // is reported as expired, and the backoff of the present entry does not rise.
    const auto stale = note_automatic_review_failure(watch, offline, file("a", "token-2"), kNow);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "review-expired");
    EXPECT_EQ(entry().backoff, before.backoff);
    // A result follows the same rule as a failure: "b" was never listed, so there is no entry to
    // write to.
    EXPECT_FALSE(note_automatic_review_result(watch, file("b"), SeenFile{}, false, false, kNow));

    // Leaving the block by an exception while the guard is held poisons the mutex for good. This
    // has to come last, because entry() could not read the watch any more.
    try {
        auto guard = watch.lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    const auto poisoned = note_automatic_review_failure(watch, offline, a, kNow);
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error().message, "poisoned lock: another task failed inside");
}

TEST(ReviewWatch, StateShownForADeck) {
    ReviewWatch watch;
    const AutomaticFile a = file("a");
    update_watched_reviews(watch, {a});
    // The stored state differs from "checking", the answer given when no entry matches, so the two
    // outcomes cannot be mixed up below.
    watch.entries.begin()->second.state = "sharing";
    managed::Replica replica = a.replica;
    EXPECT_EQ(automatic_review_state(watch.entries, replica, "token-1", 1), "sharing");
    // From here each call changes one thing: the generation, the token, the path, and then the
    // whole file. Any one of them is enough to hide the stored state.
    EXPECT_EQ(automatic_review_state(watch.entries, replica, "token-1", 2), "checking");
    EXPECT_EQ(automatic_review_state(watch.entries, replica, "token-2", 1), "checking");
    replica.path = "/lib/moved.json";
    EXPECT_EQ(automatic_review_state(watch.entries, replica, "token-1", 1), "checking");
    EXPECT_EQ(automatic_review_state(watch.entries, file("b").replica, "token-1", 1), "checking");
}

class AutomaticReviewContextTest : public apply_test::ApplyTest {
protected:
    // The deck starts with the edit role and with file sync on, both in the stored metadata and
    // through the switch that hands out the token. A failed ASSERT inside the lambda leaves the
    // lambda only, not the constructor.
    AutomaticReviewContextTest() {
        set_view(json::Value{{"role", "edit"}, {"file_sync", 1}});
        with_open_context([&](AppContext& context) {
            auto token = managed::switch_file_sync_on(context.sharing_store, replica_, std::nullopt);
            ASSERT_TRUE(token) << token.error().render();
            token_ = *token;
        });
    }
    void set_view(json::Value view) {
        with_open_context([&](AppContext& context) {
            ASSERT_TRUE(sharing::save_replica_metadata(context, replica_, view));
        });
        // The copy in memory follows the stored one, so that listed() describes the deck as the
        // store has it. The move has to come after the lambda, which reads the view by reference.
        replica_.view = std::move(view);
    }
    // Built from the fixture's present state at each call. A file taken after a new view or a new
    // sign-in carries the new values, and one kept from before still carries the old ones.
    AutomaticFile listed() {
        AutomaticFile made;
        made.replica = replica_;
        made.account = replica_.account;
        made.remote = replica_.remote;
        made.path = replica_.path;
        made.token = token_;
        made.generation = session().generation;
        return made;
    }
    // Checks under the current session unless an earlier one is given. The result is a single
    // text, so a success and each failure can be compared in the same way.
    std::string check(const AutomaticFile& made, std::optional<account::SessionHandle> as = std::nullopt) {
        auto checked = load_automatic_review_context(app_, as ? *as : session(), made);
        return checked ? "ok" : std::string(checked.error().code) + ": " + checked.error().message;
    }

    std::string token_;
};

TEST_F(AutomaticReviewContextTest, TheDeckMustStillBeReviewedAutomatically) {
    EXPECT_EQ(check(listed()), "ok");
    AutomaticFile other_token = listed();
    other_token.token = "0b9a2c4e-1f3d-4e5a-8b6c-000000000000";
    EXPECT_EQ(check(other_token), kExpired);

    // One condition is broken at a time: first file sync with the edit role kept, then the role
    // with file sync back on. The owner role passes like the edit role.
    set_view(json::Value{{"role", "edit"}, {"file_sync", 0}});
    EXPECT_EQ(check(listed()), kExpired);
    set_view(json::Value{{"role", "study"}, {"file_sync", 1}});
    EXPECT_EQ(check(listed()), kExpired);
    set_view(json::Value{{"role", "owner"}, {"file_sync", 1}});
    EXPECT_EQ(check(listed()), "ok");

    AutomaticFile moved = listed();
    // Only the path inside the replica moves; the listed path beside it still has the old value.
    moved.replica.path = root_ / "moved.json";
    EXPECT_EQ(check(moved), kExpired);
    AutomaticFile missing = listed();
    // A deck unknown to the store is told apart from one whose review has expired, and has its own
    // error.
    missing.replica.local = "deck-9";
    EXPECT_EQ(check(missing), "not-found: This deck is not shared.");

    // File and session are both taken before the sign-out, so they agree with each other. The
    // check still fails, because it also compares them with the sign-in that is current now.
    const AutomaticFile before = listed();
    const auto earlier = session();
    set_signed_in(false);
    set_signed_in(true);
    EXPECT_EQ(check(before, earlier), "cancelled: The signed-in account changed.");

    // Comes last, since the request stays in the store. The file is listed anew under the current
    // session, so the pending stop is the only reason left for a refusal.
    with_open_context([&](AppContext& context) {
        ASSERT_TRUE(managed::begin_retention(context.sharing_store, replica_, managed::RetentionAction::Stop, false, 0));
    });
    EXPECT_EQ(check(listed()), "leaving-deck: this shared deck is finishing a leave or stop-sharing request");
}

}  // namespace
}  // namespace fernwick::testing
