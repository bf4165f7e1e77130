// A signed-in learner ("u1") with one shared deck whose role may apply reviews, against the loopback
// double of the service: the context's real "sharing.sqlite" in the test's data folder, journalled
// review packets of that deck, scripted apply, admission and read-back answers, and scripted
// answers of the live storage's unsent-work count. Time is the fake application's manual clock.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../command_fixture.hpp"
#include "fernwick/account/account.hpp"
#include "fernwick/account/stored_session.hpp"
#include "fernwick/live/live_storage.hpp"
#include "fernwick/sharing/placing.hpp"
#include "fernwick/sharing/review_apply.hpp"
#include "fernwick/sharing/review_queue.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/review_journal.hpp"
#include "fernwick_core/managed/review_request.hpp"
#include "service_double.hpp"
#include "sharing_messages.hpp"

namespace fernwick::testing {

namespace apply_test {

using namespace std::chrono_literals;
namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;
using json::Value;

// Names the deck on the service side, in `replica_` and in both scripted routes, whereas `kLocal`
// is the id inside the deck file on this PC.
inline constexpr std::string_view kRemote = "0b9a2c4e-1f3d-4e5a-8b6c-7d8e9f0a1b2c";
inline constexpr std::string_view kLocal = "deck-1";
inline constexpr std::string_view kPolicy = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
// The double's session and the stored credential must carry the same token, or the saved session
// would not be one the double was told of.
inline constexpr std::string_view kToken = "tok_0123456789abcdef";
// Spelled the way `outcome` renders an error, so a test can compare the two strings directly.
inline constexpr std::string_view kFormatError =
    "invalid-response: The sharing response did not match the expected format.";

// A file system that fails where a test tells it to; a base of fixtures that must build it before
// the application.
struct FaultyFiles {
    fernwick_core::files::FaultInjectingFileSystem faults_{fernwick_core::files::linux_file_system()};
};

// An operation id: a canonical UUID whose last digits are `n`.
inline std::string operation_id(int n) {
    // The number is written in hexadecimal and padded to twelve digits, so 26 ends in
    // 00000000001a. Use non-negative numbers: a minus sign would take the place of a digit and the
    // text would no longer be a UUID.
    return fmt::format("11111111-2222-4333-8444-{:012x}", n);
}

// The arguments go into the JSON without escaping, so they must not contain quotes or backslashes.
// Only the id and the English meaning vary, which lets two versions of a card differ in exactly
// one value.
inline std::string card(std::string_view id, std::string_view meaning = "apple") {
    return fmt::format(R"({{"id":"{}","kind":"word","text":"사과","meaning":{{"en":"{}"}}}})", id, meaning);
}
inline std::string deck_file(const std::vector<std::string>& cards) {
    return fmt::format(R"({{"format":3,"id":"{}","title":"Deck","language":"ko","cards":[{}]}})", kLocal,
                       fmt::join(cards, ","));
}

// "code: message", or the value's text.
inline std::string outcome(const std::expected<Value, CommandError>& result) {
    if (result) return json::to_text(*result);
    return std::string(result.error().code) + ": " + result.error().message;
}

// The service's error body.
inline std::string error_body(std::string_view code, std::optional<std::string_view> request_id,
                              const Value& details = Value::object()) {
    Value error{{"code", code}, {"message", "Refused."}, {"details", details}};
    // Without an id the member is left out altogether, not sent as null.
    if (request_id) error["request_id"] = *request_id;
    return json::to_text(Value{{"error", error}});
}

// The constructor brings everything to the state a test starts from: context, account, signed-in
// session, service and one stored replica. Tests then journal packets, script answers and run the
// asynchronous steps through `await`, which turns each into a plain string, and look at the
// journal rows and at the requests sent since setup.
class ApplyTest : public CommandTest {
protected:
    ApplyTest() : ApplyTest(nullptr) {}
    // With `file_system`, the context reaches the files through it.
    explicit ApplyTest(fernwick_core::files::FileSystem* file_system) {
        if (file_system) {
            // Copies the fixture's system and swaps only the file system, so the context otherwise
            // runs in the same surroundings as the one `open` makes. The pointer is not owned here
            // and must outlive the context.
            ContextSystem through = system();
            through.file_system = file_system;
            auto opened = open_app_context(through);
            EXPECT_TRUE(opened) << opened.error();
            app_.states().manage(std::make_shared<Shared>(std::move(opened), nullptr, through));
            register_sharing_service(app_);
        } else {
            open();
        }
        // The double's account, its session and the stored credential are all in place before
        // `register_online`, which receives the store and the double's address. Setting them later
        // would leave sign-in without a saved session to find.
        double_.add_account({"u1", "ann@example.com", "Ann"});
        double_.add_session(std::string(kToken), "u1");
        store_->put("dev.fernwick/account/127.0.0.1",
                    account::stored_session_text({std::string(kToken), {"u1", "ann@example.com", "Ann"}}));
        register_online(app_, OnlineSetup{"dev.fernwick", double_.url(), store_});
        account_ = app_.states().get<Online>()->service;
        bool signed_in = false;
        // Sign-in finishes on the runtime, so the state is polled: up to 2000 rounds with a 5 ms
        // sleep, about ten seconds. The lock is a temporary that ends with its statement, so it is
        // not held during the sleep.
        for (int i = 0; i < 2000 && !signed_in; ++i) {
            app_.runtime().wait_idle();
            signed_in = account_->lock()->state.kind == account::AccountState::Kind::signed_in;
            if (!signed_in) std::this_thread::sleep_for(5ms);
        }
        // Non-fatal, because fatal assertions cannot be used in a constructor.
        EXPECT_TRUE(signed_in);
        service_ = *sharing_service(app_);
        // `root_` must be set before `seed`, which builds the replica's paths from it.
        with_open_context([&](AppContext& context) { root_ = context.library.root; });
        replica_ = seed("edit");
        // Taken last, so the requests made during sign-in stay out of what `sent` returns.
        first_request_ = double_.requests().size();
    }
    ~ApplyTest() override {
        // Runs while the members still exist: the double is released first, then the runtime
        // finishes its work, so callbacks do not outlast the objects they use.
        double_.release();
        app_.runtime().wait_idle();
    }

