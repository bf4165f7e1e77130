// The access-request actions of `sharing_request` against the loopback double: the requester's
// status, create and withdraw, the deck side's queue and decisions, the context pair that ties
// them together, the input refused before sending and the answers refused after it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "deck_actions_fixture.hpp"
#include "fernwick/sharing/access_requests.hpp"

namespace fernwick::testing {
namespace {

using Value = fernwick_core::json::Value;
using namespace std::chrono_literals;

constexpr std::string_view kRequestInvite = "7c6b5a4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d";
constexpr std::string_view kRequest = "6b5a8c0e-7f9d-4ebf-8ac2-3d4e5f6a7b8c";
// Input that is malformed gets this answer. Well-formed input that belongs to another account,
// session or deck gets the reopen answer instead.
constexpr std::string_view kBadAccessInput = "invalid: Invalid access request.";
constexpr std::string_view kReopenRequest = "cancelled: Open this access request again.";
// Returned when the body breaks a limit on its form, such as too many members or a repeated name.
// A readable answer that contradicts the request gives `kIncomplete`.
constexpr std::string_view kUnreadable = "invalid-response: The sharing response did not match the expected format.";

// One access request as the service reports it, with `changes` applied.
Value record(Value changes = Value::object()) {
    // The defaults describe an undecided request, so role, decision time and retry time are null
    // rather than absent.
    Value value{{"id", kRequest},           {"remote", kRemote},   {"name", "Bo"},          {"email", "bo@example.com"},
                {"state", "pending"},       {"role", nullptr},     {"created_at", 1000},    {"expires_at", 5000},
                {"decided_at", nullptr},    {"retry_at", nullptr}};
    // Changes may overwrite a default or add a new member, which is how tests slip in an unknown
    // `extra`.
    for (const auto& [key, member] : changes.items()) value[key] = member;
    return value;
}

// A queue answer of `count` pending requests with distinct ids.
Value queue(std::size_t count) {
    Value requests = Value::array();
    for (std::size_t i = 0; i < count; ++i) {
        // The counter fills the last twelve hex digits, starting at 1: the first id ends in
        // 000000000001 and the fiftieth in 000000000032.
        requests.push_back(record(Value{{"id", fmt::format("6b5a8c0e-7f9d-4ebf-8ac2-{:012x}", i + 1)}}));
    }
    return Value{{"remote", kRemote}, {"requests", requests}};
}

class AccessActionsTest : public DeckActionsTest {
protected:
    // Dereferences the current session without a check, so it may only be called while an account
    // is signed in.
    std::uint64_t generation() { return account::current_session(service())->generation; }

    // The context the page gets for an answer about `remote` on the requester's target.
    std::string target_context(std::string_view kind, std::string_view id, std::string_view remote,
                               std::optional<std::uint64_t> generation_number = std::nullopt) {
        // The key binds session generation, account, library folder and target. Passing a
        // generation number replaces the current one, which lets a test build a context from an
        // earlier session.
        auto key = sharing::write_access_target_key(generation_number.value_or(generation()), "u1", library_root_,
                                                    kind, id);
        // A missing key is recorded as a failure without stopping the test, so the next line falls
        // back to an empty key instead of dereferencing nothing.
        EXPECT_TRUE(key);
        return sharing::format_access_context(key ? *key : "", remote);
    }
    // The context the deck side gets for the shared deck.
    std::string deck_context() { return sharing::format_access_context(context_text(), kRemote); }

