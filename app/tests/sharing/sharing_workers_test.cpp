// The change feed and the shared-deck sync worker, running on the runtime with a manual clock
// against the loopback double of the service, signed in as "u1" (Ann). The double records every
// request; its change feed holds a waiting request until the test sets the next answer.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <thread>

#include "../command_fixture.hpp"
#include "fernwick/account/account.hpp"
#include "fernwick/account/stored_session.hpp"
#include "fernwick/sharing/change_feed.hpp"
#include "fernwick/sharing/sync_worker.hpp"
#include "fernwick/sharing_service.hpp"
#include "service_double.hpp"

namespace fernwick::testing {
namespace {

using namespace std::chrono_literals;
namespace json = fernwick_core::json;

constexpr std::string_view kChanges = "/api/v1/sharing/changes";
constexpr std::string_view kDeckList = "/api/v1/sharing";
constexpr std::string_view kNotValid = "The account change feed is not valid.";
constexpr std::string_view kOffline = "The sharing response was interrupted.";
const std::string kToken = "tok_0123456789abcdef";
const std::string kOtherToken = "tok_fedcba9876543210";

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

class SharingWorkersTest : public CommandTest {
protected:
    SharingWorkersTest() {
        open();
        double_.add_account({"u1", "ann@example.com", "Ann"});
        double_.add_account({"u2", "bo@example.com", "Bo"});
        double_.add_session(kToken, "u1");
        double_.add_session(kOtherToken, "u2");
        store_->put("dev.fernwick/account/127.0.0.1",
                    account::stored_session_text({kToken, {"u1", "ann@example.com", "Ann"}}));
        register_online(app_, OnlineSetup{"dev.fernwick", double_.url(), store_});
        account_ = app_.states().get<Online>()->service;
        EXPECT_TRUE(wait_until([&] { return account_->lock()->state.kind == account::AccountState::Kind::signed_in; }));
        service_ = *sharing_service(app_);
        with_open_context([&](AppContext& context) { root_ = context.library.root; });
        first_request_ = double_.requests().size();
        // The sign-in's "account-changed" woke the feed before it ran; the tests start from rest.
        app_.runtime().wait_idle();
        service_->feed_wake.async_wait(app_.runtime(), 0s, [](bool) {});
        app_.runtime().wait_idle();
    }
    ~SharingWorkersTest() override {
        double_.release();
        app_.runtime().wait_idle();
        EXPECT_TRUE(app_.reported().empty());  // the workers report nothing on standard error
    }

    void start_feed() { sharing::run_change_feed_worker(app_, service_); }
    void start_sync() { sharing::run_sharing_sync_worker(app_, service_); }

    // Waits in real time, at most 10 s, for what the runtime and the double do on their own.
    bool wait_until(const std::function<bool()>& done) {
        for (int i = 0; i < 2000; ++i) {
            app_.runtime().wait_idle();
            if (done()) return true;
            double_.wait_for_requests(double_.requests().size() + 1, 5ms);
        }
        return false;
    }
    std::vector<RecordedRequest> sent(std::string_view path) const {
        std::vector<RecordedRequest> found;
        const auto all = double_.requests();
        for (std::size_t i = first_request_; i < all.size(); ++i) {
            if (path_of(all[i].target) == path) found.push_back(all[i]);
        }
        return found;
    }
    std::vector<std::string> feed_targets() const {
        std::vector<std::string> targets;
        for (const auto& request : sent(kChanges)) targets.push_back(request.target.substr(kChanges.size()));
        return targets;
    }
    // Waits until the feed has sent `count` requests, the last of which is then held or answered.
    bool wait_for_feed(std::size_t count) {
        return wait_until([&] { return feed_targets().size() >= count; });
    }
    // Waits until `count` passes have sent their request and, unless `in_flight`, the last has
    // ended (its permit is back), so that a retry's delay starts before the clock moves.
    bool wait_for_passes(std::size_t count, bool in_flight = false) {
        return wait_until([&] {
            return sent(kDeckList).size() >= count && (in_flight || service_->sharing_semaphore.available() == 1);
        });
    }
    std::size_t passes() const { return sent(kDeckList).size(); }

