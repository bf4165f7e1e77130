// The double's control routes, auth handlers and shared decks, driven over HTTP as the program's
// users drive them.
#include "service_double.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fernwick/service/http_client.hpp"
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
    ServiceDoubleRoutes() : client(std::move(*service::HttpClient::build(service.url(), clock))) {}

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
