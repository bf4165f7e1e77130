// `sharing_request` through the dispatcher: a temporary library whose sharing store is in memory and
// seeded with replicas, an account service whose session the test sets, the live storage thread
// with a scripted answer, and the runtime on a manual clock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <thread>

#include "../command_fixture.hpp"
#include "fernwick/account/account.hpp"
#include "fernwick/account/stored_session.hpp"
#include "fernwick/live/live_storage.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/managed/file_sync.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/managed/store.hpp"
#include "service_double.hpp"

namespace fernwick::testing {
namespace {

using namespace std::chrono_literals;
using fernwick_core::json::Value;
namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

// Bo has a photo, so a test can tell a view that keeps photos from one that blanks them.
const Value kPeople = parsed(R"([{"id":"p1","name":"Bo","email":"bo@example.com","role":"edit","photo":"p.png"}])");

// Seeds one shared deck for account "acc" (mine_) and one for "other" (others_), then drives the
// command through the dispatcher. Tests change the session, the stored view or the service's
// shared state first, and afterwards compare the reply or read the store back. The clock is
// manual, so a request that waits for a permit stays pending until the test advances it.
class SharingRequestTest : public CommandTest {
protected:
    SharingRequestTest() {
        open();
        // The store and root_ must be in place before the first seed(), which writes to that store
        // and builds its paths from root_. A failed ASSERT leaves just the lambda, and the
        // constructor carries on.
        with_open_context([&](AppContext& context) {
            auto memory = fernwick_core::sqlite::Connection::open(":memory:");
            ASSERT_TRUE(memory);
            ASSERT_TRUE(managed::set_up_shared_store(*memory));
            context.sharing_store = std::move(*memory);
            root_ = context.library.root;
        });
        // The stored view is live, saved and has photos. Whatever the view command alters for a
        // signed-out user, a study member or an open review therefore shows up as a difference.
        mine_ = seed("acc", "mine", Value{{"state", "shared"},
                                          {"role", "owner"},
                                          {"live", true},
                                          {"file_sync", 1},
                                          {"owner", Value{{"id", "acc"}, {"name", "Ann"}, {"photo", "a.png"}}},
                                          {"people", kPeople},
                                          {"invites", Value::array()},
                                          {"sync", Value{{"state", "saved"}, {"pending", 0}, {"message", nullptr}}}});
        others_ = seed("other", "theirs", Value{{"role", "edit"}});
        // The same account_ object is registered with the app, so sign_in() changes the session
        // that the commands read.
        account_ = std::make_shared<account::AccountService>(app_, account::AccountConfig{"dev.fernwick", nullptr, nullptr});
        app_.states().manage(std::make_shared<Online>(Online{account_}));
        service_ = *sharing_service(app_);
    }

    // Derives the local id and the path from the remote name: seed("acc", "mine", ...) gives the
    // deck id "local-mine" and the path root_/local-mine.json. The returned replica matches the
    // stored row, and tests pass it on to the store steps.
    managed::Replica seed(std::string account, std::string remote, Value view) {
        managed::Replica replica;
        replica.account = std::move(account);
        replica.remote = remote;
        replica.local = "local-" + remote;
        replica.root = root_;
        replica.path = root_ / (replica.local + ".json");
        replica.view = std::move(view);
        with_open_context([&](AppContext& context) {
            EXPECT_TRUE(managed::upsert_replica(context.sharing_store, replica, shared_deck_file(replica.local))) << remote;
        });
        return replica;
    }
    // Rewrites the stored view of a replica.
    void restore_view(managed::Replica& replica, Value view) {
        // The caller's replica is changed together with its row, so mine_ still matches the store
        // in later checks.
        replica.view = std::move(view);
        with_open_context([&](AppContext& context) {
            EXPECT_TRUE(managed::update_replica_metadata(context.sharing_store, replica));
        });
    }
    Value stored_view(const managed::Replica& replica) {
        Value view;
        with_open_context([&](AppContext& context) {
            auto stored = managed::read_replica_metadata(context.sharing_store, root_, replica.local);
            // The first test is for a failed read, the second for a missing row. In either case
            // the lambda returns early and the caller gets a null Value.
            ASSERT_TRUE(stored && *stored);
            view = (*stored)->view;
        });
        return view;
    }

