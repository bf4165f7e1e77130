// The double's control routes and auth handlers, driven over HTTP as the program's users drive
// them.
#include "service_double.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace fernwick::testing