    // The deck's replica with `role`, its projection at revision 3.
    managed::Replica seed(std::string_view role) {
        managed::Replica replica;
        replica.account = "u1";
        replica.remote = std::string(kRemote);
        replica.local = std::string(kLocal);
        replica.root = root_;
        replica.path = root_ / "deck-1.json";
        replica.revision = 3;
        replica.view = Value{{"role", role}};
        // Card `a` stands at revision 1 although the deck is at 3. `packet` expects the same 1, so
        // the two must be changed together.
        replica.cards = {{"a", 1}};
        with_open_context([&](AppContext& context) {
            // A failed assertion leaves only this lambda, so the replica is returned either way
            // and the test is marked as failed. Calling `seed` again stores the new role but does
            // not update `replica_`.
            auto stored = managed::upsert_replica(context.sharing_store, replica, deck_file({card("a")}));
            ASSERT_TRUE(stored) << stored.error().render();
        });
        return replica;
    }

    // A validated manual packet of the deck changing card `a`, under operation id `n`.
    managed::ReviewPacket packet(int n, std::optional<std::string> id = {}) {
        // The candidate changes the meaning from "apple" in the base to "pear". The request takes
        // its card from the parsed candidate rather than from a second spelling, so the three
        // texts given to validation agree on what changes.
        const std::string candidate = deck_file({card("a", "pear")});
        auto deck = fernwick_core::deck_file::read_deck_file(candidate).value().deck;
        managed::Request request;
        // An explicit `id` wins over `n`, which lets a test use an id that `operation_id` would
        // not produce.
        request.operation_id = id ? *id : operation_id(n);
        request.format = 3;
        request.language = deck.language;
        managed::Change change;
        change.id = fernwick_core::model::validate_id("a").value();
        change.expected = managed::Expected{1};
        change.card = deck.cards.front();
        request.changes.push_back(std::move(change));
        // Built from `root_` and `replica_`, so a packet can be made only after the replica has
        // been seeded, and it follows later changes to `replica_`.
        managed::ReviewIdentity identity{root_,         std::string(kLocal), "u1", std::string(kRemote),
                                         replica_.path, replica_.path};
        auto validated = managed::validate_review_payload(identity, managed::encode_review_request(request), candidate,
                                                          deck_file({card("a")}));
        EXPECT_TRUE(validated) << validated.error().render();
        return *validated;
    }
    // Not written to the journal; use `journalled` where a step has to find the row in the store.
    std::shared_ptr<const managed::ReviewPacket> shared_packet(int n) {
        return std::make_shared<const managed::ReviewPacket>(packet(n));
    }

    // Journals the packet as the queue does.
    std::shared_ptr<const managed::ReviewPacket> journalled(int n) {
        // The packet that is queued is the one returned, so the row and the packet handed to
        // `apply` have the same operation id and content.
        auto review = shared_packet(n);
        with_open_context([&](AppContext& context) {
            auto queued = managed::enqueue_review(context.sharing_store, *review);
            ASSERT_TRUE(queued) << queued.error().render();
        });
        return review;
    }