    // Lets what runs finish (a retry's timer is set by the task that shows the problem) before
    // moving the clock.
    void advance(Duration by) {
        app_.runtime().wait_idle();
        clock_.advance(by);
        app_.runtime().wait_idle();
    }

    ConnectionProblems problems() { return **service_->connection_problems.lock(); }
    std::optional<std::string> feed_problem() { return problems().feed; }
    std::optional<std::string> sync_problem() { return problems().sync; }

    std::vector<Event> events(std::string_view name) const {
        std::vector<Event> found;
        for (const auto& event : app_.events()) {
            if (event.name == name) found.push_back(event);
        }
        return found;
    }

    void answer_deck_list(ScriptedAnswer answer) { double_.script(std::string(kDeckList), std::move(answer)); }
    void deck_list_ok(ScriptedAnswer::Stall stall = ScriptedAnswer::Stall::none) {
        ScriptedAnswer answer;
        answer.body = R"({"decks":[]})";
        answer.stall = stall;
        answer_deck_list(answer);
    }
    // An "offline" failure: the answer breaks off. (A bare close would be retried by the client on
    // a fresh connection, counting twice.)
    void deck_list_offline() {
        ScriptedAnswer answer;
        answer.body = R"({"decks":[]})";
        answer.cut_after = 3;
        answer_deck_list(answer);
    }

    std::uint64_t generation() { return account_->lock()->generation; }
    // Replaces the signed-in session as a sign-in or sign-out would, announcing it with
    // "account-changed" when `announce` is set.
    void switch_session(std::optional<account::SavedSession> next, bool announce = true) {
        auto data = account_->lock();
        data->session = next;
        data->state = next ? account::AccountState::with_account(account::AccountState::Kind::signed_in, next->account)
                           : account::AccountState::of(account::AccountState::Kind::signed_out);
        account_->advance_generation(*data);
        if (announce) account_->state_changed(*data);
    }
    // Stores a context for the current session and folder, as the change feed does.
    void store(std::uint64_t deck_revision) {
        service_->sync_context.send(SyncContext{root_, generation(), deck_revision});
    }
    // Starts the sync worker and the change feed, whose first answer stores a context with deck
    // revision `revision`; the feed then holds a long poll.
    void start_workers(std::uint64_t revision) {
        feed_answers(revision);
        start_sync();
        start_feed();
    }
    // The feed's next answer (the held poll's, when one is held).
    void feed_answers(std::uint64_t revision) {
        double_.set_changes("u1", fmt::format(R"({{"revision":{}}})", revision));
    }
    static account::SavedSession bo() { return {kOtherToken, {"u2", "bo@example.com", "Bo"}}; }

