// `sharing_request` through the dispatcher for "u1" (Ann), signed in against the loopback double
// of the service: a library folder and data folder of the test's own with the context opened from
// them, the sharing service, and one shared deck ("local-deck", shared deck kRemote) recorded in
// "sharing.sqlite" as Ann's, with the role the test gives it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "../account/signed_in_learner.hpp"
#include "fernwick/service/join_page.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "sharing_messages.hpp"

namespace fernwick::testing {

inline constexpr std::string_view kRemote = "0b9a2c4e-1f3d-4e5a-8b6c-7d8e9f0a1b2c";
inline constexpr std::string_view kLocal = "local-deck";
inline constexpr std::string_view kOtherRemote = "9c8b7a6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
// The operation id the deck actions' tests give their requests.
inline constexpr std::string_view kOperation = "3e2d5f7b-4c6a-4b8d-9e9f-0a1b2c3d4e5f";

class DeckActionsTest : public ::testing::Test, protected SignedInLearner {
protected:
    using Value = fernwick_core::json::Value;

    DeckActionsTest()
        : root_(std::filesystem::temp_directory_path() /
                ("fernwick-deck-actions-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "home" / "Documents" / "Fernwick");
    }
    ~DeckActionsTest() override {
        double_.release();
        app_.runtime().wait_idle();
        std::filesystem::remove_all(root_);
    }

    void SetUp() override {
        auto opened = open_app_context(system());
        ASSERT_TRUE(opened) << opened.error();
        app_.states().manage(std::make_shared<Shared>(std::move(opened), nullptr, system()));
        register_sharing_service(app_);
        app_.states().manage(std::make_shared<JoinPageOrigin>(JoinPageOrigin{double_.url()}));
        sharing::register_sharing_request(table_);
        ASSERT_TRUE(wait_until_signed_in());
        service_ = *sharing_service(app_);
        with_context([&](AppContext& context) { library_root_ = context.library.root; });
        replica_ = seed("owner");
        // Signing in may wake the change feed once, late on a slow machine; the tests count only
        // the wakes of their own actions.
        app_.runtime().wait_idle();
        feed_woken();
    }

    ContextSystem system() const {
        ContextSystem system;
        system.environment.variables["FERNWICK_DATA"] = (root_ / "data").string();
        system.environment.home = root_ / "home";
        system.report = [](std::string_view) {};
        return system;
    }

    template <class Body>
    void with_context(Body&& body) {
        auto guard = app_.states().get<Shared>()->context.lock();
        ASSERT_TRUE(guard && **guard);
        body(***guard);
    }

    // The deck's one card c1 as the service keeps it.
    static Value deck_document(std::string_view id) {
        return Value{{"format", 1},
                     {"id", id},
                     {"title", "Shared"},
                     {"language", "es"},
                     {"cards", Value::array({Value{{"id", "c1"}, {"kind", "word"}, {"text", "w1"},
                                                   {"meaning", Value{{"en", "m"}}}}})}};
    }

    // Records Ann's replica of kRemote as "local-deck" with `role` in its stored view.
    fernwick_core::managed::Replica seed(std::string_view role) {
        fernwick_core::managed::Replica replica;
        replica.account = "u1";
        replica.remote = kRemote;
        replica.local = kLocal;
        replica.root = library_root_;
        replica.path = library_root_ / "Shared decks" / "local-deck.json";
        replica.revision = 4;
        replica.view = Value{{"role", role}};
        replica.cards = {{"c1", 1}};
        with_context([&](AppContext& context) {
            EXPECT_TRUE(fernwick_core::managed::upsert_replica(context.sharing_store, replica,
                                                               fernwick_core::json::to_text(deck_document(kLocal))));
        });
        return replica;
    }

    // The context text the first answer gives the page.
    std::string context_text() {
        auto session = account::current_session(service());
        auto text = sharing::operation_key_text(session->generation, replica_);
        EXPECT_TRUE(text);
        return text ? *text : std::string();
    }

    // Consumes a pending wake of the change feed; true when there was one.
    bool feed_woken() {
        if (!service_->feed_wake.pending()) return false;
        service_->feed_wake.async_wait(app_.runtime(), std::chrono::hours(1), [](bool) {});
        app_.runtime().wait_idle();
        return true;
    }

    // Answers `segment` under the deck's path.
    void answer_deck(std::string_view segment, std::string body, std::uint16_t status = 200) {
        double_.script(fmt::format("/api/v1/sharing/decks/{}/{}", kRemote, segment), answer(status, std::move(body)));
    }

    std::future<Reply> start(std::string_view action, std::optional<Value> input,
                             std::optional<std::string> deck = std::string(kLocal)) {
        Value args{{"action", action}};
        if (deck) args["deck"] = *deck;
        if (input) args["input"] = *input;
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        dispatcher_.handle(Invocation{"sharing_request", fernwick_core::json::to_text(args), "main",
                                      [promise](Reply r) { promise->set_value(std::move(r)); }});
        return future;
    }
    // "code: message" of a failed request, or the answer's JSON text.
    std::string request(std::string_view action, std::optional<Value> input,
                        std::optional<std::string> deck = std::string(kLocal)) {
        return outcome(start(action, std::move(input), std::move(deck)).get());
    }
    static std::string outcome(const Reply& reply) {
        if (reply.ok) return reply.json;
        auto value = fernwick_core::json::parse_value(reply.json);
        if (!value || !value->is_object()) return reply.json;
        return (*value)["code"].get<std::string>() + ": " + (*value)["message"].get<std::string>();
    }
    static Value parsed(std::string_view text) {
        auto value = fernwick_core::json::parse_value(text);
        EXPECT_TRUE(value) << text;
        return value ? *value : Value();
    }

    std::filesystem::path root_;
    std::filesystem::path library_root_;
    CommandTable table_;
    Dispatcher dispatcher_{app_, table_};
    std::shared_ptr<SharingService> service_;
    fernwick_core::managed::Replica replica_;

private:
    static inline int counter_ = 0;
};

}  // namespace fernwick::testing
