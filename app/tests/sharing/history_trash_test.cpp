// The shared history and trash actions of `sharing_request` for a member who may edit the deck,
// against the loopback double: the requests they send, the input refused before sending, the
// context pair, the role check and the local refresh after a restore from the trash.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "deck_actions_fixture.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick::testing {
namespace {

using Value = fernwick_core::json::Value;
namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

constexpr std::string_view kSession = "5a4f7b9d-6e8c-4dae-9fb1-2c3d4e5f6a7b";
constexpr std::string_view kOperation = "3e2d5f7b-4c6a-4b8d-9e9f-0a1b2c3d4e5f";
constexpr std::string_view kBadHistory = "invalid: Invalid shared history request.";
constexpr std::string_view kBadTrash = "invalid: Invalid deleted-card request.";
constexpr std::string_view kReopen = "cancelled: Open this deck again.";
constexpr std::string_view kStudyOnly = "permission-denied: You can study this deck, but cannot edit it.";

// `count` distinct card ids c0, c1, ...
Value card_ids(std::size_t count) {
    Value ids = Value::array();
    for (std::size_t i = 0; i < count; ++i) ids.push_back(fmt::format("c{}", i));
    return ids;
}

class HistoryTrashTest : public DeckActionsTest {
protected:
    // The context pair with `extra` members.
    Value paired(Value extra = Value::object()) {
        Value value{{"remote", kRemote}, {"context", context_text()}};
        for (const auto& [key, member] : extra.items()) value[key] = member;
        return value;
    }
    std::string deck_path(std::string_view rest) { return fmt::format("/api/v1/sharing/decks/{}/{}", kRemote, rest); }
    // The service's whole shared deck after a change: revision 5 with cards c1 and c2.
    Value changed_deck() {
        Value deck = deck_document("remote-deck");
        deck["cards"].push_back(Value{{"id", "c2"}, {"kind", "word"}, {"text", "w2"}, {"meaning", Value{{"en", "m"}}}});
        return Value{{"id", kRemote},
                     {"deck", deck},
                     {"revision", 5},
                     {"card_revisions", Value{{"c1", 1}, {"c2", 2}}},
                     {"sharing", Value{{"role", "owner"}}}};
    }
    std::optional<managed::Replica> stored_replica() {
        std::optional<managed::Replica> found;
        with_context([&](AppContext& context) {
            auto read = managed::read_replica_metadata(context.sharing_store, library_root_, kLocal);
            ASSERT_TRUE(read);
            found = *read;
        });
        return found;
    }
};

TEST_F(HistoryTrashTest, HistoryReadsTheFirstPageWithoutTheContextPair) {
    answer_deck("history", R"({"items":[],"next":null})");
    const Value first = parsed(request("history-read", Value{{"before", nullptr}}));
    EXPECT_EQ(first["remote"], kRemote);
    EXPECT_EQ(first["context"], context_text());
    EXPECT_EQ(first["items"], Value::array());
    EXPECT_EQ(request("history-read", Value::object()), kBadHistory) << "before absent";
    ASSERT_EQ(sent().size(), 1u);
    for (const auto& sent_request : sent()) {
        EXPECT_EQ(sent_request.method, "GET");
        EXPECT_EQ(sent_request.target, deck_path("history"));
        EXPECT_EQ(sent_request.body, "");
    }

    EXPECT_EQ(request("history-read", Value{{"before", nullptr}, {"remote", kRemote}}), kReopen);
    EXPECT_EQ(request("history-read", Value{{"before", kSession}}), kReopen) << "a later page needs the pair";
    EXPECT_EQ(request("history-read", paired(Value{{"before", nullptr}, {"context", "[1]"}})), kReopen);
    EXPECT_EQ(sent().size(), 1u);

    EXPECT_EQ(parsed(request("history-read", paired(Value{{"before", kSession}})))["remote"], kRemote);
    EXPECT_EQ(sent().back().target, deck_path(fmt::format("history?before={}", kSession)));
}

TEST_F(HistoryTrashTest, HistoryRequestsCarryTheirQueryAndBody) {
    for (const auto* segment : {"history-cards", "history-preview", "restore-history-card", "history-selection",
                                "restore-history-cards"}) {
        answer_deck(segment, R"({"cards":[]})");
    }
    const Value restored{{"card_id", "c1"}, {"base_revision", 2}, {"base_generation", nullptr}};
    struct Case {
        std::string action;
        Value input;
        std::string target;
        std::string body;
        bool wakes;
    };
    const std::vector<Case> cases = {
        {"history-cards", paired(Value{{"session_id", kSession}, {"after", nullptr}}),
         fmt::format("history-cards?session={}", kSession), "", false},
        {"history-cards", paired(Value{{"session_id", kSession}, {"after", "c9"}}),
         fmt::format("history-cards?session={}&after=c9", kSession), "", false},
        {"history-preview", paired(Value{{"session_id", kSession}, {"card_id", "c1"}}), "history-preview",
         fmt::format(R"({{"card_id":"c1","session_id":"{}"}})", kSession), false},
        {"history-restore",
         paired(Value{{"session_id", kSession},
                      {"card_id", "c1"},
                      {"operation_id", kOperation},
                      {"base_revision", 3},
                      {"base_generation", nullptr}}),
         "restore-history-card",
         fmt::format(R"({{"base_generation":null,"base_revision":3,"card_id":"c1","operation_id":"{}","session_id":"{}"}})",
                     kOperation, kSession),
         true},
        {"history-selection", paired(Value{{"session_id", kSession}, {"after", nullptr}, {"card_ids", nullptr}}),
         "history-selection",
         fmt::format(R"({{"after":null,"card_ids":null,"session_id":"{}"}})", kSession), false},
        {"history-restore-selection",
         paired(Value{{"session_id", kSession}, {"operation_id", kOperation}, {"cards", Value::array({restored})}}),
         "restore-history-cards",
         fmt::format(R"({{"cards":[{{"base_generation":null,"base_revision":2,"card_id":"c1"}}],"operation_id":"{}",)"
                     R"("session_id":"{}"}})",
                     kOperation, kSession),
         true},
    };
    feed_woken();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + json::to_text(c.input));
        const Value answer = parsed(request(c.action, c.input));
        EXPECT_EQ(answer["context"], context_text());
        EXPECT_EQ(sent().back().method, c.body.empty() ? "GET" : "POST");
        EXPECT_EQ(sent().back().target, deck_path(c.target));
        EXPECT_EQ(sent().back().body, c.body);
        EXPECT_EQ(feed_woken(), c.wakes);
    }
}

