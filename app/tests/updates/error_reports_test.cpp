/*
 * Sends batches of error events through the reporter to a service double and checks what comes
 * back. A batch is first held against the policy and answered with 400 locally if it breaks it; a
 * passing one is posted, and the reply is reduced to a status, the accepted ids and a retry time.
 * Status 0 stands for an unusable reply, no connection or no client, and a second send during a
 * running one gets 429 without a request. The last test compares the policy with the copy in the
 * page's script, since a change to one has to be made in both.
 */
#include "fernwick/updates/error_reports.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <future>
#include <sstream>

#include "../fake_app.hpp"
#include "fernwick_core/json.hpp"
#include "service_double.hpp"

namespace fernwick::updates {
namespace {

namespace json = fernwick_core::json;
using testing::ScriptedAnswer;

// One day in milliseconds, the unit of an event's time: 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86'400'000;

// Makes a valid, predictable id for each number: 77 is 4d in hex and gives
// 0000004d-0000-4000-8000-00000000004d. The buffer holds 36 characters and the final null.
std::string uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
    return text;
}

class ErrorReports : public ::testing::Test {
protected:
    ErrorReports() {
        register_error_reporter(app_, double_.url());
        reporter_ = app_.states().get<ErrorReporter>();
        // Read once, so the events of a test share one time. The policy compares it with the real
        // clock, which is why the fixture does not use a fixed date.
        now_ = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch()).count();
    }

    // Holds the members that a passing event has here; location and requestId are optional, and
    // the tests add them where needed.
    json::Value event(int n) const {
        json::Value value = json::Value::object();
        value["id"] = uuid(n);
        value["at"] = now_;
        value["release"] = "0.6.27";
        value["surface"] = "desktop";
        value["operation"] = "check_updates";
        value["code"] = "server";
        value["kind"] = "Error";
        return value;
    }
    // The ids count from 1, so the events of a batch differ and a one-event batch has the id
    // uuid(1).
    json::Value batch(std::size_t events = 1) const {
        json::Value value = json::Value::object();
        value["format"] = 1;
        value["dropped"] = 0;
        value["events"] = json::Value::array();
        for (std::size_t i = 0; i < events; ++i) value["events"].push_back(event(static_cast<int>(i) + 1));
        return value;
    }
    ErrorReportResult send(const json::Value& value) {
        // Shared with the callback, because an answer may arrive after the wait below has given up
        // and this function has returned.
        auto promise = std::make_shared<std::promise<ErrorReportResult>>();
        auto future = promise->get_future();
        error_report_send(app_, *reporter_, value, [promise](ErrorReportResult result) { promise->set_value(result); });
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            // The default result lets the test go on to its own comparison after the recorded
            // failure.
            return {};
        }
        return future.get();
    }
    void intake(std::uint16_t status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        ScriptedAnswer answer;
        answer.status = status;
        answer.body = std::move(body);
        answer.headers = std::move(headers);
        double_.script("/api/v1/error-reports", answer);
    }

    SystemClock clock_;
    testing::FakeApp app_{clock_};
    testing::ServiceDouble double_;
    std::shared_ptr<ErrorReporter> reporter_;
    std::int64_t now_ = 0;
};

TEST_F(ErrorReports, ABatchThatBreaksThePolicyIsRefusedWithoutARequest) {
    using Change = std::function<void(json::Value&)>;
    // Turns a change to an event into a change to the first event of a batch.
    const auto on_event = [](Change change) { return [change](json::Value& b) { change(b["events"][0]); }; };
    // Overwrites a member of that event, or adds it if it was not there.
    const auto set = [&](std::string key, json::Value value) {
        return on_event([key, value](json::Value& e) { e[key] = value; });
    };
    // Each case spoils one thing in a batch that would otherwise pass, so the refusal can be
    // traced to that rule. Several lie just past a limit: 1,000,001 dropped is refused here, while
    // 1,000,000 passes in the next test.
    const std::vector<std::pair<std::string, Change>> cases = {
        {"a fourth member", [](json::Value& b) { b["extra"] = 1; }},
        {"format 2", [](json::Value& b) { b["format"] = 2; }},
        {"dropped 1,000,001", [](json::Value& b) { b["dropped"] = 1'000'001; }},
        {"dropped -1", [](json::Value& b) { b["dropped"] = -1; }},
        {"no events", [](json::Value& b) { b["events"] = json::Value::array(); }},
        {"nine events",
         [&](json::Value& b) {
             // Together with the event already there this makes nine different ids, so it is the
             // count that fails and not a repeated id.
             for (int i = 2; i <= 9; ++i) b["events"].push_back(event(i));
         }},
        {"surface website", set("surface", "website")},
        {"code conflict", set("code", "conflict")},
        {"a repeated id", [&](json::Value& b) { b["events"].push_back(event(1)); }},
        {"an upper-case id", set("id", "0000000A-0000-4000-8000-00000000000A")},
        {"a nil-variant id", set("id", "00000001-0000-4000-0000-000000000001")},
        {"31 days back", set("at", now_ - 31 * kDay)},
        {"2 days ahead", set("at", now_ + 2 * kDay)},
        {"at as a fraction", set("at", static_cast<double>(now_) + 0.5)},
        {"release 1000.0.0", set("release", "1000.0.0")},
        {"a pre-release", set("release", "0.6.27-beta")},
        {"a leading letter", set("release", "v0.6.27")},
        {"location in another folder", set("location", "src/main.js:12:345")},
        {"location with a query", set("location", "assets/index.js?v=1:12:345")},
        {"location with an eight-digit line", set("location", "assets/index.js:12345678:1")},
        {"an operation that is not listed", set("operation", "format_disk")},
        {"an operation that is not text", set("operation", 5)},
        {"a kind that is not listed", set("kind", "Panic")},
        {"a member the event does not have", set("message", "secret")},
        {"a bad request id", set("requestId", "not-a-uuid")},
        {"an event that is no object", [](json::Value& b) { b["events"][0] = "event"; }},
    };
    for (const auto& [name, change] : cases) {
        // A fresh batch for each case keeps the changes from adding up.
        auto value = batch();
        change(value);
        EXPECT_EQ(send(value), (ErrorReportResult{400, {}, std::nullopt})) << name;
    }
    EXPECT_EQ(send(json::Value("batch")), (ErrorReportResult{400, {}, std::nullopt}));
    // No request arrived, so each 400 above was decided without the service.
    EXPECT_TRUE(double_.requests().empty());
}