    // Runs one of the asynchronous steps and waits (real time: answers come over loopback).
    template <class Start>
    std::expected<Value, CommandError> await(Start&& start) {
        // The promise is shared with the callback, because after a timeout the callback may still
        // run when this function has returned. It takes one answer only: a second `set_value`
        // would throw.
        auto promise = std::make_shared<std::promise<std::expected<Value, CommandError>>>();
        auto future = promise->get_future();
        start([promise](std::expected<Value, CommandError> result) { promise->set_value(std::move(result)); });
        // Each round waits up to 5 ms for the answer and then lets the runtime work, so the limit
        // is at least ten seconds of real time, independent of the manual clock.
        for (int i = 0; i < 2000; ++i) {
            if (future.wait_for(5ms) == std::future_status::ready) break;
            app_.runtime().wait_idle();
        }
        EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
        // Returns before `get`, which would otherwise block for good on an answer that never came.
        // The text "test: no answer" matches no outcome of the service.
        if (future.wait_for(0s) != std::future_status::ready) return std::unexpected(CommandError("test", "no answer"));
        // Lets work that the step left behind after answering settle, so a test reads the journal
        // and the recorded requests in their final state.
        app_.runtime().wait_idle();
        return future.get();
    }

    // The lambda may capture by reference because `await` calls it at once. The session is asked
    // for at each call, so a step started after `set_signed_in` uses the session of that moment.
    std::string apply(std::shared_ptr<const managed::ReviewPacket> review) {
        return outcome(await([&](sharing::ReviewStatusDone done) {
            sharing::apply_review(service_, app_, session(), replica_, review, std::move(done));
        }));
    }
    std::string control(sharing::ControlRequest request, std::shared_ptr<const managed::ReviewPacket> review) {
        return outcome(await([&](sharing::ReviewStatusDone done) {
            sharing::control_review_apply(request, service_, app_, session(), replica_, review, std::move(done));
        }));
    }
    // Gets only the operation id, not the packet, unlike `apply` and `control`, so the row should
    // have been journalled beforehand.
    std::string advance(const std::string& id, bool resume) {
        return outcome(await([&](sharing::ReviewStatusDone done) {
            sharing::advance_review_apply(id, service_, app_, session(), replica_, resume, std::move(done));
        }));
    }

    // The apply route answers `scripted`; the read-back answers the deck at `revision`.
    void script_apply(ScriptedAnswer scripted) { double_.script(apply_target(), std::move(scripted)); }
    // The defaults describe a normal success: revision 5 lies past the replica's 3, and one
    // applied change matches the single change in `packet`.
    void script_receipt(int n, std::uint64_t revision = 5, std::uint32_t applied = 1) {
        script_apply(answer(200, receipt_text(operation_id(n), revision, applied)));
    }
    // Takes the id as text, so a test can also script a receipt that names another operation.
    static std::string receipt_text(const std::string& id, std::uint64_t revision, std::uint32_t applied) {
        return fmt::format(R"({{"operation_id":"{}","revision":{},"applied":{}}})", id, revision, applied);
    }
    void script_read_back(std::uint64_t revision) { double_.script(deck_target(), answer(200, json::to_text(read_back(revision)))); }
    // The service's deck answer at `revision`, card `a` meaning `meaning`.
    static Value read_back(std::uint64_t revision, std::string_view meaning = "pear") {
        // With the default meaning, the card equals the candidate in `packet`, as if the review
        // had been applied. Another meaning makes the deck differ from what was sent.
        Value cards =
            Value::array({Value{{"id", "a"}, {"kind", "word"}, {"text", "사과"}, {"meaning", Value{{"en", meaning}}}}});
        // One number sets both the deck's revision and that of card `a`: `read_back(5)` gives 5
        // for each. The role is "edit" whatever role `seed` stored.
        return Value{
            {"id", kRemote},
            {"deck",
             Value{{"format", 3}, {"id", "remote-deck"}, {"title", "Deck"}, {"language", "ko"}, {"cards", cards}}},
            {"revision", revision},
            {"card_revisions", Value{{"a", revision}}},
            {"sharing", Value{{"role", "edit"}, {"language_workflow", false}}}};
    }
    // Differs from `deck_target` only by its last segment, so the apply answer and the read-back
    // are scripted separately.
    static std::string apply_target() { return fmt::format("/api/v1/sharing/decks/{}/apply", kRemote); }
    static std::string deck_target() { return fmt::format("/api/v1/sharing/decks/{}", kRemote); }