TEST_F(HistoryTrashTest, BadHistoryInputIsRefusedBeforeSending) {
    Value repeated = card_ids(2);
    repeated[1] = "c0";
    const Value restored{{"card_id", "c1"}, {"base_revision", 2}, {"base_generation", nullptr}};
    const std::vector<std::pair<std::string, Value>> cases = {
        {"history-selection", paired(Value{{"session_id", kSession}, {"after", nullptr}, {"card_ids", card_ids(1001)}})},
        {"history-selection", paired(Value{{"session_id", kSession}, {"after", nullptr}, {"card_ids", repeated}})},
        {"history-selection", paired(Value{{"session_id", kSession}, {"after", nullptr}, {"card_ids", Value::array()}})},
        {"history-selection", paired(Value{{"session_id", kSession}, {"card_ids", nullptr}})},
        {"history-cards", paired(Value{{"session_id", kSession}, {"after", "C1"}})},
        {"history-cards", paired()},
        {"history-cards", paired(Value{{"session_id", "5A4F7B9D-6E8C-4DAE-9FB1-2C3D4E5F6A7B"}, {"after", nullptr}})},
        {"history-cards", paired(Value{{"session_id", kSession}})},
        {"history-read", paired(Value{{"before", "2"}})},
        {"history-read", Value{{"before", nullptr}, {"session_id", kSession}}},
        {"history-preview", paired(Value{{"session_id", kSession}, {"card_id", "-c"}})},
        {"history-restore",
         paired(Value{{"session_id", kSession},
                      {"card_id", "c1"},
                      {"operation_id", kOperation},
                      {"base_revision", 0},
                      {"base_generation", nullptr}})},
        {"history-restore", paired(Value{{"session_id", kSession}, {"card_id", "c1"}, {"operation_id", kOperation},
                                         {"base_revision", 1}, {"base_generation", "g"}})},
        {"history-restore-selection",
         paired(Value{{"session_id", kSession}, {"operation_id", kOperation}, {"cards", Value::array({restored, restored})}})},
        {"history-restore-selection",
         paired(Value{{"session_id", kSession}, {"operation_id", kOperation},
                      {"cards", Value::array({Value{{"card_id", "c1"}, {"base_revision", 2}, {"x", 1}}})}})},
        {"history-read", Value::array()},
    };
    for (const auto& [action, value] : cases) EXPECT_EQ(request(action, value), kBadHistory) << action << " " << value;
    EXPECT_TRUE(sent().empty());

    answer_deck("history-selection", R"({"cards":[]})");
    EXPECT_EQ(parsed(request("history-selection",
                             paired(Value{{"session_id", kSession}, {"after", nullptr}, {"card_ids", card_ids(1000)}})))
                  ["remote"],
              kRemote)
        << "1,000 ids";
}