TEST_F(ErrorReports, APassingBatchIsPostedUnchangedAndTheAcceptedIdsAnswered) {
    auto value = batch(3);
    value["events"][0]["location"] = "assets/index-B4x_9.js:12:345";
    // Two events may name the same request, although their own ids must differ.
    value["events"][0]["requestId"] = uuid(77);
    value["events"][1]["requestId"] = uuid(77);
    // One minute short of thirty days back still passes, while 31 days back is refused in the test
    // above.
    value["events"][2]["at"] = now_ - 30 * kDay + 60'000;
    value["dropped"] = 1'000'000;
    // The ids come back in the service's order with the second event left out, and the extra
    // member is ignored. A Retry-After of 0 is raised to 1.
    intake(202, R"({"accepted":[")" + uuid(3) + R"(",")" + uuid(1) + R"("],"other":true})", {{"Retry-After", "0"}});
    EXPECT_EQ(send(value), (ErrorReportResult{202, {uuid(3), uuid(1)}, 1}));
    const auto requests = double_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1/error-reports");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("user-agent"), std::string(service::kUserAgent));
    EXPECT_EQ(*json::parse_value(requests[0].body), value);

    // The reply is also read in array form, where the first entry of the outer array is the list
    // of accepted ids.
    intake(200, "[[\"" + uuid(1) + "\"]]");
    EXPECT_EQ(send(batch()), (ErrorReportResult{200, {uuid(1)}, std::nullopt}));
    EXPECT_EQ(send(batch()).to_json(), R"({"status":200,"accepted":[")" + uuid(1) + R"("],"retryAfter":null})");
}

TEST_F(ErrorReports, UnusableIntakeAnswersGiveStatusZero) {
    // All are sent with status 200, so the body alone makes them unusable. Id 9 was not in the
    // batch, which has only id 1, and the padding by itself already fills 16,384 bytes before the
    // rest of the object is added.
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"an unknown id", R"({"accepted":[")" + uuid(9) + R"("]})"},
        {"accepted twice", R"({"accepted":[],"accepted":[]})"},
        {"no accepted", R"({"ok":true})"},
        {"not json", "accepted"},
        {"accepted not texts", R"({"accepted":[1]})"},
        {"nine entries", R"({"accepted":[)" + std::string(R"(")" + uuid(1) + R"(",)") + std::string(R"(")" + uuid(1) + R"(",)") +
                             std::string(R"(")" + uuid(1) + R"(",)") + std::string(R"(")" + uuid(1) + R"(",)") +
                             std::string(R"(")" + uuid(1) + R"(",)") + std::string(R"(")" + uuid(1) + R"(",)") +
                             std::string(R"(")" + uuid(1) + R"(",)") + std::string(R"(")" + uuid(1) + R"(",)") +
                             R"(")" + uuid(1) + R"("]})"},
        {"longer than 16,384 bytes", R"({"accepted":[],"pad":")" + std::string(16'384, ' ') + R"("})"},
    };
    for (const auto& [name, body] : bodies) {
        // The retry header is valid, yet the result has no retry time: an unusable reply loses
        // that as well.
        intake(200, body, {{"retry-after", "30"}});
        EXPECT_EQ(send(batch()), (ErrorReportResult{0, {}, std::nullopt})) << name;
    }
    double_.set_offline(true);
    EXPECT_EQ(send(batch()), (ErrorReportResult{0, {}, std::nullopt}));
}

