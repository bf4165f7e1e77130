// The double's control routes, auth handlers, shared decks and their history, driven over HTTP as
// the program's users drive them; the history answers are read by the native side's own readers.
#include "service_double.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "fernwick/account/sharing_answers.hpp"
#include "fernwick/service/http_client.hpp"
#include "fernwick/sharing/history_trash.hpp"
#include "fernwick/sharing/study_links.hpp"
#include "fernwick_core/json_value.hpp"
#include "recording_receiver.hpp"

namespace fernwick::testing {
namespace {

using service::HttpEnd;
using service::HttpRequest;

struct Answer {
    std::uint16_t status = 0;
    fernwick_core::json::Value body;
};

class ServiceDoubleRoutes : public ::testing::Test {
protected:
    explicit ServiceDoubleRoutes(ServiceDouble::Options options = {})
        : service(options), client(std::move(*service::HttpClient::build(service.url(), clock))) {}

    Answer call(const std::string& method, const std::string& path, std::string body = {},
                std::vector<service::HttpHeader> headers = {}) {
        auto receiver = std::make_shared<RecordingReceiver>();
        HttpRequest request{method, client->address(path), std::move(headers), std::nullopt, std::nullopt};
        if (method != "GET") request.body = std::move(body);
        auto handle = client->send(std::move(request), receiver);
        EXPECT_EQ(receiver->wait_end(), HttpEnd::complete) << path;
        auto value = fernwick_core::json::parse_value(receiver->body());
        return Answer{receiver->head().status, value ? *value : fernwick_core::json::Value()};
    }