TEST_F(HistoryTrashTest, TrashSelectionIsAPlainGetAndBadInputIsRefused) {
    answer_deck("trash-selection", R"({"cards":[]})");
    EXPECT_EQ(parsed(request("trash-selection", paired()))["remote"], kRemote);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].method, "GET");
    EXPECT_EQ(sent()[0].target, deck_path("trash-selection"));
    EXPECT_EQ(sent()[0].body, "");

    answer_deck("trash", R"({"items":[]})");
    EXPECT_EQ(parsed(request("trash-read", Value{{"before", nullptr}}))["context"], context_text());
    EXPECT_EQ(sent().back().target, deck_path("trash"));
    EXPECT_EQ(parsed(request("trash-read", paired(Value{{"before", "9007199254740991:c1"}})))["remote"], kRemote);
    EXPECT_EQ(sent().back().target, deck_path("trash?before=9007199254740991:c1"));
    const auto before = sent().size();

    const Value card{{"id", "c1"}, {"revision", 2}};
    const std::vector<std::pair<std::string, Value>> cases = {
        {"trash-read", paired(Value{{"before", "9007199254740992:c1"}})},
        {"trash-read", paired(Value{{"before", "12"}})},
        {"trash-read", paired(Value{{"before", ":c1"}})},
        {"trash-read", paired(Value{{"before", "+1:c1"}})},
        {"trash-read", paired(Value{{"before", "1:C1"}})},
        {"trash-selection", paired(Value{{"before", nullptr}})},
        {"trash-preview", paired(Value{{"card_id", "c1"}})},
        {"trash-preview", paired(Value{{"card_id", "c1"}, {"base_revision", 0}})},
        {"trash-restore", paired(Value{{"card_id", "c1"}, {"base_revision", 2}, {"operation_id", "op"}})},
        {"trash-purge", paired(Value{{"operation_id", kOperation}, {"cards", Value::array()}})},
        {"trash-purge", paired(Value{{"operation_id", kOperation}, {"cards", Value::array({card, card})}})},
        {"trash-purge", paired(Value{{"operation_id", kOperation}, {"cards", Value::array({Value{{"id", "c1"}}})}})},
        {"trash-purge", paired(Value{{"operation_id", kOperation},
                                     {"cards", Value::array({Value{{"id", "c1"}, {"revision", 2}, {"x", 1}}})}})},
        {"trash-purge", Value{{"operation_id", kOperation}, {"cards", Value::array({card})}, {"account", "u1"}}},
        {"trash-read", Value("trash")},
    };
    for (const auto& [action, value] : cases) EXPECT_EQ(request(action, value), kBadTrash) << action << " " << value;
    EXPECT_EQ(sent().size(), before);
    EXPECT_EQ(request("trash-purge", Value{{"operation_id", kOperation}, {"cards", Value::array({card})}}), kReopen);
}