    // The tests decide when a held poll is answered: the double never answers one of its own accord.
    ServiceDouble double_{ServiceDouble::Options{.feed_wait = std::chrono::hours(1)}};
    std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
    std::shared_ptr<account::AccountService> account_;
    std::shared_ptr<SharingService> service_;
    std::filesystem::path root_;
    std::size_t first_request_ = 0;
};

// --- The change feed -------------------------------------------------------------------------

TEST_F(SharingWorkersTest, TheFeedFirstAsksFromTheStartWithTheSessionsHeaders) {
    start_feed();
    ASSERT_TRUE(wait_for_feed(1));
    const auto first = sent(kChanges).front();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.target, "/api/v1/sharing/changes?after=-1");
    EXPECT_EQ(first.header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(first.header("x-fwk-deck-format"), "3");
    EXPECT_FALSE(first.header("x-request-id")) << "the sharing client sends no request id of its own";
    EXPECT_TRUE(first.body.empty());
}

TEST_F(SharingWorkersTest, ARevisionWithoutProfileStoresAContextAndLongPollsAfterIt) {
    double_.set_changes("u1", R"({"revision":7})");
    start_feed();
    ASSERT_TRUE(wait_for_feed(2));
    EXPECT_EQ(feed_targets(), (std::vector<std::string>{"?after=-1", "?after=7&wait=1"}));
    EXPECT_EQ(service_->sync_context.get(), (SyncContext{root_, generation(), 7}));
    EXPECT_EQ(service_->sync_context.version(), 1u);
    EXPECT_TRUE(events("profile-changed").empty());
    EXPECT_EQ(feed_problem(), std::nullopt);
}

TEST_F(SharingWorkersTest, AMovedPeopleRevisionIsReportedWithoutANewContextAndEqualAnswersOnce) {
    double_.set_changes("u1", R"({"revision":10,"profile":3,"people":0})");
    start_feed();
    ASSERT_TRUE(wait_for_feed(2));
    double_.set_changes("u1", R"({"revision":12,"profile":3,"people":2})");
    ASSERT_TRUE(wait_for_feed(3));
    double_.set_changes("u1", R"({"revision":12,"profile":3,"people":2})");
    ASSERT_TRUE(wait_for_feed(4));

    EXPECT_EQ(feed_targets(), (std::vector<std::string>{"?after=-1", "?after=10&wait=1", "?after=12&wait=1",
                                                        "?after=12&wait=1"}));
    EXPECT_EQ(events("profile-changed"),
              (std::vector<Event>{{"profile-changed", R"({"account":"u1","people":0,"profile":3})"},
                                  {"profile-changed", R"({"account":"u1","people":2,"profile":3})"}}));
    // The deck revision is 10 in every answer: one context.
    EXPECT_EQ(service_->sync_context.version(), 1u);
    EXPECT_EQ(service_->sync_context.get(), (SyncContext{root_, generation(), 10}));
}

TEST_F(SharingWorkersTest, AnInvalidAnswerIsAFeedProblemAndTheFeedStartsOverFiveSecondsLater) {
    struct Case {
        std::string answer;
        std::string_view problem;
    };
    const std::vector<Case> cases = {
        {R"({"revision":3,"profile":1,"people":4})", kNotValid},
        {R"({"revision":3,"profile":1})", kNotValid},
        {R"({"revision":3,"people":1})", kNotValid},
        {R"({"revision":9007199254740992})", kNotValid},
        {R"({"revision":-1})", kNotValid},
        {R"({"revision":7.5})", kNotValid},
        {R"({"revision":7e0})", kNotValid},
        {R"({"revision":"7"})", kNotValid},
        {R"({"profile":1,"people":0})", kNotValid},
        {R"([7])", kNotValid},
        {R"(7)", kNotValid},
        {R"({"revision":7)", "The sharing response did not match the expected format."},
        {fmt::format(R"({{"revision":7,"pad":"{}"}})", std::string(9'437'184, 'x')), "The shared deck response is too large."},
    };
    double_.set_changes("u1", R"({"revision":5})");
    start_feed();
    ASSERT_TRUE(wait_for_feed(2));
    std::size_t asked = 2;
    std::uint64_t stores = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 60));
        double_.set_changes("u1", c.answer);
        ASSERT_TRUE(wait_until([&] { return feed_problem() == std::string(c.problem); }));
        EXPECT_EQ(service_->sync_context.version(), stores);  // nothing is stored
        advance(4900ms);
        EXPECT_EQ(feed_targets().size(), asked);
        double_.set_changes("u1", R"({"revision":5})");
        advance(100ms);
        ASSERT_TRUE(wait_for_feed(asked + 2));
        EXPECT_EQ(feed_targets()[asked], "?after=-1");
        EXPECT_EQ(feed_targets()[asked + 1], "?after=5&wait=1");
        asked += 2;
        // Starting over stores the context again: a pass follows.
        EXPECT_EQ(service_->sync_context.version(), ++stores);
        EXPECT_EQ(feed_problem(), std::nullopt);
    }
}