TEST_F(ErrorReports, OtherStatusesCarryTheirRetryTime) {
    // The value is held between 1 and 21,600 seconds, which is six hours, and one leading plus is
    // allowed. 4294967295 still fits in 32 bits and is cut to 21,600, while 4294967296 does not
    // fit and counts as absent, as do dates, signs and spaces that do not parse.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"0", 1}, {"99999", 21'600}, {"21600", 21'600}, {"+7", 7}, {"120", 120},
        {" 5", std::nullopt}, {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}, {"", std::nullopt},
        {"++7", std::nullopt}, {"4294967296", std::nullopt}, {"4294967295", 21'600}, {"-1", std::nullopt},
    };
    for (const auto& [header, expected] : cases) {
        EXPECT_EQ(intake_retry_after(header), expected) << header;
    }
    // The body is not JSON, but for such a status only the code and the retry time are used.
    intake(503, "busy", {{"retry-after", "99999"}});
    EXPECT_EQ(send(batch()), (ErrorReportResult{503, {}, 21'600}));
    intake(429, "", {{"retry-after", "Wed, 21 Oct 2026 07:28:00 GMT"}});
    EXPECT_EQ(send(batch()), (ErrorReportResult{429, {}, std::nullopt}));
}

TEST_F(ErrorReports, ASecondSendMeanwhileIsTurnedAway) {
    ScriptedAnswer stalled;
    // The double accepts the request and withholds its answer until release(), which keeps the
    // first send running.
    stalled.stall = ScriptedAnswer::Stall::before_head;
    double_.script("/api/v1/error-reports", stalled);
    auto first = std::async(std::launch::async, [&] { return send(batch()); });
    // Once the request has arrived, the first send surely holds the permit, so the second cannot
    // win it.
    ASSERT_TRUE(double_.wait_for_requests(1));
    // This 429 with 15 seconds is made locally; the double has no such answer scripted.
    EXPECT_EQ(send(batch()), (ErrorReportResult{429, {}, 15}));
    // Scripted before the release, so that the last send finds a usable answer instead of another
    // stall.
    intake(200, R"({"accepted":[]})");
    double_.release();
    first.get();
    // The permit is back once the first has its answer.
    EXPECT_EQ(send(batch()).status, 200);
}

TEST_F(ErrorReports, WithoutAClientNothingIsSent) {
    testing::FakeApp app(clock_);
    // An ftp address gives no client, but the reporter is still registered, so callers find it and
    // get an ordinary result.
    register_error_reporter(app, "ftp://example.com");
    auto reporter = app.states().get<ErrorReporter>();
    ASSERT_TRUE(reporter);
    EXPECT_FALSE(reporter->client);
    std::promise<ErrorReportResult> promise;
    error_report_send(app, *reporter, batch(), [&](ErrorReportResult result) { promise.set_value(result); });
    EXPECT_EQ(promise.get_future().get(), (ErrorReportResult{0, {}, std::nullopt}));
}

// The policy object of the page's script as JSON text: its bare keys quoted, its single-quoted
// strings double-quoted and its trailing commas dropped. Enough for the literal it is written as.
std::string policy_literal_as_json(std::string_view literal) {
    // For example codes: ['a', 'b',] becomes "codes": ["a", "b"]. Every bare word gets quotes, so
    // true or null would turn into text, and a string must not contain an escaped or a double
    // quote.
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t end = i;
            while (end < literal.size() && (std::isalnum(static_cast<unsigned char>(literal[end])) || literal[end] == '_')) ++end;
            out += '"' + std::string(literal.substr(i, end - i)) + '"';
            // Stops on the word's last character, because the loop's own increment moves past it.
            i = end - 1;
        } else if (c == '\'') {
            const std::size_t end = literal.find('\'', i + 1);
            out += '"' + std::string(literal.substr(i + 1, end - i - 1)) + '"';
            i = end;
        } else if (c == ',') {
            // Looks beyond spaces and line breaks for the next character; a comma directly before
            // a closing bracket or brace is dropped, since JSON does not allow it.
            const std::size_t next = literal.find_first_not_of(" \t\r\n", i + 1);
            if (next == std::string_view::npos || (literal[next] != ']' && literal[next] != '}')) out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// The page keeps its own copy of the policy; both must allow the same things.
TEST(ErrorReportPolicy, EqualsTheInterfacesCopy) {
    std::ifstream in(FERNWICK_UI_OUTBOX);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string source = buffer.str();
    const auto start = source.find("export const POLICY = {");
    ASSERT_NE(start, std::string::npos);
    // Cuts out the object from its opening brace up to the brace before "as const", which is
    // TypeScript and not part of the value.
    const auto open = source.find('{', start);
    const auto close = source.find("} as const;", open);
    ASSERT_NE(close, std::string::npos);
    const auto page_policy = json::parse_value(policy_literal_as_json(std::string_view(source).substr(open, close - open + 1)));
    ASSERT_TRUE(page_policy);
    const auto policy = json::parse_value(kErrorReportPolicy);
    ASSERT_TRUE(policy);
    EXPECT_EQ(*page_policy, *policy);
    // The fixed counts notice an entry added to or removed from both copies alike, which the
    // comparison above cannot. Whoever changes the lists has to update them here.
    EXPECT_EQ(policy->at("operations").size(), 61u);
    EXPECT_EQ(policy->at("codes").size(), 48u);
}

}  // namespace
}  // namespace fernwick::updates