    ManualClock clock;
    ServiceDouble service;
    std::unique_ptr<service::HttpClient> client;
};

TEST_F(ServiceDoubleRoutes, ScriptRecordResetAndOfflineWorkOverHttp) {
    EXPECT_EQ(call("POST", "/__double/script",
                   R"({"route":"/x","status":418,"headers":[["x-a","1"],["x-a","2"]],"body":"tea"})")
                  .status,
              200);
    const Answer scripted = call("GET", "/x?q=1");
    EXPECT_EQ(scripted.status, 418);
    const Answer requests = call("GET", "/__double/requests");
    ASSERT_EQ(requests.body.size(), 1u);
    EXPECT_EQ(requests.body[0]["method"], "GET");
    EXPECT_EQ(requests.body[0]["target"], "/x?q=1");

    call("POST", "/__double/offline", R"({"offline":true})");
    auto receiver = std::make_shared<RecordingReceiver>();
    auto handle = client->send(HttpRequest{"GET", client->address("/x"), {}, std::nullopt, std::nullopt}, receiver);
    EXPECT_EQ(receiver->wait_end(), HttpEnd::no_head);

    call("POST", "/__double/reset");
    EXPECT_EQ(call("GET", "/x").status, 404);
    EXPECT_EQ(call("GET", "/__double/requests").body.size(), 1u);
}

TEST_F(ServiceDoubleRoutes, ADeviceCodeSignInRunsAgainstTheAuthHandlers) {
    call("POST", "/__double/accounts", R"({"id":"u1","email":"a@b.c","name":"Ana"})");
    call("POST", "/__double/device",
         R"({"device_code":"device-code-0123456789","user_code":"ABCD-EFGH","expires_in":300,"interval":5})");
    const Answer code = call("POST", "/api/v1/auth/device/code", R"({"client_id":"fernwick-windows"})");
    ASSERT_EQ(code.status, 200);
    EXPECT_EQ(code.body["device_code"], "device-code-0123456789");
    EXPECT_EQ(code.body["user_code"], "ABCD-EFGH");
    EXPECT_EQ(code.body["verification_uri"], service.url() + "/connect");
    EXPECT_EQ(code.body["interval"], 5);

    const std::string poll = R"({"client_id":"fernwick-windows","device_code":"device-code-0123456789",)"
                             R"("grant_type":"urn:ietf:params:oauth:grant-type:device_code"})";
    EXPECT_EQ(call("POST", "/api/v1/auth/device/token", poll).body["error"], "authorization_pending");
    call("POST", "/__double/device/slow", R"({"polls":1})");
    EXPECT_EQ(call("POST", "/api/v1/auth/device/token", poll).body["error"], "slow_down");
    call("POST", "/__double/device/approve", R"({"user_code":"ABCD-EFGH","account":"u1"})");
    const Answer token = call("POST", "/api/v1/auth/device/token", poll);
    ASSERT_EQ(token.status, 200);
    const std::string access = token.body["access_token"];
    const Answer session = call("GET", "/api/v1/auth/get-session", {}, {{"authorization", "Bearer " + access, true}});
    EXPECT_EQ(session.body["user"]["email"], "a@b.c");

    call("POST", "/__double/device", R"({"device_code":"device-code-9999999999","user_code":"WXYZ"})");
    call("POST", "/api/v1/auth/device/code", R"({"client_id":"fernwick-windows"})");
    const std::string second = R"({"device_code":"device-code-9999999999"})";
    call("POST", "/__double/device/deny");
    EXPECT_EQ(call("POST", "/api/v1/auth/device/token", second).body["error"], "access_denied");
    call("POST", "/__double/device/expire", R"({"user_code":"WXYZ"})");
    EXPECT_EQ(call("POST", "/api/v1/auth/device/token", second).body["error"], "expired_token");

    call("POST", "/__double/sessions", R"({"token":"registered-token-0123","account":"u1"})");
    EXPECT_EQ(call("GET", "/api/v1/auth/get-session", {}, {{"authorization", "Bearer registered-token-0123", true}})
                  .body["user"]["id"],
              "u1");
}

// --- The shared decks' history, deleted cards and study link ---------------------------------------

using Json = fernwick_core::json::Value;

constexpr std::string_view kDoubleRemote = "0b9a2c4e-1f3d-4e5a-8b6c-7d8e9f0a1b2c";
constexpr std::string_view kDoubleSession = "5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f50";
constexpr std::string_view kContext = "[1,\"u1\"]";

// Three cards, two deleted ones, one editing session that changed c1 and added c2, and two people
// who joined by link, one of them with access of their own.
std::string seed_body() {
    return Json{
        {"remote", kDoubleRemote},
        {"title", "Verbs"},
        {"role", "owner"},
        {"revision", 4},
        {"cards",
         {{{"id", "c1"}, {"question", "Question 1"}, {"answer", "Answer 1"}},
          {{"id", "c2"}, {"question", "Question 2"}, {"answer", "Answer 2"}},
          {{"id", "c3"}, {"question", "Question 3"}, {"answer", "Answer 3"}}}},
        {"deleted",
         {{{"id", "t1"}, {"question", "Gone 1"}, {"answer", "A"}},
          {{"id", "t2"}, {"question", "Gone 2"}, {"answer", "B"}}}},
        {"sessions",
         {{{"id", kDoubleSession},
           {"cards", {{{"id", "c1"}, {"question", "Old 1"}, {"answer", "Old"}}, {{"id", "c2"}, {"existed", false}}}}}}},
        {"members",
         {{{"user", "u7"}, {"grant", "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}, {"name", "Cy"}},
          {{"user", "u8"}, {"grant", "8a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}, {"name", "Di"}, {"independent", true}}}}}
        .dump();
}

std::string deck_path(std::string_view segment) {
    return fmt::format("/api/v1/sharing/decks/{}/{}", kDoubleRemote, segment);
}

class SharedDeckRoutes : public ServiceDoubleRoutes {
protected:
    SharedDeckRoutes() { EXPECT_EQ(call("POST", "/__double/decks/seed", seed_body()).status, 200); }

    // A deck the history state does not keep falls through to the shared decks' routes, which
    // answer a signed-in learner "not found" for it.
    std::uint16_t signed_in_status(const std::string& path) {
        service.add_account(DoubleAccount{"u1", "ann@example.com", "Ann"});
        service.add_session("tok-u1", "u1");
        return call("GET", path, {}, {{"authorization", "Bearer tok-u1", true}}).status;
    }

    // Sends `body` without waiting for a whole answer; how the exchange ended.
    HttpEnd send_raw(const std::string& path, std::string body) {
        auto receiver = std::make_shared<RecordingReceiver>();
        auto handle =
            client->send(HttpRequest{"POST", client->address(path), {}, std::move(body), std::nullopt}, receiver);
        return receiver->wait_end();
    }

    std::vector<std::string> trash_ids() {
        const Answer trash = call("GET", deck_path("trash"));
        std::vector<std::string> ids;
        for (const auto& card : trash.body["cards"]) ids.push_back(card["id"]);
        return ids;
    }
};

// Which native reader takes a 2xx answer, and the page's input it is checked against (the body sent
// unless given); `repeats` when the answer must be the previous step's, byte for byte.
struct Step {
    const char* method;
    const char* segment;
    const char* body;
    std::uint16_t status;
    enum class Reader { none, history, trash } reader = Reader::none;
    std::uint8_t kind = 0;
    const char* input = nullptr;
    bool repeats = false;
};

TEST_F(SharedDeckRoutes, HistoryAndTrashAnswersPassTheNativeChecksAndChangesApplyOnce) {
    using R = Step::Reader;
    const Step steps[] = {
        {"GET", "trash", "", 200, R::trash, sharing::trash_read},
        {"POST", "trash-preview", R"({"card_id":"t1","base_revision":2})", 200, R::trash, sharing::trash_preview},
        {"POST", "trash-preview", R"({"card_id":"t1","base_revision":1})", 409},
        {"GET", "trash-selection", "", 200, R::trash, sharing::trash_selection},
        {"POST", "restore-card",
         R"({"card_id":"t1","base_revision":2,"operation_id":"11111111-2222-4333-8444-000000000001"})", 200, R::trash,
         sharing::trash_restore},
        // The same operation again is answered as before, not applied twice.
        {"POST", "restore-card",
         R"({"card_id":"t1","base_revision":2,"operation_id":"11111111-2222-4333-8444-000000000001"})", 200, R::trash,
         sharing::trash_restore, nullptr, true},
        {"POST", "restore-card",
         R"({"card_id":"t1","base_revision":2,"operation_id":"11111111-2222-4333-8444-000000000002"})", 409},
        {"POST", "purge-cards",
         R"({"cards":[{"id":"t2","revision":2}],"operation_id":"11111111-2222-4333-8444-000000000003"})", 200, R::trash,
         sharing::trash_purge},
        {"GET", "history", "", 200, R::history, sharing::history_read, R"({"before":null})"},
        {"GET", "history-cards?session=5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f50", "", 200, R::history,
         sharing::history_cards, R"({"session_id":"5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f50","after":null})"},
        {"POST", "history-selection",
         R"({"session_id":"5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f50","after":null,"card_ids":["c1"]})", 200, R::history,
         sharing::history_selection},
        {"POST", "history-preview", R"({"session_id":"5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f50","card_id":"c1"})", 200,
         R::history, sharing::history_preview},
        {"POST", "history-preview", R"({"session_id":"5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f50","card_id":"c2"})", 200,
         R::history, sharing::history_preview},
        {"POST", "restore-history-card",
         R"({"session_id":"5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f50","card_id":"c1","operation_id":"11111111-2222-4333-8444-000000000004","base_revision":1,"base_generation":null})",
         200, R::history, sharing::history_restore},
        // Its base went with the restore.
        {"POST", "restore-history-card",
         R"({"session_id":"5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f50","card_id":"c1","operation_id":"11111111-2222-4333-8444-000000000005","base_revision":1,"base_generation":null})",
         409},
        {"POST", "restore-history-cards",
         R"({"session_id":"5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f50","operation_id":"11111111-2222-4333-8444-000000000006","cards":[{"card_id":"c2","base_revision":1,"base_generation":null}]})",
         200, R::history, sharing::history_restore_selection},
        {"POST", "history-preview", R"({"session_id":"00000000-0000-4000-8000-000000000000","card_id":"c1"})", 409},
        {"POST", "history", "", 405},
    };
    std::string previous;
    for (const auto& step : steps) {
        const Answer answer = call(step.method, deck_path(step.segment), step.body);
        SCOPED_TRACE(fmt::format("{} {} {}", step.method, step.segment, step.body));
        ASSERT_EQ(answer.status, step.status) << answer.body.dump();
        const Json input = step.input ? *fernwick_core::json::parse_value(step.input)
                                      : (*step.body ? *fernwick_core::json::parse_value(step.body) : Json::object());
        if (step.reader == R::history) {
            EXPECT_TRUE(sharing::parse_history_page(step.kind, kDoubleRemote, kContext, input, answer.body).has_value())
                << answer.body.dump();
        } else if (step.reader == R::trash) {
            EXPECT_TRUE(sharing::read_recovery_answer(step.kind, kDoubleRemote, kContext, answer.body).has_value())
                << answer.body.dump();
        }
        if (step.repeats) {
            EXPECT_EQ(answer.body.dump(), previous);
        }
        previous = answer.body.dump();
    }
    // t1 came back once, t2 went for good, c2 (added by the session) went to the trash with its
    // revision raised once.
    const Answer trash = call("GET", deck_path("trash"));
    ASSERT_EQ(trash.body["cards"].size(), 1u);
    EXPECT_EQ(trash.body["cards"][0]["id"], "c2");
    EXPECT_EQ(trash.body["cards"][0]["revision"], 2);
    const Answer preview = call("POST", deck_path("history-preview"),
                                R"({"session_id":"5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f50","card_id":"c1"})");
    EXPECT_EQ(preview.body["current"]["card"]["text"], "Old 1");
    EXPECT_EQ(preview.body["current"]["revision"], 2);
}

TEST_F(SharedDeckRoutes, ALostAnswerIsAppliedOnceAndTheResendGetsTheKeptAnswer) {
    const std::string restore =
        R"({"card_id":"t1","base_revision":2,"operation_id":"11111111-2222-4333-8444-000000000010"})";
    EXPECT_EQ(call("POST", "/__double/decks/lose-answers", Json{{"remote", kDoubleRemote}, {"count", 1}}.dump()).status, 200);
    EXPECT_EQ(send_raw(deck_path("restore-card"), restore), HttpEnd::no_head);
    EXPECT_EQ(trash_ids(), std::vector<std::string>{"t2"});
    const Answer resent = call("POST", deck_path("restore-card"), restore);
    ASSERT_EQ(resent.status, 200);
    EXPECT_EQ(resent.body["revision"], 5);
    EXPECT_EQ(resent.body["card_revisions"]["t1"], 3);
    EXPECT_EQ(trash_ids(), std::vector<std::string>{"t2"});
}

TEST_F(SharedDeckRoutes, CardsDeletedOnTheDoubleShowInTheTrashAndTheHistory) {
    call("POST", "/__double/decks/delete-card", Json{{"remote", kDoubleRemote}, {"card_id", "c1"}}.dump());
    const Answer selection =
        call("POST", deck_path("history-selection"),
             R"({"session_id":"5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f50","after":null,"card_ids":["c1","c2"]})");
    ASSERT_EQ(selection.body["cards"].size(), 2u);
    EXPECT_EQ(selection.body["cards"][0]["current"]["deleted"], true);
    EXPECT_EQ(selection.body["cards"][0]["current"]["ready"], false);
    EXPECT_EQ(selection.body["cards"][1]["current"]["ready"], true);

    // A restore answered after the card was deleted again: the answer's deck lacks it.
    call("POST", "/__double/decks/delete-again", Json{{"remote", kDoubleRemote}}.dump());
    const Answer restored =
        call("POST", deck_path("restore-card"),
             R"({"card_id":"t2","base_revision":2,"operation_id":"11111111-2222-4333-8444-000000000011"})");
    ASSERT_EQ(restored.status, 200);
    EXPECT_FALSE(restored.body["card_revisions"].contains("t2"));
    EXPECT_TRUE(sharing::read_recovery_answer(sharing::trash_restore, kDoubleRemote, kContext, restored.body).has_value());
    const Answer trash = call("GET", deck_path("trash"));
    ASSERT_EQ(trash.body["cards"].size(), 3u);
    EXPECT_EQ(trash.body["cards"][0]["id"], "t2");
    EXPECT_EQ(trash.body["cards"][0]["revision"], 4);

    EXPECT_EQ(
        call("POST", "/__double/decks/delete-card", Json{{"remote", "elsewhere"}, {"card_id", "c1"}}.dump()).status,
        404);
    EXPECT_EQ(signed_in_status("/api/v1/sharing/decks/elsewhere/trash"), 404);
}

TEST_F(SharedDeckRoutes, AStudyLinkIsPublishedAndItsMembersRemovedWithAnswersTheNativeReadersTake) {
    const Answer read = call("GET", deck_path("joining-link"));
    const auto state = account::read_state(read.body.dump());
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->enabled);
    EXPECT_FALSE(state->applied_revision.has_value());

    const Answer prepared_answer = call("POST", deck_path("prepare-link"), R"({"card_ids":["c3","c1"]})");
    const auto prepared = account::read_prepared(prepared_answer.body.dump());
    ASSERT_TRUE(prepared.has_value());
    ASSERT_TRUE(sharing::preview_to_deck(prepared->preview).has_value());
    ASSERT_EQ(prepared->preview.cards.size(), 2u);
    EXPECT_EQ(prepared->preview.cards[0].id.str(), "c3");
    EXPECT_EQ(prepared->preview_hash.size(), 64u);

    Json publish{{"operation_id", "11111111-2222-4333-8444-000000000020"},
                 {"base_revision", 0},
                 {"source_revision", prepared->source_revision},
                 {"preview_hash", prepared->preview_hash},
                 {"card_ids", {"c3", "c1"}},
                 {"publish_preview", true}};
    const auto published = account::read_state(call("POST", deck_path("publish-link"), publish.dump()).body.dump());
    ASSERT_TRUE(published.has_value());
    EXPECT_TRUE(published->enabled);
    EXPECT_EQ(published->applied_revision, 1u);
    EXPECT_EQ(published->revision, 1u);
    ASSERT_TRUE(published->url.has_value());
    EXPECT_TRUE(published->url->starts_with("https://fernwick.app/join/#"));
    EXPECT_EQ(published->url->size(), std::string_view("https://fernwick.app/join/#").size() + 43);
    ASSERT_TRUE(sharing::preview_to_deck(*published->preview).has_value());
    publish["operation_id"] = "11111111-2222-4333-8444-000000000021";
    EXPECT_EQ(call("POST", deck_path("publish-link"), publish.dump()).status, 409);

    const auto members = account::read_member_review(call("GET", deck_path("link-members")).body.dump());
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->members.size(), 2u);
    const Json remove{{"operation_id", "11111111-2222-4333-8444-000000000022"},
                      {"base_revision", 1},
                      {"targets",
                       {{{"user", "u7"}, {"grant", members->members[0].grant}},
                        {{"user", "u8"}, {"grant", members->members[1].grant}}}}};
    const auto receipt =
        account::read_removal_receipt(call("POST", deck_path("remove-link-members"), remove.dump()).body.dump());
    ASSERT_TRUE(receipt.has_value());
    EXPECT_EQ(receipt->revision, 2u);
    EXPECT_EQ(receipt->removed, std::vector<std::string>{"u7"});
    EXPECT_EQ(receipt->kept, std::vector<std::string>{"u8"});
    const auto after = account::read_member_review(call("GET", deck_path("link-members")).body.dump());
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->members.empty());
    EXPECT_EQ(after->revision, 2u);

    const auto stopped =
        account::read_state(call("POST", deck_path("stop-link"),
                                 R"({"operation_id":"11111111-2222-4333-8444-000000000023","base_revision":2})")
                                .body.dump());
    ASSERT_TRUE(stopped.has_value());
    EXPECT_FALSE(stopped->enabled);
    EXPECT_FALSE(stopped->url.has_value());
}

TEST_F(SharedDeckRoutes, LongListsComeInPagesWhoseCursorsTheNativeReadersTake) {
    // 51 deleted cards, 26 sessions, the first of them with 51 saved cards.
    Json deleted = Json::array();
    Json saved = Json::array();
    for (int i = 0; i < 51; ++i) {
        deleted.push_back(Json{{"id", fmt::format("t{:02}", i)}, {"question", "Q"}, {"answer", "A"}});
        saved.push_back(Json{{"id", fmt::format("s{:02}", i)}, {"existed", false}});
    }
    Json sessions = Json::array();
    for (int i = 0; i < 26; ++i) {
        sessions.push_back(Json{{"id", fmt::format("5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f{:02}", i)},
                                {"cards", i == 0 ? saved : Json::array()}});
    }
    ASSERT_EQ(call("POST", "/__double/decks/seed",
                   Json{{"remote", kDoubleRemote}, {"title", "Verbs"}, {"deleted", deleted}, {"sessions", sessions}}.dump())
                  .status,
              200);

    struct Paged {
        std::string first;   // the first page's segment and query
        std::string cursor;  // the query key of the next page
        std::uint8_t kind;
        bool history;
        std::size_t first_size;
    };
    const Paged lists[] = {
        {"trash", "before", sharing::trash_read, false, 50},
        {"history", "before", sharing::history_read, true, 25},
        {"history-cards?session=5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f00", "after", sharing::history_cards, true, 50},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.first);
        const Json input{
            {"before", nullptr}, {"session_id", "5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f00"}, {"after", nullptr}};
        const Answer first = call("GET", deck_path(list.first));
        const auto& entries = first.body.contains("sessions") ? first.body["sessions"] : first.body["cards"];
        ASSERT_EQ(entries.size(), list.first_size);
        ASSERT_TRUE(first.body["next"].is_string());
        const auto read = [&](const Json& answer) {
            return list.history ? sharing::parse_history_page(list.kind, kDoubleRemote, kContext, input, answer).has_value()
                                : sharing::read_recovery_answer(list.kind, kDoubleRemote, kContext, answer).has_value();
        };
        EXPECT_TRUE(read(first.body)) << first.body.dump();
        const char joint = list.first.find('?') == std::string::npos ? '?' : '&';
        const Answer second = call("GET", deck_path(fmt::format("{}{}{}={}", list.first, joint, list.cursor,
                                                                first.body["next"].get<std::string>())));
        const auto& rest = second.body.contains("sessions") ? second.body["sessions"] : second.body["cards"];
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_TRUE(second.body["next"].is_null());
        EXPECT_TRUE(read(second.body)) << second.body.dump();
    }
}

TEST_F(SharedDeckRoutes, AScriptedRouteWinsOverTheDeckStateAndResetForgetsTheDecks) {
    call("POST", "/__double/script", Json{{"route", deck_path("trash")}, {"status", 503}}.dump());
    EXPECT_EQ(call("GET", deck_path("trash")).status, 503);
    EXPECT_EQ(call("GET", deck_path("trash-selection")).status, 200);
    call("POST", "/__double/reset");
    EXPECT_EQ(signed_in_status(deck_path("trash-selection")), 404);
}

// One request of an account to the sharing routes and what its answer must hold. "{name}" in the
// path, body and invitation stands for a value an earlier step captured.
struct SharingStep {
    const char* who;  // a session token, or "" for none
    const char* method;
    std::string path;  // under "/api/v1/sharing"
    std::string body;
    std::string invitation;  // the x-fwk-invitation header
    std::uint16_t status;
    std::vector<std::pair<std::string, fernwick_core::json::Value>> expect;  // JSON pointer -> value
    std::vector<std::pair<std::string, std::string>> capture;               // name -> JSON pointer
};

std::string filled(std::string text, const std::map<std::string, std::string>& captured) {
    for (const auto& [name, value] : captured) {
        const std::string mark = "{" + name + "}";
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

TEST_F(ServiceDoubleRoutes, SharedDecksAnswerEachAccountAlongShareInviteJoinAndAccessRequests) {
    using Json = fernwick_core::json::Value;
    for (const auto& [id, email, name] : {std::tuple{"u1", "ann@example.com", "Ann"}, std::tuple{"u2", "bo@example.com", "Bo"},
                                          std::tuple{"u3", "cy@example.com", "Cy"}, std::tuple{"u4", "di@example.com", "Di"}}) {
        service.add_account(DoubleAccount{id, email, name});
        service.add_session(std::string("tok-") + id, id);
    }
    const std::string deck =
        R"({"format":2,"id":"d","title":"Verbs","language":"en","cards":[)"
        R"({"id":"c1","kind":"basic","text":"Q1","meaning":{"en":"A1"}},{"id":"c2","kind":"basic","text":"Q2","meaning":{"en":"A2"}}]})";
    const std::string request_id = "6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    const std::string declined_id = "1a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d";
    const std::vector<SharingStep> steps = {
        {"", "GET", "", "", "", 401, {{"/error/code", "UNAUTHORIZED"}}, {}},
        {"tok-u1", "GET", "", "", "", 200, {{"/decks", Json::array()}, {"/invites", Json::array()}}, {}},
        {"tok-u1", "POST", "/create", R"({"deck":)" + deck + R"(,"display_name":"Ann K"})", "", 200,
         {{"/deck/title", "Verbs"}, {"/revision", 1}, {"/card_revisions", {{"c1", 1}, {"c2", 1}}},
          {"/sharing/role", "owner"}, {"/sharing/owner/name", "Ann K"}, {"/sharing/people/0/you", true},
          {"/sharing/invites", Json::array()}},
         {{"remote", "/id"}}},
        {"tok-u1", "GET", "", "", "", 200, {{"/decks/0/id", "{remote}"}}, {}},
        // Only members read the deck, and only its owner invites.
        {"tok-u2", "GET", "/decks/{remote}", "", "", 403, {{"/error/code", "ACCESS_DENIED"}}, {}},
        {"tok-u2", "POST", "/decks/{remote}/invite", R"({"emails":["cy@example.com"],"role":"edit"})", "", 403, {}, {}},
        {"tok-u1", "GET", "/decks/7d3f4a52-1b6e-4c0a-9f2d-5e8a9b0c1d2e", "", "", 404, {}, {}},
        {"tok-u1", "POST", "/decks/{remote}/invite", R"({"emails":["Bo@Example.com"],"role":"owner"})", "", 400, {}, {}},
        {"tok-u1", "POST", "/decks/{remote}/invite", R"({"emails":["Bo@Example.com","di@example.com"],"role":"edit"})", "", 200,
         {{"/remote", "{remote}"}, {"/invites/0/email", "bo@example.com"}, {"/invites/0/role", "edit"},
          {"/invites/0/state", "invited"}, {"/invites/1/email", "di@example.com"}},
         {{"invite", "/invites/0/id"}, {"other", "/invites/1/id"}}},
        {"tok-u1", "POST", "/decks/{remote}/resend-invite", R"({"invite":"{other}"})", "", 200, {{"/invites/1/id", "{other}"}}, {}},
        {"tok-u2", "GET", "", "", "", 200,
         {{"/decks", Json::array()}, {"/invites/0/id", "{invite}"}, {"/invites/0/deck_title", "Verbs"},
          {"/invites/0/from", {{"id", "u1"}, {"name", "Ann K"}}}, {"/invites/0/role", "edit"}, {"/invites/0/cards", 2}},
         {}},
        {"tok-u3", "GET", "", "", "", 200, {{"/invites", Json::array()}}, {}},
        // An invitation is joined by its addressee, once.
        {"tok-u3", "POST", "/invitation/join", "{}", "{invite}", 404, {}, {}},
        {"tok-u2", "POST", "/invitation/join", "{}", "{invite}", 200,
         {{"/id", "{remote}"}, {"/deck/title", "Verbs"}, {"/sharing/role", "edit"}, {"/sharing/owner/name", "Ann K"},
          {"/sharing/people/1", {{"id", "u2"}, {"name", "Bo"}, {"email", "bo@example.com"}, {"role", "edit"}, {"photo", nullptr}, {"you", true}}},
          {"/sharing/invites", Json::array()}},
         {}},
        {"tok-u2", "POST", "/invitation/join", "{}", "{invite}", 404, {}, {}},
        {"tok-u2", "GET", "", "", "", 200, {{"/decks/0/id", "{remote}"}, {"/invites", Json::array()}}, {}},
        {"tok-u2", "POST", "/decks/{remote}/cancel-invite", R"({"invite":"{other}"})", "", 403, {}, {}},
        {"tok-u4", "POST", "/invitation/decline", "{}", "{other}", 200, {}, {}},
        {"tok-u4", "GET", "", "", "", 200, {{"/decks", Json::array()}, {"/invites", Json::array()}}, {}},
        {"tok-u1", "POST", "/decks/{remote}/cancel-invite", R"({"invite":"{other}"})", "", 404, {}, {}},
        // An invitation's link leads to its deck's access state while the invitation is open.
        {"tok-u1", "POST", "/decks/{remote}/invite", R"({"emails":["ed@example.com"],"role":"study"})", "", 200, {},
         {{"link", "/invites/0/id"}}},
        {"tok-u3", "GET", "/invitation/access-request", "", "{link}", 200, {{"/remote", "{remote}"}, {"/state", "none"}}, {}},
        {"tok-u3", "GET", "/invitation/access-request", "", "{other}", 404, {}, {}},
        // An access request: asked for, listed to the deck's editors, approved.
        {"tok-u3", "GET", "/decks/{remote}/access-request", "", "", 200, {{"/remote", "{remote}"}, {"/state", "none"}}, {}},
        {"tok-u3", "POST", "/decks/{remote}/access-request",
         R"({"request_id":")" + request_id + R"(","display_name":"Cy L","disclose_identity":false})", "", 400, {}, {}},
        {"tok-u3", "POST", "/decks/{remote}/access-request",
         R"({"request_id":")" + request_id + R"(","display_name":"Cy L","disclose_identity":true})", "", 200,
         {{"/id", request_id}, {"/remote", "{remote}"}, {"/name", "Cy L"}, {"/email", "cy@example.com"},
          {"/state", "pending"}, {"/role", nullptr}, {"/decided_at", nullptr}, {"/retry_at", nullptr}},
         {}},
        {"tok-u3", "GET", "/decks/{remote}/access-request", "", "", 200, {{"/id", request_id}, {"/state", "pending"}}, {}},
        {"tok-u3", "GET", "/decks/{remote}/access-requests", "", "", 403, {}, {}},
        {"tok-u2", "GET", "/decks/{remote}/access-requests", "", "", 200,
         {{"/remote", "{remote}"}, {"/requests/0/id", request_id}, {"/requests/0/state", "pending"}}, {}},
        {"tok-u1", "GET", "/decks/{remote}", "", "", 200, {{"/sharing/requests/0/id", request_id}}, {}},
        {"tok-u1", "POST", "/decks/{remote}/decide-access", R"({"request_id":")" + request_id + R"(","role":"owner"})", "", 400, {}, {}},
        {"tok-u1", "POST", "/decks/{remote}/decide-access", R"({"request_id":")" + request_id + R"(","role":"study"})", "", 200,
         {{"/remote", "{remote}"}, {"/request_id", request_id}, {"/state", "approved"}, {"/role", "study"}}, {}},
        {"tok-u1", "POST", "/decks/{remote}/decide-access", R"({"request_id":")" + request_id + R"(","role":null})", "", 404, {}, {}},
        {"tok-u1", "GET", "/decks/{remote}/access-requests", "", "", 200, {{"/requests", Json::array()}}, {}},
        {"tok-u3", "GET", "/decks/{remote}/access-request", "", "", 200, {{"/state", "member"}, {"/role", "study"}}, {}},
        {"tok-u3", "GET", "/decks/{remote}", "", "", 200,
         {{"/sharing/role", "study"}, {"/sharing/people/2/name", "Cy L"}, {"/sharing/invites", Json::array()},
          {"/sharing/requests", Json::array()}},
         {}},
        // A declined request stays the requester's state, and gives no access.
        {"tok-u4", "POST", "/decks/{remote}/access-request",
         R"({"request_id":")" + declined_id + R"(","display_name":"Di","disclose_identity":true})", "", 200,
         {{"/state", "pending"}}, {}},
        {"tok-u1", "POST", "/decks/{remote}/decide-access", R"({"request_id":")" + declined_id + R"(","role":null})", "", 200,
         {{"/request_id", declined_id}, {"/state", "declined"}, {"/role", nullptr}}, {}},
        {"tok-u4", "GET", "/decks/{remote}/access-request", "", "", 200,
         {{"/id", declined_id}, {"/state", "declined"}, {"/role", nullptr}}, {}},
        {"tok-u4", "GET", "/decks/{remote}", "", "", 403, {}, {}},
    };

    std::map<std::string, std::string> captured;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        const std::string path = "/api/v1/sharing" + filled(step.path, captured);
        SCOPED_TRACE(::testing::Message() << "step " << i << ": " << step.who << " " << step.method << " " << path);
        std::vector<service::HttpHeader> headers;
        if (*step.who != '\0') headers.push_back({"authorization", std::string("Bearer ") + step.who, true});
        if (!step.invitation.empty()) headers.push_back({"x-fwk-invitation", filled(step.invitation, captured), true});
        const Answer answer = call(step.method, path, filled(step.body, captured), std::move(headers));
        ASSERT_EQ(answer.status, step.status) << answer.body.dump();
        for (const auto& [pointer, wanted] : step.expect) {
            const Json::json_pointer at(pointer);
            ASSERT_TRUE(answer.body.contains(at)) << pointer << " in " << answer.body.dump();
            const Json expected = wanted.is_string() ? Json(filled(wanted.get<std::string>(), captured)) : wanted;
            EXPECT_EQ(answer.body.at(at), expected) << pointer;
        }
        for (const auto& [name, pointer] : step.capture) captured[name] = answer.body.at(Json::json_pointer(pointer)).get<std::string>();
    }
}

// A deck shared through the double has a study link like a seeded one: none at first, then one its
// owner prepares and publishes, with answers the native checks take.
TEST_F(ServiceDoubleRoutes, ADeckSharedHereHasAStudyLinkItsOwnerCanPublish) {
    service.add_account(DoubleAccount{"u1", "ann@example.com", "Ann"});
    service.add_session("tok-u1", "u1");
    const std::vector<service::HttpHeader> signed_in = {{"authorization", "Bearer tok-u1", true}};
    const Json deck = *fernwick_core::json::parse_value(
        R"({"format":3,"id":"d","title":"Verbs","language":"ko","cards":[)"
        R"({"id":"c1","kind":"word","text":"w1","meaning":{"en":"m1"}},)"
        R"({"id":"c2","kind":"word","text":"w2","meaning":{"en":"m2"}}]})");
    const Answer shared =
        call("POST", "/api/v1/sharing/create", Json{{"deck", deck}, {"display_name", "Ann K"}}.dump(), signed_in);
    ASSERT_EQ(shared.status, 200);
    const std::string link = fmt::format("/api/v1/sharing/decks/{}/", shared.body["id"].get<std::string>());

    const Answer read = call("GET", link + "joining-link", {}, signed_in);
    ASSERT_EQ(read.status, 200) << read.body.dump();
    const auto state = account::read_state(read.body.dump());
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->enabled);
    EXPECT_EQ(state->revision, 0u);

    const auto prepared =
        account::read_prepared(call("POST", link + "prepare-link", R"({"card_ids":["c2"]})", signed_in).body.dump());
    ASSERT_TRUE(prepared.has_value());
    ASSERT_TRUE(sharing::preview_to_deck(prepared->preview).has_value());
    EXPECT_EQ(prepared->preview.owner, "Ann K");
    EXPECT_EQ(prepared->preview.format, 3u);
    EXPECT_EQ(prepared->preview.count, 2u);
    ASSERT_EQ(prepared->preview.cards.size(), 1u);
    EXPECT_EQ(prepared->preview.cards[0].id.str(), "c2");

    const Json publish{{"operation_id", "11111111-2222-4333-8444-000000000030"},
                       {"base_revision", 0},
                       {"source_revision", prepared->source_revision},
                       {"preview_hash", prepared->preview_hash},
                       {"card_ids", {"c2"}},
                       {"publish_preview", true}};
    const auto published =
        account::read_state(call("POST", link + "publish-link", publish.dump(), signed_in).body.dump());
    ASSERT_TRUE(published.has_value());
    EXPECT_TRUE(published->enabled);
    EXPECT_EQ(published->applied_revision, 1u);
    ASSERT_TRUE(published->preview.has_value());
    EXPECT_TRUE(sharing::preview_to_deck(*published->preview).has_value());
}

// The service holds a waiting change-feed request for a while, and always answers inside the
// program's 20 seconds: with nothing new, the double answers it as the feed stands once its wait
// (here shortened) has passed.
class ShortFeedWait : public ServiceDoubleRoutes {
protected:
    static constexpr std::chrono::milliseconds kWait{200};
    ShortFeedWait() : ServiceDoubleRoutes(ServiceDouble::Options{.feed_wait = kWait}) {}
};

TEST_F(ShortFeedWait, AWaitingRequestWithNothingNewIsAnsweredAsTheFeedStandsWhenTheWaitEnds) {
    service.add_account(DoubleAccount{"u1", "ann@example.com", "Ann"});
    service.add_session("tok-u1", "u1");
    const std::vector<service::HttpHeader> signed_in = {{"authorization", "Bearer tok-u1", true}};
    service.set_changes("u1", R"({"revision":7})");
    EXPECT_EQ(call("GET", "/api/v1/sharing/changes?after=-1", {}, signed_in).body["revision"], 7);

    const auto asked = std::chrono::steady_clock::now();
    const Answer waited = call("GET", "/api/v1/sharing/changes?after=7&wait=1", {}, signed_in);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, kWait) << "the request was held";
    EXPECT_EQ(waited.status, 200);
    EXPECT_EQ(waited.body["revision"], 7);
}

TEST_F(ServiceDoubleRoutes, ScriptsWinOverSharedDecksAndTheChangeFeedKeepsItsOwnAnswer) {
    service.add_account(DoubleAccount{"u1", "ann@example.com", "Ann"});
    service.add_session("tok-u1", "u1");
    const std::vector<service::HttpHeader> signed_in = {{"authorization", "Bearer tok-u1", true}};
    EXPECT_EQ(call("GET", "/api/v1/sharing", {}, signed_in).body,
              (fernwick_core::json::Value{{"decks", fernwick_core::json::Value::array()},
                                          {"invites", fernwick_core::json::Value::array()}}));
    EXPECT_EQ(call("GET", "/api/v1/sharing/changes", {}, signed_in).body["revision"], 0);
    EXPECT_EQ(call("GET", "/api/v1/sharingx", {}, signed_in).status, 404);
    call("POST", "/__double/script", R"({"route":"/api/v1/sharing","body":"{\"decks\":[{\"id\":\"x\"}]}"})");
    EXPECT_EQ(call("GET", "/api/v1/sharing", {}, signed_in).body["decks"][0]["id"], "x");
}

}  // namespace
}  // namespace fernwick::testing