TEST_F(SharingWorkersTest, ARevisionBelowTheOneAskedAfterIsFollowedAsItIs) {
    double_.set_changes("u1", R"({"revision":9})");
    start_feed();
    ASSERT_TRUE(wait_for_feed(2));
    double_.set_changes("u1", R"({"revision":4})");
    ASSERT_TRUE(wait_for_feed(3));
    EXPECT_EQ(feed_targets().back(), "?after=4&wait=1");
    EXPECT_EQ(service_->sync_context.get(), (SyncContext{root_, generation(), 4}));
    EXPECT_EQ(feed_problem(), std::nullopt);
}

TEST_F(SharingWorkersTest, AProfileWakeAbandonsThePollAndAsksAgainAtOnceReportingTheProfileAgain) {
    double_.set_changes("u1", R"({"revision":10,"profile":3,"people":1})");
    start_feed();
    ASSERT_TRUE(wait_for_feed(2));
    app_.emit("profile-wake", "null");
    ASSERT_TRUE(wait_for_feed(4));
    EXPECT_TRUE(double_.wait_for_client_closes(1));  // the abandoned poll
    EXPECT_EQ(feed_targets(), (std::vector<std::string>{"?after=-1", "?after=10&wait=1", "?after=10&wait=0",
                                                        "?after=10&wait=1"}));
    const Event reported{"profile-changed", R"({"account":"u1","people":1,"profile":3})"};
    EXPECT_EQ(events("profile-changed"), (std::vector<Event>{reported, reported}));
    EXPECT_EQ(service_->sync_context.version(), 1u);
}

TEST_F(SharingWorkersTest, AFeedWakeStartsOverAndItsAnswerStoresAContextSoAPassRuns) {
    deck_list_ok();
    double_.set_changes("u1", R"({"revision":7})");
    start_sync();
    start_feed();
    ASSERT_TRUE(wait_for_feed(2));
    ASSERT_TRUE(wait_for_passes(1));
    service_->feed_wake.signal();
    ASSERT_TRUE(wait_for_feed(4));
    EXPECT_EQ(feed_targets(), (std::vector<std::string>{"?after=-1", "?after=7&wait=1", "?after=-1", "?after=7&wait=1"}));
    EXPECT_EQ(service_->sync_context.version(), 2u);
    ASSERT_TRUE(wait_for_passes(2));
    EXPECT_EQ(sent(kDeckList).back().header("authorization"), "Bearer " + kToken);
}

TEST_F(SharingWorkersTest, SignedOutTheFeedSendsNothingAndTriesEveryFiveSeconds) {
    switch_session(std::nullopt, false);
    start_feed();
    ASSERT_TRUE(wait_until([&] { return feed_problem() == "Sign in to use shared decks."; }));
    for (int i = 0; i < 3; ++i) advance(5s);
    EXPECT_TRUE(sent(kChanges).empty());
    EXPECT_EQ(app_.count("sharing-changed"), 1);  // the text is the same each time
    EXPECT_EQ(service_->sync_context.version(), 0u);
}

TEST_F(SharingWorkersTest, SigningInAsAnotherAccountForgetsTheCursorAndClearsTheOldSyncProblem) {
    double_.set_changes("u1", R"({"revision":7})");
    double_.set_changes("u2", R"({"revision":4})");
    start_feed();
    ASSERT_TRUE(wait_for_feed(2));
    set_sharing_connection_status(*service_, app_, ConnectionSlot::sync, "Ann's pass failed.");

    switch_session(bo());
    ASSERT_TRUE(wait_for_feed(4));
    const auto requests = sent(kChanges);
    EXPECT_EQ(requests[2].target, "/api/v1/sharing/changes?after=-1");
    EXPECT_EQ(requests[2].header("authorization"), "Bearer " + kOtherToken);
    EXPECT_EQ(requests[3].target, "/api/v1/sharing/changes?after=4&wait=1");
    EXPECT_EQ(sync_problem(), std::nullopt);
    EXPECT_EQ(service_->sync_context.get(), (SyncContext{root_, generation(), 4}));
}