TEST_F(HistoryTrashTest, TrashPreviewMustShowTheCardAsked) {
    const Value input = paired(Value{{"card_id", "c1"}, {"base_revision", 2}});
    answer_deck("trash-preview", R"({"card":{"id":"c1"},"revision":2})");
    EXPECT_EQ(parsed(request("trash-preview", input))["card"]["id"], "c1");
    EXPECT_EQ(sent().back().body, R"({"base_revision":2,"card_id":"c1"})");
    for (const auto* body : {R"({"card":{"id":"c2"},"revision":2})", R"({"card":{"id":"c1"},"revision":3})",
                             R"({"card":{"id":"c1"},"revision":2.0})", R"({"card":{"id":"c1"}})", "[1]"}) {
        answer_deck("trash-preview", body);
        EXPECT_EQ(request("trash-preview", input), "invalid-response: The server returned an incomplete deck response.")
            << body;
    }
}

TEST_F(HistoryTrashTest, AStudyMemberCanUseNoneOfTheActions) {
    replica_ = seed("study");
    const Value card{{"id", "c1"}, {"revision", 2}};
    const std::vector<std::pair<std::string, Value>> cases = {
        {"history-read", Value{{"before", nullptr}}},
        {"history-cards", paired(Value{{"session_id", kSession}, {"after", nullptr}})},
        {"history-preview", paired(Value{{"session_id", kSession}, {"card_id", "c1"}})},
        {"history-restore", paired(Value{{"session_id", kSession},
                                         {"card_id", "c1"},
                                         {"operation_id", kOperation},
                                         {"base_revision", 3},
                                         {"base_generation", nullptr}})},
        {"history-selection", paired(Value{{"session_id", kSession}, {"after", nullptr}, {"card_ids", nullptr}})},
        {"history-restore-selection",
         paired(Value{{"session_id", kSession},
                      {"operation_id", kOperation},
                      {"cards", Value::array({Value{{"card_id", "c1"}, {"base_revision", 2}}})}})},
        {"trash-read", Value{{"before", nullptr}}},
        {"trash-preview", paired(Value{{"card_id", "c1"}, {"base_revision", 2}})},
        {"trash-selection", paired()},
        {"trash-restore", paired(Value{{"card_id", "c1"}, {"base_revision", 2}, {"operation_id", kOperation}})},
        {"trash-purge", paired(Value{{"operation_id", kOperation}, {"cards", Value::array({card})}})},
    };
    for (const auto& [action, value] : cases) EXPECT_EQ(request(action, value), kStudyOnly) << action;
    EXPECT_TRUE(sent().empty());
}

TEST_F(HistoryTrashTest, ARestoreFromTheTrashRefreshesTheLocalCopy) {
    feed_woken();
    answer_deck("restore-card", json::to_text(changed_deck()));
    const Value input = paired(Value{{"card_id", "c2"}, {"base_revision", 2}, {"operation_id", kOperation}});
    const Value answer = parsed(request("trash-restore", input));
    EXPECT_EQ(answer["refreshing"], false) << answer;
    EXPECT_EQ(answer["remote"], kRemote);
    EXPECT_EQ(sent().back().body, fmt::format(R"({{"base_revision":2,"card_id":"c2","operation_id":"{}"}})", kOperation));
    const auto stored = stored_replica();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->revision, 5u);
    EXPECT_EQ(stored->cards.size(), 2u);
    EXPECT_TRUE(feed_woken());
    EXPECT_TRUE(app_.reported().empty());
}

TEST_F(HistoryTrashTest, ARestoreWhoseReplicaWentAwayWaitsForTheChangeFeed) {
    auto held = answer(200, json::to_text(changed_deck()));
    held.stall = ScriptedAnswer::Stall::before_head;
    double_.script(deck_path("purge-cards"), held);
    const Value card{{"id", "c1"}, {"revision", 1}};
    auto pending = start("trash-purge", paired(Value{{"operation_id", kOperation}, {"cards", Value::array({card})}}));
    ASSERT_TRUE(wait_for_sent(1));
    with_context([&](AppContext& context) {
        ASSERT_TRUE(context.sharing_store.execute("DELETE FROM replica"));
    });
    double_.release();
    const Value answer = parsed(outcome(pending.get()));
    EXPECT_EQ(answer["refreshing"], true) << answer;
    EXPECT_EQ(app_.reported().size(), 1u);
    EXPECT_FALSE(stored_replica());
}

}  // namespace
}  // namespace fernwick::testing