    // A requester's input on the target, tied to `remote` when given, with `extra` members.
    Value requester(std::string_view kind, std::string_view id, std::optional<std::string_view> remote,
                    Value extra = Value::object()) {
        Value value{{"account", "u1"}, {"target", Value{{"kind", kind}, {"id", id}}}};
        // Remote and context are added together or not at all, since the actions refuse a context
        // that comes without its remote.
        if (remote) {
            value["remote"] = *remote;
            value["context"] = target_context(kind, id, *remote);
        }
        // Applied last, so `extra` can also replace the standard members, as the case with account
        // `u2` does.
        for (const auto& [key, member] : extra.items()) value[key] = member;
        return value;
    }
    // The three members that a create action forwards as its request body. Account, target and
    // context stay on this side.
    static Value created() {
        return Value{{"request_id", kRequest}, {"display_name", "Bo"}, {"disclose_identity", true}};
    }
    // The deck side's input, tied to the deck unless `paired` is false.
    Value deck_side(Value extra = Value::object(), bool paired = true) {
        // Unlike a requester's input this has no target, because the deck is named by the separate
        // deck argument of the request.
        Value value{{"account", "u1"}};
        if (paired) {
            value["remote"] = kRemote;
            value["context"] = deck_context();
        }
        for (const auto& [key, member] : extra.items()) value[key] = member;
        return value;
    }
    // Scripts the double's reply for a path below the sharing prefix. It has to run before the
    // request that will fetch it.
    void answer_path(std::string path, const Value& body, std::uint16_t status = 200) {
        double_.script("/api/v1/sharing" + path, answer(status, body.dump()));
    }
    std::string deck_path(std::string_view rest) { return fmt::format("/decks/{}/{}", kRemote, rest); }
};

// A target of kind `decks` already names its deck, so the answer must be about that same deck. An
// invitation learns its deck from the answer.
TEST_F(AccessActionsTest, StatusAcceptsTheDeckItExpects) {
    const auto decks_path = fmt::format("/decks/{}/access-request", kRemote);
    // The unknown member `extra` must be missing from the result, since the page gets only the
    // known members plus the context.
    answer_path(decks_path, Value{{"remote", kRemote}, {"state", "none"}, {"extra", 1}});
    EXPECT_EQ(parsed(request("access-status", requester("decks", kRemote, std::nullopt), std::nullopt)),
              (Value{{"context", target_context("decks", kRemote, kRemote)}, {"remote", kRemote}, {"state", "none"}}));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].method, "GET");
    EXPECT_EQ(sent()[0].target, "/api/v1/sharing" + decks_path);

    // This request sends remote and context along, showing that the pair returned by a first
    // status is accepted by the next one.
    answer_path(decks_path, Value{{"remote", kRemote}, {"state", "member"}, {"role", "owner"}});
    EXPECT_EQ(parsed(request("access-status", requester("decks", kRemote, kRemote), std::nullopt))["role"], "owner")
        << "with the context pair of the first answer";
    // When a request exists, the status is the whole record. It reaches the page with its nulls
    // intact and the context added.
    answer_path(decks_path, record(Value{{"extra", 1}}));
    Value expected = record();
    expected["context"] = target_context("decks", kRemote, kRemote);
    EXPECT_EQ(parsed(request("access-status", requester("decks", kRemote, std::nullopt), std::nullopt)), expected);
    // A well-formed answer about another deck is refused, because the target asked for `kRemote`.
    answer_path(decks_path, Value{{"remote", kOtherRemote}, {"state", "none"}});
    EXPECT_EQ(request("access-status", requester("decks", kRemote, std::nullopt), std::nullopt), kIncomplete);
    // `reader` is not accepted as a member's role, so the whole answer is refused rather than
    // passed on.
    answer_path(decks_path, Value{{"remote", kRemote}, {"state", "member"}, {"role", "reader"}});
    EXPECT_EQ(request("access-status", requester("decks", kRemote, std::nullopt), std::nullopt), kIncomplete);

    // An invitation names no deck: the answer tells which one it is.
    answer_path("/invitation/access-request", Value{{"remote", kOtherRemote}, {"state", "none"}});
    // The context combines the invitation's id as target with the deck named in the answer, here
    // `kOtherRemote`.
    EXPECT_EQ(parsed(request("access-status", requester("invites", kRequestInvite, std::nullopt), std::nullopt))["context"],
              target_context("invites", kRequestInvite, kOtherRemote));
    EXPECT_EQ(sent().back().target, "/api/v1/sharing/invitation/access-request");
    // The invitation id travels in a header and does not appear in the path.
    EXPECT_EQ(sent().back().header("x-fwk-invitation"), std::string(kRequestInvite));
    EXPECT_FALSE(feed_woken()) << "reading a status changes nothing";
}