// --- The sync worker -------------------------------------------------------------------------
// Where a test's waits stay within the 20 s time-out of the feed's held poll, the running change
// feed stores the contexts. The tests of longer waits store them themselves, as the feed does: a
// poll timed out in virtual time would make the feed start over and store another context.

TEST_F(SharingWorkersTest, FailedPassesWaitLongerEachTimeAndASuccessStartsTheDelayAgain) {
    deck_list_offline();
    start_sync();
    store(1);
    ASSERT_TRUE(wait_for_passes(1));
    ASSERT_TRUE(wait_until([&] { return sync_problem() == std::string(kOffline); }));
    // Each pass waits its delay, and not a moment less.
    for (const auto delay : {5s, 10s, 20s}) {
        const auto before = passes();
        advance(delay - 100ms);
        EXPECT_EQ(passes(), before);
        advance(100ms);
        ASSERT_TRUE(wait_for_passes(before + 1));
    }
    EXPECT_EQ(app_.count("sharing-changed"), 1);  // one text, shown once

    // A success clears the problem: the status change, besides the list's own "sharing-changed".
    deck_list_ok();
    advance(40s);
    ASSERT_TRUE(wait_for_passes(5));
    ASSERT_TRUE(wait_until([&] { return sync_problem() == std::nullopt && app_.count("sharing-changed") == 3; }));

    // The next failure waits 5 s again; an equal context keeps the delay the success restarted.
    deck_list_offline();
    store(1);
    ASSERT_TRUE(wait_for_passes(6));
    ASSERT_TRUE(wait_until([&] { return sync_problem() == std::string(kOffline); }));
    advance(4900ms);
    EXPECT_EQ(passes(), 6u);
    advance(100ms);
    ASSERT_TRUE(wait_for_passes(7));
}

TEST_F(SharingWorkersTest, AnEqualContextRunsAPassAtOnceAndKeepsTheDelayANewOneRestartsIt) {
    deck_list_offline();
    start_sync();
    store(1);
    ASSERT_TRUE(wait_for_passes(1));  // failed: waits 5 s, the next delay 10 s
    ASSERT_TRUE(wait_until([&] { return sync_problem() == std::string(kOffline); }));

    store(1);  // the same context again ends the wait at once
    ASSERT_TRUE(wait_for_passes(2));
    advance(9900ms);
    EXPECT_EQ(passes(), 2u);
    advance(100ms);
    ASSERT_TRUE(wait_for_passes(3));  // waits 20 s now
    advance(20s);
    ASSERT_TRUE(wait_for_passes(4));  // waits 40 s now

    advance(10s);
    store(2);  // a new context ends the wait at once and restarts the delay
    ASSERT_TRUE(wait_for_passes(5));
    advance(4900ms);
    EXPECT_EQ(passes(), 5u);
    advance(100ms);
    ASSERT_TRUE(wait_for_passes(6));
}

TEST_F(SharingWorkersTest, AnUnauthorizedPassWaitsFiveSecondsAndLeavesTheNextDelayAtTen) {
    ScriptedAnswer refused;
    refused.status = 401;
    refused.headers = {{"content-type", "application/json"}};
    refused.body = R"({"error":{"code":"UNAUTHORIZED","message":"Sign in again."}})";
    answer_deck_list(refused);
    start_workers(1);
    ASSERT_TRUE(wait_for_passes(1));
    ASSERT_TRUE(wait_until([&] { return sync_problem().has_value(); }));
    deck_list_offline();
    advance(4900ms);
    EXPECT_EQ(passes(), 1u);
    advance(100ms);
    ASSERT_TRUE(wait_for_passes(2));
    ASSERT_TRUE(wait_until([&] { return sync_problem() == std::string(kOffline); }));
    advance(9900ms);
    EXPECT_EQ(passes(), 2u);
    advance(100ms);
    ASSERT_TRUE(wait_for_passes(3));
    EXPECT_EQ(service_->sync_context.version(), 1u);
    EXPECT_EQ(feed_problem(), std::nullopt);
}