    // A new session of `account` (a new generation), or signed out.
    void sign_in(std::optional<std::string> account) {
        // The lock is held over both the session change and the new generation, so nobody who
        // takes it can see the new session under the old generation.
        auto data = account_->lock();
        if (account) {
            data->session = account::SavedSession{"token-0123456789abcdef", {*account, "ann@example.com", "Ann"}};
        } else {
            data->session.reset();
        }
        // Advances even when the same account signs in again. A session captured earlier goes
        // stale by this, which the store step tests depend on.
        account_->advance_generation(*data);
    }

    // An absent deck or input leaves its key out of the JSON. An input holding Value() is present,
    // though, and is sent as null, which is a different case from no input.
    static std::string arguments(std::string_view action, std::optional<std::string> deck, std::optional<Value> input) {
        Value args{{"action", action}};
        if (deck) args["deck"] = *deck;
        if (input) args["input"] = *input;
        return json::to_text(args);
    }
    // Returns without waiting for the reply, so a test can move the clock or free a permit while
    // the request is pending. The promise cannot be copied, so the callback shares ownership of
    // it, which also keeps it alive until the reply comes. A second reply would make set_value
    // throw.
    std::future<Reply> start(std::string_view action, std::optional<std::string> deck = {},
                             std::optional<Value> input = {}) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        dispatcher_.handle(Invocation{"sharing_request", arguments(action, std::move(deck), std::move(input)), "main",
                                      [promise](Reply r) { promise->set_value(std::move(r)); }});
        return future;
    }
    // "code: message" of a failed request, or the answer's JSON text.
    std::string answer(std::string_view action, std::optional<std::string> deck = {}, std::optional<Value> input = {}) {
        // Blocks until the reply arrives, so use it just for requests that finish without the
        // manual clock moving. For the others, call start().
        return outcome(start(action, std::move(deck), std::move(input)).get());
    }
    // An error such as {"code":"io","message":"x"} becomes "io: x". A failed reply that is not a
    // JSON object is returned as it is, so that the mismatch shows in the test output.
    static std::string outcome(const Reply& reply) {
        if (reply.ok) return reply.json;
        auto value = json::parse_value(reply.json);
        if (!value || !value->is_object()) return reply.json;
        return (*value)["code"].get<std::string>() + ": " + (*value)["message"].get<std::string>();
    }
    Value view_of(const std::string& deck) {
        const Reply reply = start("view", deck).get();
        EXPECT_TRUE(reply.ok) << reply.json;
        return parsed(reply.json);
    }
    // The scripted answer ignores the request and gives the same counts each time. Start it before
    // asking for the view of a deck that is being stopped or left, since the counts decide the
    // state shown there.
    std::shared_ptr<LiveStorage> start_live(Value counts) {
        auto storage = start_live_storage(data(), [counts](fernwick_core::sqlite::Connection&,
                                                           live_store::Request) -> live_store::LiveAnswer { return counts; });
        app_.states().manage(storage);
        return storage;
    }