TEST_F(AccessActionsTest, ChangesGoToTheirPathsAndWakeTheFeed) {
    const Value withdrawn{{"remote", kRemote}, {"request_id", kRequest}, {"state", "withdrawn"}, {"extra", 1}};
    struct Case {
        std::string label;
        std::string action;
        // Empty for the requester's actions, which name a target in their input, and the local
        // deck for decisions.
        std::optional<std::string> deck;
        Value input;
        std::string path;
        std::string body;
        Value answer;
        Value result;  // without `context`
    };
    Value pending = record();
    // Creating from an invitation uses the invitation path, but withdrawing uses the deck path
    // even when the target is an invitation, as the deck is known by then. Declining sends an
    // explicit null role. The doubled braces in the format strings come out as single ones, and
    // the bodies list their members in alphabetical order, which matters because they are compared
    // as text.
    const std::vector<Case> cases = {
        {"create from a deck link", "access-create", std::nullopt, requester("decks", kRemote, kRemote, created()),
         deck_path("access-request"),
         fmt::format(R"({{"disclose_identity":true,"display_name":"Bo","request_id":"{}"}})", kRequest),
         record(Value{{"extra", 1}}), pending},
        {"create from an invitation", "access-create", std::nullopt,
         requester("invites", kRequestInvite, kRemote, created()), "/invitation/request-access",
         fmt::format(R"({{"disclose_identity":true,"display_name":"Bo","request_id":"{}"}})", kRequest), record(),
         pending},
        {"withdraw from an invitation", "access-withdraw", std::nullopt,
         requester("invites", kRequestInvite, kRemote, Value{{"request_id", kRequest}}), deck_path("withdraw-access"),
         fmt::format(R"({{"request_id":"{}"}})", kRequest), withdrawn,
         Value{{"remote", kRemote}, {"request_id", kRequest}, {"state", "withdrawn"}}},
        {"decline", "access-decide", std::string(kLocal), deck_side(Value{{"request_id", kRequest}, {"role", nullptr}}),
         deck_path("decide-access"), fmt::format(R"({{"request_id":"{}","role":null}})", kRequest),
         Value{{"remote", kRemote}, {"request_id", kRequest}, {"state", "declined"}, {"role", nullptr}},
         Value{{"remote", kRemote}, {"request_id", kRequest}, {"state", "declined"}, {"role", nullptr}}},
        {"approve to edit", "access-decide", std::string(kLocal), deck_side(Value{{"request_id", kRequest}, {"role", "edit"}}),
         deck_path("decide-access"), fmt::format(R"({{"request_id":"{}","role":"edit"}})", kRequest),
         Value{{"remote", kRemote}, {"request_id", kRequest}, {"state", "approved"}, {"role", "edit"}, {"x", 2}},
         Value{{"remote", kRemote}, {"request_id", kRequest}, {"state", "approved"}, {"role", "edit"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        answer_path(c.path, c.answer);
        const Value result = parsed(request(c.action, c.input, c.deck));
        Value expected = c.result;
        // A requester gets back the same context it sent, while the deck side gets the one for the
        // shared deck.
        expected["context"] = c.deck ? Value(deck_context()) : c.input["context"];
        EXPECT_EQ(result, expected);
        ASSERT_FALSE(sent().empty());
        EXPECT_EQ(sent().back().method, "POST");
        // Sent requests pile up over the loop, so the last entry belongs to the current case.
        EXPECT_EQ(sent().back().target, "/api/v1/sharing" + c.path);
        EXPECT_EQ(sent().back().body, c.body);
        EXPECT_TRUE(feed_woken());
    }
    // Each case sends one request, so index 1 is the second case, the creation from an invitation.
    EXPECT_EQ(sent()[1].header("x-fwk-invitation"), std::string(kRequestInvite));
}

TEST_F(AccessActionsTest, AnswersThatDoNotMatchTheChangeAreRefused) {
    // Keeps a missing role apart from a null one: `std::nullopt` leaves the member out, while an
    // empty `Value` writes null.
    const auto decided = [](Value state, std::optional<Value> role, std::string_view id = kRequest) {
        Value value{{"remote", kRemote}, {"request_id", id}, {"state", std::move(state)}};
        if (role) value["role"] = *role;
        return value;
    };
    struct Case {
        std::string label;
        Value role;  // sent
        Value answer;
    };
    // An answer has to repeat the deck and the request id, and its state and role must fit what
    // was sent. A null role needs `declined` with a null role, and `edit` needs `approved` with
    // `edit`. Each entry breaks part of this, and the second shows that leaving the role out does
    // not count as null.
    const std::vector<Case> cases = {
        {"declined answered approved", Value(), decided("approved", Value())},
        {"declined without role", Value(), decided("declined", std::nullopt)},
        {"edit answered declined", "edit", decided("declined", Value("edit"))},
        {"edit answered with study", "edit", decided("approved", Value("study"))},
        {"another request", "study", decided("approved", Value("study"), "6b5a8c0e-7f9d-4ebf-8ac2-000000000001")},
        {"another deck", "study",
         Value{{"remote", kOtherRemote}, {"request_id", kRequest}, {"state", "approved"}, {"role", "study"}}},
    };
    for (const auto& c : cases) {
        answer_path(deck_path("decide-access"), c.answer);
        EXPECT_EQ(request("access-decide", deck_side(Value{{"request_id", kRequest}, {"role", c.role}})), kIncomplete)
            << c.label;
    }
    // The ids match here, but a withdrawal must be answered with the state `withdrawn`, so
    // `pending` is refused.
    answer_path(deck_path("withdraw-access"), Value{{"remote", kRemote}, {"request_id", kRequest}, {"state", "pending"}});
    EXPECT_EQ(request("access-withdraw", requester("decks", kRemote, kRemote, Value{{"request_id", kRequest}}),
                      std::nullopt),
              kIncomplete);
}

// Checks run before any traffic, so the double needs no scripted answers here.
TEST_F(AccessActionsTest, BadInputIsRefusedBeforeSending) {
    // Starts from a complete, valid create input, so the given change is the sole reason for the
    // refusal.
    const auto create_with = [&](Value changes) {
        Value members = created();
        for (const auto& [key, member] : changes.items()) members[key] = member;
        return requester("decks", kRemote, kRemote, members);
    };
    Value other_target = requester("decks", kRemote, kRemote, created());
    // A target must have exactly its kind and id, so a third member makes it malformed.
    other_target["target"]["extra"] = 1;
    Value bad_kind = requester("decks", kRemote, std::nullopt);
    // The accepted kind is `decks`, in the plural.
    bad_kind["target"]["kind"] = "deck";
    Value earlier_generation = requester("decks", kRemote, kRemote, created());
    // Well formed in every part but made for the generation before the current one, so it asks for
    // reopening instead of being called invalid.
    earlier_generation["context"] = target_context("decks", kRemote, kRemote, generation() - 1);
    // Remote and context agree with each other here, but the target names `kRemote`. The mismatch
    // lies between the pair and the target.
    Value other_remote = requester("decks", kRemote, kOtherRemote, created());
    Value context_only = requester("decks", kRemote, std::nullopt);
    // Added by hand because the helper adds remote and context only as a pair.
    context_only["context"] = target_context("decks", kRemote, kRemote);
    Value no_request_id = create_with(Value::object());
    no_request_id.erase("request_id");
    Value deck_earlier = deck_side(Value{{"request_id", kRequest}, {"role", nullptr}});
    // The remote is right and only the key inside the context is foreign, so the refusal comes
    // from comparing keys.
    deck_earlier["context"] = sharing::format_access_context("[0]", kRemote);

    struct Case {
        std::string label;
        std::string action;
        std::optional<std::string> deck;
        Value input;
        std::string_view expected;
    };
    const std::optional<std::string> none;
    const std::optional<std::string> local = std::string(kLocal);
    // The entries run from malformed input, through input of another account, session or deck, to
    // a deck that is not shared. The wrong type is refused as firmly as the wrong value:
    // disclosure sent as the text `true` fails just like false. U+200E is an invisible direction
    // mark, so a name containing it would look like plain `Bo`.
    const std::vector<Case> cases = {
        {"identity not disclosed", "access-create", none, create_with(Value{{"disclose_identity", false}}), kBadAccessInput},
        {"disclosure as text", "access-create", none, create_with(Value{{"disclose_identity", "true"}}), kBadAccessInput},
        {"a name of spaces", "access-create", none, create_with(Value{{"display_name", "   "}}), kBadAccessInput},
        {"a name of 81 characters", "access-create", none, create_with(Value{{"display_name", std::string(81, 'n')}}),
         kBadAccessInput},
        {"a name with U+200E", "access-create", none, create_with(Value{{"display_name", "B\u200Eo"}}), kBadAccessInput},
        {"an upper-case request id", "access-create", none,
         create_with(Value{{"request_id", "6B5A8C0E-7F9D-4EBF-8AC2-3D4E5F6A7B8C"}}), kBadAccessInput},
        {"no request id", "access-create", none, no_request_id, kBadAccessInput},
        {"an extra key", "access-create", none, create_with(Value{{"role", "edit"}}), kBadAccessInput},
        {"a target of three members", "access-create", none, other_target, kBadAccessInput},
        {"a target kind deck", "access-status", none, bad_kind, kBadAccessInput},
        {"a deck for a requester", "access-status", local, requester("decks", kRemote, std::nullopt), kBadAccessInput},
        {"no deck for the queue", "access-queue", none, deck_side(Value::object(), false), kBadAccessInput},
        {"role owner", "access-decide", local, deck_side(Value{{"request_id", kRequest}, {"role", "owner"}}), kBadAccessInput},
        {"no role", "access-decide", local, deck_side(Value{{"request_id", kRequest}}), kBadAccessInput},
        {"a target on the deck side", "access-queue", local,
         deck_side(Value{{"target", Value{{"kind", "decks"}, {"id", kRemote}}}}), kBadAccessInput},
        {"input that is no object", "access-queue", local, Value::array(), kBadAccessInput},
        {"a remote that is no UUID", "access-status", none, requester("decks", kRemote, "deck"), kBadAccessInput},
        {"a context without its remote", "access-status", none, context_only, kBadAccessInput},
        {"another account", "access-status", none,
         requester("decks", kRemote, std::nullopt, Value{{"account", "u2"}}), kReopenRequest},
        {"no account", "access-queue", local, Value::object(), kReopenRequest},
        {"a context of an earlier session", "access-create", none, earlier_generation, kReopenRequest},
        {"a context of another deck", "access-create", none, other_remote, kReopenRequest},
        {"a stale deck-side context", "access-decide", local, deck_earlier, kReopenRequest},
        {"a deck that is not shared", "access-queue", std::string("plain"), deck_side(), "not-found: This deck is not shared."},
    };
    for (const auto& c : cases) EXPECT_EQ(request(c.action, c.input, c.deck), c.expected) << c.label;
    // Checked once after the loop, so a single request sent by any of the cases fails the test.
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(feed_woken());
}

TEST_F(AccessActionsTest, QueueAnswersAreReadStrictly) {
    Value twice = queue(2);
    // The two ids would end in 1 and 2. Copying the first makes the requests duplicates while the
    // list stays well formed.
    twice["requests"][1]["id"] = twice["requests"][0]["id"];
    Value declined = queue(1);
    // This record is consistent in itself, with a decision time and a retry time, but the queue
    // may hold only pending requests.
    declined["requests"][0] = record(Value{{"state", "declined"}, {"decided_at", 2000}, {"retry_at", 3000}});
    Value elsewhere = queue(1);
    // The outer remote still names the right deck, so this shows that the remote of each request
    // is checked too.
    elsewhere["requests"][0]["remote"] = kOtherRemote;
    Value widest = queue(1);
    // With `remote` and `requests` already present, thirty extras make 32 members, the widest
    // answer accepted here. One more makes 33.
    for (int i = 0; i < 30; ++i) widest[fmt::format("extra{}", i)] = i;
    Value too_wide = widest;
    too_wide["extra30"] = 30;
    Value other_deck = queue(1);
    other_deck["remote"] = kOtherRemote;
    struct Case {
        std::string label;
        Value answer;
        std::string_view refused;  // empty when accepted
    };
    // Limits are tested on both sides, 50 against 51 requests and 32 against 33 members. Exceeding
    // one makes the answer unreadable, while wrong content within the limits makes it incomplete.
    const std::vector<Case> cases = {
        {"50 requests", queue(50), ""},
        {"51 requests", queue(51), kUnreadable},
        {"a request twice", twice, kIncomplete},
        {"a request not pending", declined, kIncomplete},
        {"a request of another deck", elsewhere, kIncomplete},
        {"32 members", widest, ""},
        {"33 members", too_wide, kUnreadable},
        {"another deck", other_deck, kIncomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        answer_path(deck_path("access-requests"), c.answer);
        // Sent without remote and context, which the queue allows. The result carries the deck's
        // context all the same.
        const auto outcome = request("access-queue", deck_side(Value::object(), false));
        if (!c.refused.empty()) {
            EXPECT_EQ(outcome, c.refused);
            continue;
        }
        const Value result = parsed(outcome);
        // Rebuilding the list from its length works because the ids are generated in order. It
        // also shows that the thirty extra members were dropped.
        EXPECT_EQ(result, (Value{{"remote", kRemote}, {"requests", queue(c.answer["requests"].size())["requests"]},
                                 {"context", deck_context()}}));
    }
    EXPECT_EQ(sent().back().method, "GET");
    EXPECT_EQ(sent().back().target, "/api/v1/sharing" + deck_path("access-requests"));
    EXPECT_FALSE(feed_woken()) << "listing changes nothing";

    // A repeated member name in the body itself.
    double_.script("/api/v1/sharing" + deck_path("access-requests"),
                   answer(200, fmt::format(R"({{"remote":"{}","remote":"{}","requests":[]}})", kRemote, kRemote)));
    EXPECT_EQ(request("access-queue", deck_side()), kUnreadable);
}

TEST_F(AccessActionsTest, StudyMemberCannotSeeOrDecideRequests) {
    // Replaces the fixture's replica with one whose role is `study`, before any action runs.
    replica_ = seed("study");
    EXPECT_EQ(request("access-queue", deck_side(Value::object(), false)), kStudyOnly);
    EXPECT_EQ(request("access-decide", deck_side(Value{{"request_id", kRequest}, {"role", "edit"}})), kStudyOnly);
    // The role is checked locally, so neither action reaches the service.
    EXPECT_TRUE(sent().empty());
}

TEST_F(AccessActionsTest, FourActionsRunAtOnceAndAFifthWaitsTenSeconds) {
    auto held = answer(200, Value{{"remote", kRemote}, {"state", "none"}}.dump());
    // The double holds back its replies until it is released, which keeps the first four actions
    // running for as long as the test needs.
    held.stall = ScriptedAnswer::Stall::before_head;
    double_.script("/api/v1/sharing" + deck_path("access-request"), held);
    std::vector<std::future<Reply>> running;
    for (int i = 0; i < 4; ++i) {
        running.push_back(start("access-status", requester("decks", kRemote, std::nullopt), std::nullopt));
    }
    // Waits until all four have reached the double. Starting the fifth earlier could let it take
    // one of the four places.
    ASSERT_TRUE(wait_for_sent(4));
    auto fifth = start("access-status", requester("decks", kRemote, std::nullopt), std::nullopt);
    // Lets the fifth action get as far as its wait before time moves. Otherwise the clock could
    // advance first and the ten seconds would be counted from a later point.
    app_.runtime().wait_idle();
    clock_.advance(9s);
    app_.runtime().wait_idle();
    // After nine seconds the fifth must still be waiting, neither refused early nor let through.
    EXPECT_EQ(fifth.wait_for(0s), std::future_status::timeout);
    // This second brings the wait to 9 + 1 = 10, where the action gives up with a busy answer.
    clock_.advance(1s);
    EXPECT_EQ(outcome(fifth.get()), "busy: Access requests are busy. Try again in a moment.");
    // The first four were only held, not harmed by the fifth giving up, so they now finish
    // normally.
    double_.release();
    for (auto& reply : running) EXPECT_EQ(parsed(outcome(reply.get()))["state"], "none");
    // Still four, so the action that gave up sent nothing.
    EXPECT_EQ(sent().size(), 4u);
}

}  // namespace
}  // namespace fernwick::testing