TEST_F(SharingWorkersTest, APassWaitsForTheSharingPermitAndHoldsNoneBetweenPasses) {
    deck_list_offline();
    auto action = service_->sharing_semaphore.try_acquire();  // a deck action runs
    ASSERT_TRUE(action);
    start_sync();
    store(1);
    advance(120s);
    EXPECT_EQ(passes(), 0u);
    { auto released = std::move(*action); }
    ASSERT_TRUE(wait_for_passes(1));
    // Waiting out the delay, and waiting for the next store after a success, hold no permit.
    ASSERT_TRUE(wait_until([&] { return sync_problem().has_value(); }));
    EXPECT_EQ(service_->sharing_semaphore.available(), 1u);
    deck_list_ok();
    advance(5s);
    ASSERT_TRUE(wait_for_passes(2));
    ASSERT_TRUE(wait_until([&] { return sync_problem() == std::nullopt; }));
    EXPECT_EQ(service_->sharing_semaphore.available(), 1u);
}

TEST_F(SharingWorkersTest, ASignOutOrAFolderChangeWhileThePassWaitsForThePermitCancelsItQuietly) {
    struct Case {
        std::string name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"sign-out", [this] { switch_session(std::nullopt); }},
        {"folder change",
         [this] { with_open_context([&](AppContext& context) { context.library.root = root_ / "Elsewhere"; }); }},
    };
    deck_list_ok();
    start_sync();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        switch_session(account::SavedSession{kToken, {"u1", "ann@example.com", "Ann"}});
        auto action = service_->sharing_semaphore.try_acquire();
        ASSERT_TRUE(action);
        store(1);
        app_.runtime().wait_idle();
        const auto events_before = app_.count("sharing-changed");
        c.change();
        { auto released = std::move(*action); }
        ASSERT_TRUE(wait_until([&] { return service_->sharing_semaphore.available() == 1; }));
        advance(120s);
        EXPECT_EQ(passes(), 0u);
        EXPECT_EQ(sync_problem(), std::nullopt);
        EXPECT_EQ(app_.count("sharing-changed"), events_before);
        with_open_context([&](AppContext& context) { context.library.root = root_; });
    }
}

TEST_F(SharingWorkersTest, APassThatFailsAfterAnAccountSwitchLeavesTheSyncProblemAlone) {
    deck_list_offline();
    start_sync();
    store(1);
    ASSERT_TRUE(wait_until([&] { return sync_problem() == std::string(kOffline); }));
    ScriptedAnswer stalled;
    stalled.status = 503;
    stalled.body = R"({"error":{"code":"DOWN","message":"Down for a moment."}})";
    stalled.stall = ScriptedAnswer::Stall::before_head;
    answer_deck_list(stalled);
    advance(5s);
    ASSERT_TRUE(wait_for_passes(2, true));
    // Bo signs in while Ann's pass waits for its answer.
    switch_session(bo());
    const auto events_before = app_.count("sharing-changed");
    double_.release();
    ASSERT_TRUE(wait_until([&] { return service_->sharing_semaphore.available() == 1; }));
    advance(120s);
    EXPECT_EQ(sync_problem(), std::string(kOffline));
    EXPECT_EQ(app_.count("sharing-changed"), events_before);
    EXPECT_EQ(passes(), 2u);
}

TEST_F(SharingWorkersTest, AStoreMadeDuringAPassRunsAnotherPass) {
    deck_list_ok(ScriptedAnswer::Stall::before_head);
    start_workers(1);
    ASSERT_TRUE(wait_for_passes(1, true));
    feed_answers(2);
    ASSERT_TRUE(wait_until([&] { return service_->sync_context.version() == 2; }));
    deck_list_ok();
    double_.release();
    ASSERT_TRUE(wait_for_passes(2));
    ASSERT_TRUE(wait_until([&] { return service_->sharing_semaphore.available() == 1 && app_.count("sharing-changed") == 2; }));
    EXPECT_EQ(passes(), 2u);
    EXPECT_EQ(sync_problem(), std::nullopt);
}

}  // namespace
}  // namespace fernwick::testing