    std::filesystem::path root_;
    managed::Replica mine_;
    managed::Replica others_;
    std::shared_ptr<account::AccountService> account_;
    std::shared_ptr<SharingService> service_;
};

constexpr std::string_view kUnknownAction = "invalid: Unknown sharing action.";
constexpr std::string_view kNotShared = "not-found: This deck is not shared.";
constexpr std::string_view kSignIn = "unauthorized: Sign in to use shared decks.";

TEST_F(SharingRequestTest, DispatchAnswersByActionDeckAndAccount) {
    struct Case {
        std::string label;
        std::optional<std::string> account;  // none: signed out
        std::string action;
        std::optional<std::string> deck;
        std::optional<Value> input;
        std::string expected;
    };
    // Replies are compared as text, so the keys must stand in the order in which the JSON is
    // written, which is alphabetical.
    const std::string local_view =
        R"({"file":null,"invites":[],"leaving":null,"live":false,"owner":null,"people":[],"remote":null,)"
        R"("role":null,"state":"local","sync":{"message":null,"pending":0,"state":"saved"}})";
    // The rows also fix the order of the checks. Signed out, "sync" without a deck asks for a
    // sign-in. Signed in, an unknown action is named as such only once the deck is found and
    // belongs to the account. "other-theirs" is no seeded id and so is not shared, while
    // "local-theirs" exists under another account and is unauthorized.
    const std::vector<Case> cases = {
        {"view of a local deck, signed out", {}, "view", "plain", {}, local_view},
        {"view without a deck", {}, "view", {}, {}, std::string(kNotShared)},
        {"sync, signed out", {}, "sync", {}, {}, std::string(kSignIn)},
        {"incoming, signed out", {}, "incoming", {}, {}, std::string(kSignIn)},
        {"invite, signed out", {}, "invite", "local-mine", {}, std::string(kSignIn)},
        {"review-file, signed out", {}, "review-file", "local-mine", {}, std::string(kSignIn)},
        {"unknown without a deck", "acc", "frobnicate", {}, {}, std::string(kNotShared)},
        {"unknown on a local deck", "acc", "frobnicate", "plain", {}, std::string(kNotShared)},
        {"unknown on a joined deck", "acc", "frobnicate", "local-mine", {}, std::string(kUnknownAction)},
        {"null input is an empty object", "acc", "frobnicate", "local-mine", Value(), std::string(kUnknownAction)},
        {"another account's deck", "acc", "invite", "other-theirs", {}, std::string(kNotShared)},
        {"another account's deck", "acc", "invite", "local-theirs", {},
         "unauthorized: Sign in with the account that joined this deck."},
        {"retired with cursor 0", "acc", "retired", {}, Value{{"before", 0}}, "invalid: Invalid history cursor."},
        {"retired with cursor 1.5", "acc", "retired", {}, Value{{"before", 1.5}}, "invalid: Invalid history cursor."},
        {"review-summary with a deck", "acc", "review-summary", "local-mine", {},
         "invalid: Invalid review history request."},
        {"review-summary without a deck", "acc", "review-summary", {}, {}, R"({"account":"acc","pending":0,"stopped":0})"},
        {"review-history of another account's deck", "acc", "review-history", "local-theirs", {},
         "unauthorized: Sign in with the account that joined this deck."},
        {"review-file without a deck", "acc", "review-file", {}, {}, std::string(kNotShared)},
        {"access action without the account", "acc", "access-status", {}, {}, "cancelled: Open this access request again."},
    };
    for (const auto& c : cases) {
        // Each case sets its own session, so the rows do not depend on the one before.
        sign_in(c.account);
        EXPECT_EQ(answer(c.action, c.deck, c.input), c.expected) << c.label;
    }
    // Most of these requests ended in an error, and each semaphore must still have its full number
    // of permits: 1, 4 and 1.
    EXPECT_EQ(service_->sharing_semaphore.available(), 1u);
    EXPECT_EQ(service_->controls_semaphore.available(), 4u);
    EXPECT_EQ(service_->review_history_semaphore.available(), 1u);
}

TEST_F(SharingRequestTest, ViewNeverWaitsForAPermit) {
    sign_in("acc");
    // The permit stays held to the end of the test. If "view" needed it, view_of would hang,
    // because nothing advances the clock.
    auto held = service_->sharing_semaphore.try_acquire();
    ASSERT_TRUE(held);
    EXPECT_EQ(view_of("local-mine")["remote"], "mine");
    EXPECT_EQ(view_of("plain")["state"], "local");
}

TEST_F(SharingRequestTest, SharingPermitIsWaitedForTenSeconds) {
    sign_in("acc");
    auto held = service_->sharing_semaphore.try_acquire();
    ASSERT_TRUE(held);
    // Uses start(), because this request cannot finish before the clock moves.
    auto invite = start("invite", "local-mine", Value{{"emails", Value::array({"bo@example.com"})}});
    // Study links use the controls permits and run meanwhile.
    EXPECT_EQ(answer("study-link-read", "local-mine"), "cancelled: Open this deck's sharing controls again.");
    // The request has to reach its timed wait before the clock moves. Otherwise its ten seconds
    // would begin after the advance and the sums below would not hold.
    app_.runtime().wait_idle();
    clock_.advance(9s);
    app_.runtime().wait_idle();
    // Nine seconds have passed, one short of the limit. A wait of zero just polls the future, and
    // the next second brings the total to ten and the busy reply.
    EXPECT_EQ(invite.wait_for(0s), std::future_status::timeout);
    clock_.advance(1s);
    EXPECT_EQ(outcome(invite.get()), "busy: Shared decks are syncing. Try again in a moment.");
}

TEST_F(SharingRequestTest, FifthControlsRequestWaitsForOneOfFour) {
    sign_in("acc");
    std::vector<Semaphore::Permit> held;
    // Takes every controls permit, so the next request of this kind has to queue.
    for (int i = 0; i < 4; ++i) held.push_back(std::move(*service_->controls_semaphore.try_acquire()));
    auto fifth = start("access-status");
    app_.runtime().wait_idle();
    clock_.advance(5s);
    app_.runtime().wait_idle();
    EXPECT_EQ(fifth.wait_for(0s), std::future_status::timeout);
    // Destroying a permit gives it back. The fifth request gets it after 5 of its 10 seconds and
    // runs on to its own error, so "cancelled" instead of "busy" proves that it got through.
    held.pop_back();
    EXPECT_EQ(outcome(fifth.get()), "cancelled: Open this access request again.");

    // Takes the freed permit again, so that four are held while the two requests below time out.
    held.push_back(std::move(*service_->controls_semaphore.try_acquire()));
    auto link = start("study-link-members", "local-mine");
    app_.runtime().wait_idle();
    clock_.advance(10s);
    EXPECT_EQ(outcome(link.get()), "busy: Sharing controls are busy. Try again in a moment.");
    // This request gets ten seconds of its own, counted from its start. The same semaphore is full
    // in both cases, but the busy message follows the kind of action.
    auto access = start("access-queue", "local-mine");
    app_.runtime().wait_idle();
    clock_.advance(10s);
    EXPECT_EQ(outcome(access.get()), "busy: Access requests are busy. Try again in a moment.");
}

TEST_F(SharingRequestTest, ReviewHistoryIsTurnedAwayAtOnce) {
    sign_in("acc");
    auto held = service_->review_history_semaphore.try_acquire();
    ASSERT_TRUE(held);
    // The reply arrives without any clock advance, which shows that there is no timed wait here.
    // Both actions are turned away by the same single permit.
    EXPECT_EQ(answer("review-history"), "busy: Review history is being updated.");
    EXPECT_EQ(answer("review-dismiss", {}, Value{{"operation_id", "x"}}), "busy: Review history is being updated.");
}

TEST_F(SharingRequestTest, SharedViewSignedOutKeepsPeopleButNoPhotos) {
    sign_in({});
    const Value view = view_of("local-mine");
    // The stored sync state is "saved". The answer replaces it, because nothing can sync without a
    // session.
    EXPECT_EQ(view["sync"], parsed(R"({"state":"signed_out","pending":0,"message":"Sign in to sync this shared deck."})"));
    EXPECT_EQ(view["live"], false);
    EXPECT_EQ(view["owner"]["photo"], nullptr);
    EXPECT_EQ(view["people"][0]["photo"], nullptr);
    EXPECT_EQ(view["people"][0]["name"], "Bo");
    // The stored file_sync of 1 makes the feature available, but it has not been switched on for
    // this deck, hence no token and the state "off".
    EXPECT_EQ(view["file_sync"], parsed(R"({"available":true,"enabled":false,"token":null,"state":"off","last_shared":null})"));
    // No file state has been recorded for the deck yet, which is shown as "updating".
    EXPECT_EQ(view["file"], parsed(R"({"state":"updating"})"));
    EXPECT_EQ(view["leaving"], nullptr);

    sign_in("acc");
    // The photos and the live flag are back after signing in, so they were blanked in the answer
    // and not in the store.
    const Value mine = view_of("local-mine");
    EXPECT_EQ(mine["live"], true);
    EXPECT_EQ(mine["people"], kPeople);
    EXPECT_EQ(mine["sync"]["state"], "saved");

    // For the view, a session of another account counts as signed out. Actions such as "invite"
    // answer with an error in the same situation.
    sign_in("other");
    EXPECT_EQ(view_of("local-mine")["sync"]["state"], "signed_out");
}

TEST_F(SharingRequestTest, FileSyncOfAStudyMemberIsUnavailable) {
    sign_in("acc");
    std::string token;
    with_open_context([&](AppContext& context) {
        // The switch returns a token, which the view must show and which the watch entry below has
        // to carry.
        auto on = managed::switch_file_sync_on(context.sharing_store, mine_, std::nullopt);
        ASSERT_TRUE(on);
        token = *on;
    });
    Value view = view_of("local-mine");
    EXPECT_EQ(view["file_sync"]["enabled"], true);
    EXPECT_EQ(view["file_sync"]["token"], token);
    // File sync is on, but no watch entry exists yet, so the state is "checking".
    EXPECT_EQ(view["file_sync"]["state"], "checking");
    // The automatic review's own state once it watches the deck in this session.
    const auto session = *account::current_session(account_);
    // The entry first carries a generation one too high, then the current one. Just the second is
    // taken as this session's, so the state goes from "checking" to "needs-review".
    for (const std::uint64_t generation : {session.generation + 1, session.generation}) {
        {
            // The block releases the lock before view_of runs, since that request reads the entry
            // under the same lock.
            auto watch = service_->review_watch.lock();
            ASSERT_TRUE(watch.has_value());
            sharing::review::WatchEntry entry;
            entry.account = mine_.account;
            entry.remote = mine_.remote;
            entry.path = mine_.path;
            entry.token = token;
            entry.generation = generation;
            entry.state = "needs-review";
            (*watch)->entries[sharing::review::WatchKey{mine_.root, mine_.local}] = entry;
        }
        EXPECT_EQ(view_of("local-mine")["file_sync"]["state"],
                  generation == session.generation ? "needs-review" : "checking");
    }

    // The role changes after file sync was switched on. The switch is kept, so "enabled" stays
    // true while "available" turns false and the state becomes "unavailable".
    Value study = mine_.view;
    study["role"] = "study";
    restore_view(mine_, study);
    view = view_of("local-mine");
    EXPECT_EQ(view["file_sync"]["available"], false);
    EXPECT_EQ(view["file_sync"]["enabled"], true);
    EXPECT_EQ(view["file_sync"]["state"], "unavailable");
    EXPECT_EQ(view["live"], false);
    EXPECT_EQ(view["people"], kPeople) << "a member who studies still sees photos";
}

TEST_F(SharingRequestTest, OpenStopShowsUnsentWork) {
    sign_in("acc");
    // Three drafts are open now, but the stop below was accepted with two. The extra one makes the
    // state "unsent", and the counts are added so the user can see why.
    start_live(parsed(R"({"changes":0,"drafts":3,"documents":["doc-1"]})"));
    with_open_context([&](AppContext& context) {
        ASSERT_TRUE(managed::begin_retention(context.sharing_store, mine_, managed::RetentionAction::Stop, false, 2));
    });
    Value view = view_of("local-mine");
    // Live editing is off while a stop is open, although the stored view still says true.
    EXPECT_EQ(view["live"], false);
    EXPECT_EQ(view["leaving"], parsed(R"({"action":"stop","state":"unsent","keep_copy":false,"accepted_drafts":2,)"
                                      R"("counts":{"changes":0,"drafts":3,"documents":["doc-1"]}})"));
    EXPECT_EQ(view["file_sync"]["available"], true);

    // A finished result that the shared-files worker recorded replaces the state.
    (*service_->retention_results.lock())->emplace(
        "local-mine", parsed(R"({"state":"retaining","kept":["Shared (kept).json"]})"));
    // The recorded result supplies "state" and "kept", and the counts are gone. The action,
    // keep_copy and accepted_drafts still come from the retention begun above.
    view = view_of("local-mine");
    EXPECT_EQ(view["leaving"], parsed(R"({"action":"stop","state":"retaining","keep_copy":false,"accepted_drafts":2,)"
                                      R"("kept":["Shared (kept).json"]})"));
}

TEST_F(SharingRequestTest, OpenLeaveWithTheAcceptedDraftsIsConfirming) {
    sign_in("acc");
    // Two drafts are open and two were accepted, with no changes pending. Nothing is unsent, so
    // the state is "confirming" and no counts are shown.
    start_live(parsed(R"({"changes":0,"drafts":2,"documents":[]})"));
    with_open_context([&](AppContext& context) {
        ASSERT_TRUE(managed::begin_retention(context.sharing_store, mine_, managed::RetentionAction::Leave, true, 2));
    });
    EXPECT_EQ(view_of("local-mine")["leaving"],
              parsed(R"({"action":"leave","state":"confirming","keep_copy":true,"accepted_drafts":2})"));
}

TEST_F(SharingRequestTest, RecordedProblemPausesOnlyASavedSync) {
    sign_in("acc");
    (*service_->connection_problems.lock())->sync = "The server could not be reached.";
    // The stored state is "saved", so the recorded problem turns it into an error with the message
    // put after "Sync is paused."
    EXPECT_EQ(view_of("local-mine")["sync"],
              parsed(R"({"state":"error","pending":0,"message":"Sync is paused. The server could not be reached."})"));
    (*service_->connection_problems.lock())->feed = "Feed down.";
    // Both problems are recorded at this point, and the feed's message is the one shown.
    EXPECT_EQ(view_of("local-mine")["sync"]["message"], "Sync is paused. Feed down.");

    // A sync with two pending changes keeps its own state and message, even though both problems
    // are still recorded.
    Value pending = mine_.view;
    pending["sync"] = parsed(R"({"state":"pending","pending":2,"message":null})");
    restore_view(mine_, pending);
    EXPECT_EQ(view_of("local-mine")["sync"], pending["sync"]);
}

TEST_F(SharingRequestTest, PoisonedFileStatesAnswerIo) {
    sign_in("acc");
    try {
        // The guard must be alive when the exception is thrown. Its destruction during unwinding
        // is what poisons the lock.
        auto guard = service_->file_states.lock();
        throw std::runtime_error("a worker failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(answer("view", "local-mine"), "io: poisoned lock: another task failed inside");
    // The lock stays poisoned, yet the view of a deck that is not shared still answers.
    EXPECT_EQ(view_of("plain")["state"], "local");
}

TEST_F(SharingRequestTest, RecordedFileStateIsShown) {
    sign_in("acc");
    (*service_->file_states.lock())->emplace("local-mine", parsed(R"({"state":"written"})"));
    // With an entry for the deck, its value is shown unchanged in place of the default "updating".
    EXPECT_EQ(view_of("local-mine")["file"], parsed(R"({"state":"written"})"));
}

// --- Guarded store steps ------------------------------------------------------------------------

TEST_F(SharingRequestTest, StoreStepIsCancelledWhenAnotherAccountSignsIn) {
    sign_in("acc");
    // Captured before the account changes, as a long request would do. The store step compares
    // this session with the current one before it writes.
    const auto session = *account::current_session(account_);
    const Value before = stored_view(mine_);
    sign_in("other");
    EXPECT_EQ(sharing::store_replica_view(app_, session, mine_, Value{{"role", "edit"}}).error(),
              CommandError("cancelled", "The signed-in account changed."));
    EXPECT_EQ(stored_view(mine_), before);

    sign_in("acc");  // the same account again, but a new session
    // The account id matches again, but the generation does not, so work begun under the earlier
    // session still cannot write.
    EXPECT_FALSE(sharing::store_replica_view(app_, session, mine_, Value{{"role", "edit"}}));
    const auto current = *account::current_session(account_);
    ASSERT_TRUE(sharing::store_replica_view(app_, current, mine_, Value{{"role", "edit"}, {"people", kPeople}}));
    // The new view replaces the old one whole and is not merged into it: seeded members such as
    // "state" and "live" are gone.
    EXPECT_EQ(stored_view(mine_), (Value{{"role", "edit"}, {"people", kPeople}}));
}

TEST_F(SharingRequestTest, AccessEndedTwiceGivesTheSameView) {
    Value first;
    Value second;
    with_open_context([&](AppContext& context) {
        ASSERT_TRUE(sharing::mark_shared_access_ended(context, mine_));
    });
    first = stored_view(mine_);
    // Access can be reported as ended more than once, so a repeat must succeed and change nothing
    // further.
    with_open_context([&](AppContext& context) {
        ASSERT_TRUE(sharing::mark_shared_access_ended(context, mine_));
    });
    second = stored_view(mine_);
    EXPECT_EQ(first, second);
    // The role is cleared and sync shows the reason, but the people stay in the stored view.
    EXPECT_EQ(first["role"], nullptr);
    EXPECT_EQ(first["sync"], parsed(R"({"state":"error","pending":0,"message":"Access to this shared deck has ended."})"));
    EXPECT_EQ(first["people"], kPeople);

    // No row has this local id, so there is nothing to mark.
    managed::Replica gone = mine_;
    gone.local = "local-gone";
    with_open_context([&](AppContext& context) {
        EXPECT_EQ(sharing::mark_shared_access_ended(context, gone).error(),
                  CommandError("invalid-response", "Incomplete shared deck response."));
        // Here the local id has a row, but under another remote. The save is refused, so that one
        // shared deck cannot overwrite the view of another.
        managed::Replica stranger = mine_;
        stranger.remote = "not-mine";
        EXPECT_EQ(sharing::save_replica_metadata(context, stranger, Value::object()).error(),
                  CommandError("io", "this local deck belongs to a different shared deck or account"));
    });
}

TEST_F(SharingRequestTest, ReplicaChecksOfTheSteps) {
    sign_in("acc");
    const auto session = *account::current_session(account_);
    // The 7 is an arbitrary result. The check hands it back when the root still matches and
    // replaces it with an error when the library has moved.
    EXPECT_EQ(sharing::check_replica_in_root(app_, session, mine_, root() / "elsewhere", 7).error(),
              CommandError("not-found", "The library folder changed before this request finished."));
    EXPECT_EQ(sharing::check_replica_in_root(app_, session, mine_, root_, 7).value(), 7);

    // Account, remote and local id all still match. The different path alone is enough to refuse
    // the replica.
    managed::Replica moved = mine_;
    moved.path = root_ / "moved.json";
    EXPECT_EQ(sharing::check_current_replica(app_, session, moved).error(),
              CommandError("wrong-account", "This shared deck changed before the request finished."));

    Value study = mine_.view;
    study["role"] = "study";
    // Rewrites both mine_ and its row, so the identity checks still pass and the role is what
    // causes the refusal.
    restore_view(mine_, study);
    EXPECT_EQ(sharing::check_current_replica(app_, session, mine_).error(),
              CommandError("permission-denied", "You can study this deck, but cannot edit it."));

    with_open_context([&](AppContext& context) {
        EXPECT_TRUE(managed::begin_retention(context.sharing_store, others_, managed::RetentionAction::Leave, false, 0));
    });
    // The session is "acc" and this deck belongs to "other", yet the open leave is what gets
    // reported.
    EXPECT_EQ(sharing::check_current_replica(app_, session, others_).error().code, "leaving-deck");

    // mine_ has the study role by now, which bars editing but does not keep a stop from being
    // recorded.
    const auto retention = sharing::record_retention(app_, session, mine_, managed::RetentionAction::Stop, false, 4);
    ASSERT_TRUE(retention);
    EXPECT_EQ(retention->accepted_drafts, 4u);
    EXPECT_TRUE(retention->stop);
}

}  // namespace
}  // namespace fernwick::testing

namespace fernwick::testing {
namespace {

// `incoming` and the sharing permit against the loopback double of the service, signed in through
// the account service from a stored session.
class SharingServiceCallTest : public CommandTest {
protected:
    // The account, its session and the stored credential must exist before register_online,
    // because the sign-in starts from them.
    SharingServiceCallTest() {
        open();
        double_.add_account({"u1", "ann@example.com", "Ann"});
        double_.add_session(kToken, "u1");
        store_->put("dev.fernwick/account/127.0.0.1",
                    account::stored_session_text({kToken, {"u1", "ann@example.com", "Ann"}}));
        register_online(app_, OnlineSetup{"dev.fernwick", double_.url(), store_});
        const auto service = app_.states().get<Online>()->service;
        // The sign-in talks to the double over a real connection, which the manual clock does not
        // drive, so this polls in real time: 2000 rounds of 5 ms, about ten seconds at most.
        for (int i = 0; i < 2000 && !signed_in_; ++i) {
            app_.runtime().wait_idle();
            signed_in_ = service->lock()->state.kind == account::AccountState::Kind::signed_in;
            if (!signed_in_) std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(signed_in_);
        // The sign-in sends requests of its own. Their number is the baseline that sent()
        // subtracts, so tests count just what they caused.
        signed_in_requests_ = double_.requests().size();
    }
    ~SharingServiceCallTest() override {
        // The runtime must be idle before the members are destroyed, or a running request could
        // still use double_.
        double_.release();
        app_.runtime().wait_idle();
    }
    std::string request(std::string_view action, std::optional<std::string> deck = {}) {
        Value args{{"action", action}};
        if (deck) args["deck"] = *deck;
        return outcome(call("sharing_request", json::to_text(args)));
    }
    static std::string outcome(const Reply& reply) {
        if (reply.ok) return reply.json;
        auto value = json::parse_value(reply.json);
        return (*value)["code"].get<std::string>() + ": " + (*value)["message"].get<std::string>();
    }
    std::size_t sent() const { return double_.requests().size() - signed_in_requests_; }

    inline static const std::string kToken = "tok_0123456789abcdef";
    ServiceDouble double_;
    std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
    bool signed_in_ = false;
    std::size_t signed_in_requests_ = 0;
};

TEST_F(SharingServiceCallTest, IncomingAnswersTheInvitesOfTheRoot) {
    ScriptedAnswer listing;
    listing.body = R"({"decks":[],"invites":[{"id":"i1","deck":"Spanish"}]})";
    double_.script("/api/v1/sharing", listing);
    // Just the "invites" member of the listing is passed on, with its keys in alphabetical order.
    EXPECT_EQ(request("incoming"), R"([{"deck":"Spanish","id":"i1"}])");
    ASSERT_EQ(sent(), 1u);
    EXPECT_EQ(double_.requests().back().method, "GET");
    EXPECT_EQ(double_.requests().back().header("authorization"), "Bearer " + std::string(kToken));

    // A listing without invites and, below, a root that is not an object both give null and not an
    // error.
    ScriptedAnswer bare;
    bare.body = R"({"decks":[]})";
    double_.script("/api/v1/sharing", bare);
    EXPECT_EQ(request("incoming"), "null");
    ScriptedAnswer list;
    list.body = R"([1,2])";
    double_.script("/api/v1/sharing", list);
    EXPECT_EQ(request("incoming"), "null");

    ScriptedAnswer refused;
    refused.status = 500;
    double_.script("/api/v1/sharing", refused);
    // Compares the first seven characters, the code and its colon, so the wording of the message
    // is left open.
    EXPECT_EQ(request("incoming").substr(0, 7), "server:");
}

TEST_F(SharingServiceCallTest, BusyInviteSendsNothing) {
    const auto service = *sharing_service(app_);
    auto held = service->sharing_semaphore.try_acquire();
    ASSERT_TRUE(held);
    auto promise = std::make_shared<std::promise<Reply>>();
    auto reply = promise->get_future();
    // No deck "d" was seeded, yet the reply is "busy" and not "not-shared": the permit is waited
    // for before the deck is looked up.
    dispatcher_.handle(Invocation{"sharing_request", R"({"action":"invite","deck":"d","input":{"emails":[]}})", "main",
                                  [promise](Reply r) { promise->set_value(std::move(r)); }});
    app_.runtime().wait_idle();
    clock_.advance(10s);
    EXPECT_EQ(outcome(reply.get()), "busy: Shared decks are syncing. Try again in a moment.");
    EXPECT_EQ(sent(), 0u);
}

}  // namespace
}  // namespace fernwick::testing