    // The live storage answers every unsent-work count with `counts`.
    void live_counts(Value counts) {
        app_.states().manage(start_live_storage(
            data(), [counts](fernwick_core::sqlite::Connection&, live_store::Request) -> live_store::LiveAnswer {
                return counts;
            }));
    }
    // The live storage takes the count and answers only when the test does (answer_live_job);
    // `live_opening_` is what it says of opening its store meanwhile.
    void silent_live() {
        // The receiver stays in the fixture and nothing takes from it until `answer_live_job`, so
        // a job remains pending for as long as the test wants.
        auto [jobs, receiver] = Channel<LiveStorageJob>::make(4);
        silent_jobs_.emplace(std::move(receiver));
        app_.states().manage(std::make_shared<LiveStorage>(std::move(jobs), live_opening_));
    }
    // Answers the job the silent live storage holds (waiting for it to come) with `answer`.
    void answer_live_job(Value answer) {
        // Call `silent_live` first, since `silent_jobs_` is empty until then. Each call answers
        // one job, and waits if none has arrived.
        auto job = silent_jobs_->receive();
        ASSERT_TRUE(job);
        job->reply.send(std::move(answer));
    }

    // Reads the row under account "u1", the owner of the seeded replica. If loading fails, the
    // test is marked as failed and a default record comes back.
    managed::ReviewApply row(const std::string& id) {
        managed::ReviewApply read;
        with_open_context([&](AppContext& context) {
            auto loaded = managed::load_review(context.sharing_store, id, "u1");
            ASSERT_TRUE(loaded) << loaded.error().render();
            read = *loaded;
        });
        return read;
    }
    std::int64_t number(const std::string& query) {
        // Stays at -1 when the query fails or gives no row, which also fails the test. Only the
        // first column of the first row is read, so a count query fits.
        std::int64_t value = -1;
        with_open_context([&](AppContext& context) {
            auto statement = context.sharing_store.prepare(query);
            ASSERT_TRUE(statement) << query;
            auto step = statement->step();
            ASSERT_TRUE(step && *step) << query;
            value = statement->column_int64(0);
        });
        return value;
    }
    std::optional<std::string> text(const std::string& query) {
        std::optional<std::string> value;
        with_open_context([&](AppContext& context) {
            auto statement = context.sharing_store.prepare(query);
            ASSERT_TRUE(statement) << query;
            auto step = statement->step();
            ASSERT_TRUE(step && *step) << query;
            // An SQL NULL gives an empty optional, which keeps it apart from an empty string.
            if (!statement->column_is_null(0)) value = statement->column_text(0);
        });
        return value;
    }
    // A journal step through the context's connection.
    template <class Step>
    void journal_step(Step&& step) {
        // `step` gets the open store and must return a result whose error can be rendered; its
        // value is not used.
        with_open_context([&](AppContext& context) {
            auto done = step(context.sharing_store);
            ASSERT_TRUE(done) << done.error().render();
        });
    }

    std::vector<RecordedRequest> sent() const {
        auto all = double_.requests();
        // Skips what was recorded before `first_request_`, so an empty list means that the test
        // itself caused no request.
        return {all.begin() + static_cast<std::ptrdiff_t>(first_request_), all.end()};
    }
    account::SessionHandle session() { return *account::current_session(account_); }
    // Signs out on this PC (a new session generation), or back in with the same token.
    void set_signed_in(bool signed_in) {
        // The lock covers both the change of session and the new generation, so code that takes
        // the same lock cannot see one without the other. Signing back in also advances the
        // generation, although the token is the same.
        auto data = account_->lock();
        if (signed_in) {
            data->session = account::SavedSession{std::string(kToken), {"u1", "ann@example.com", "Ann"}};
        } else {
            data->session.reset();
        }
        account_->advance_generation(*data);
    }
    int events(std::string_view name) {
        // The counter is shared with the listener, which stays registered after this call. Events
        // sent before the call are not counted. The result is an index for `count`: 0 for the
        // first registration, 1 for the second.
        auto counter = std::make_shared<int>(0);
        app_.listen(name, [counter](std::string_view) { ++*counter; });
        counters_.push_back(counter);
        return static_cast<int>(counters_.size() - 1);
    }
    int count(int counter) const { return *counters_[static_cast<std::size_t>(counter)]; }

    // Declared first among these members and therefore destroyed last, after the account and
    // sharing services that talk to it.
    ServiceDouble double_;
    std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
    std::shared_ptr<account::AccountService> account_;
    std::shared_ptr<SharingService> service_;
    std::filesystem::path root_;
    managed::Replica replica_;
    std::size_t first_request_ = 0;
    std::optional<Channel<LiveStorageJob>::Receiver> silent_jobs_;
    // Shared with the live storage that `silent_live` creates, so a test can change the flag while
    // a job is pending.
    std::shared_ptr<std::atomic<bool>> live_opening_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::shared_ptr<int>> counters_;
};

}  // namespace apply_test

}  // namespace fernwick::testing
