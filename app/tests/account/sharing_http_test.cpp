/*
 * Sends sharing requests from a signed-in learner to a scripted server double and checks both what
 * went over the wire and what came back to the caller. A test scripts an answer for a path under
 * the sharing root, calls send(), start() or error_of(), and compares the outcome with the
 * expected value or error. Time-outs run on a manual clock that the tests move themselves, while
 * waits for threads and loopback traffic use real time. The last part tests the pure functions for
 * limits, retry times and request ids without any server.
 */
#include "fernwick/account/sharing_http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "signed_in_learner.hpp"

namespace fernwick::account {
namespace {

using namespace std::chrono_literals;
namespace json = fernwick_core::json;
using testing::answer;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::SignedInLearner;

// Written in the lower-case, hyphenated form. Later tests change the case or drop the hyphens to
// get ids the client must not recognise.
constexpr std::string_view kDeck = "4b1d6a3e-2c9f-4e8a-9d51-0a7f3c6e2b18";
// Serves twice: as the invitation token in paths, and as a well-formed value for the x-request-id
// header of an answer.
constexpr std::string_view kInvite = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Callers pass paths without this prefix and the client puts it in front, so scripted paths and
// expected targets include it while the arguments of send() do not.
constexpr std::string_view kRoot = "/api/v1/sharing";

std::string deck_path(std::string_view action) {
    return "/decks/" + std::string(kDeck) + "/" + std::string(action);
}

CommandError failure(std::string_view code, std::string_view message) {
    return CommandError(code, std::string(message));
}

// The path or the body was refused on the client's side, before anything was sent.
const CommandError kInvalidRequest = failure("invalid", "Invalid sharing request.");
const CommandError kInvalidInvitation = failure("invalid", "Invalid invitation request.");
// Expected when no head of an answer arrived, whether the connection closed or the time-out ran
// out. Once a head has arrived, the failure is an interruption with a different message.
const CommandError kUnreachable =
    failure("offline", "The shared deck could not reach the server. Your changes have not been discarded.");
const CommandError kTooLarge = failure("invalid-response", "The shared deck response is too large.");
// Covers text that is not JSON as well as valid JSON that does not fit the requested record type.
const CommandError kUnexpectedForm = failure("invalid-response", "The sharing response did not match the expected format.");

// A learner signed in through the account service, sending through the pipeline to the double.
class SharingHttpTest : public ::testing::Test, protected SignedInLearner {
protected:
    // session_ stays empty if there is no current session, and start() dereferences it without a
    // check. Every test of this fixture therefore depends on the sign-in having worked.
    SharingHttpTest() {
        EXPECT_TRUE(wait_until_signed_in()) << "the stored session signs in";
        if (auto handle = current_session(service())) session_ = *handle;
    }

    // Starts a request; the future gives its outcome.
    template <class T = json::Value>
    std::future<std::expected<SharingAnswer<T>, CommandError>> start(std::string_view path, SharingBody body = {}) {
        // Shared between this function and the callback, which may run after the function has
        // returned. The callback must come at most once, as a second set_value would throw.
        auto promise = std::make_shared<std::promise<std::expected<SharingAnswer<T>, CommandError>>>();
        auto future = promise->get_future();
        // The handle has to be kept: dropping a SharingCall abandons its request, and the future
        // would then never receive an outcome.
        calls_.push_back(send_sharing_request<T>(*session_, path, std::move(body),
                                                 [promise](auto outcome) { promise->set_value(std::move(outcome)); }));
        return future;
    }
    template <class T = json::Value>
    std::expected<SharingAnswer<T>, CommandError> send(std::string_view path, SharingBody body = {}) {
        auto future = start<T>(path, std::move(body));
        // Twenty seconds of real time, not of the manual clock. A request that never ends becomes
        // a failed test with a placeholder error, so the run does not hang.
        if (future.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "no outcome for " << path;
            return std::unexpected(failure("internal", "no outcome"));
        }
        return future.get();
    }
    // The error a request ends with.
    CommandError error_of(std::string_view path, SharingBody body = {}) {
        auto outcome = send(path, std::move(body));
        // Reading error() from a success is not allowed, so a success is recorded as a failure and
        // replaced by a code the callers do not expect.
        if (outcome) {
            ADD_FAILURE() << path << " succeeded";
            return failure("internal", "succeeded");
        }
        return outcome.error();
    }
    std::optional<SessionHandle> session_;
    // Holds every call begun through start() until the fixture is destroyed, including those whose
    // outcome has long been read.
    std::vector<SharingCall> calls_;
};

// --- Paths ---------------------------------------------------------------------------------------

TEST_F(SharingHttpTest, PathsAreCheckedBeforeAnythingIsSent) {
    struct Case {
        std::string path;
        std::optional<std::string> target;  // none: refused
        bool listed = false;                // the double answers it with the account's shared decks
    };
    // Exactly 300 bytes with the slash, the longest path accepted. The row with one more "p" has
    // 301 and is refused.
    const std::string longest = "/" + std::string(299, 'p');
    // An accepted path reaches the target unchanged, query included. The refused rows show that
    // ".." is not allowed even inside a name, that any percent escape is refused without being
    // decoded, and that a path must be empty or begin with a slash. Spaces, control characters,
    // "#" and bytes beyond ASCII are refused too.
    const std::vector<Case> cases = {
        {"", std::string(kRoot), true},
        {longest, std::string(kRoot) + longest},
        {"/feed?after=17&limit=5", std::string(kRoot) + "/feed?after=17&limit=5"},
        {deck_path("cards"), std::string(kRoot) + deck_path("cards")},
        {longest + "p", std::nullopt},
        {"decks", std::nullopt},
        {"/a..b", std::nullopt},
        {"/a#b", std::nullopt},
        {"/a%20b", std::nullopt},
        {"/decks/%2e%2e/x", std::nullopt},
        {"/a b", std::nullopt},
        {"/a\tb", std::nullopt},
        {std::string("/a\x7f" "b"), std::nullopt},
        {"/\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The list of sent requests grows over the whole loop, so each row compares with the size
        // before its own request.
        const auto before = sent().size();
        auto outcome = send(c.path);
        if (!c.target) {
            EXPECT_EQ(outcome.error(), kInvalidRequest);
            EXPECT_EQ(sent().size(), before) << "nothing is sent";
            continue;
        }
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back().target, *c.target);
        if (c.listed) {
            ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
            continue;
        }
        // An answer from the double proves that the path passed the client's check, although the
        // double has nothing to serve there.
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().code, "not-found") << "the double knows no such route";
    }
}

TEST_F(SharingHttpTest, InvitationPathsCarryTheirTokenInAHeader) {
    const std::string invite = "/invites/" + std::string(kInvite);
    struct Case {
        std::string path;
        std::optional<std::string> target;  // none: refused
    };
    // The token leaves the path altogether and the target says only "/invitation" plus an action.
    // No action and a bare trailing slash mean the same. Three actions are known; any other, or a
    // further segment after one, is refused, and so is a token in upper case or without hyphens.
    const std::vector<Case> cases = {
        {invite, "/invitation"},
        {invite + "/", "/invitation"},
        {invite + "/join", "/invitation/join"},
        {invite + "/decline", "/invitation/decline"},
        {invite + "/access-request", "/invitation/access-request"},
        {"/invites/0F8FAD5B-D9CB-469F-A165-70867728950E", std::nullopt},
        {"/invites/00000000-0000-0000-0000-000000000000/join", std::nullopt},
        {"/invites/0f8fad5bd9cb469fa16570867728950e", std::nullopt},
        {invite + "/join/x", std::nullopt},
        {invite + "/leave", std::nullopt},
        {"/invites/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto before = sent().size();
        auto outcome = send(c.path);
        if (!c.target) {
            // A path that begins like an invitation fails with the invitation message and not with
            // the general one for paths.
            EXPECT_EQ(outcome.error(), kInvalidInvitation);
            EXPECT_EQ(sent().size(), before);
            continue;
        }
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back().target, std::string(kRoot) + *c.target);
        EXPECT_EQ(sent().back().header("x-fwk-invitation"), std::string(kInvite));
    }

    // The prefix counts only with its slash. This path merely begins with the same letters, so it
    // is sent like any other and gets no invitation header.
    ASSERT_FALSE(send("/invitesx"));
    EXPECT_EQ(sent().back().target, std::string(kRoot) + "/invitesx");
    EXPECT_FALSE(sent().back().header("x-fwk-invitation"));
}

// Sends the three kinds of body to one path: none, a JSON value and ready-made text. A body turns
// the request into a POST; without one it is a GET.
TEST_F(SharingHttpTest, GetAndPostCarryTheDeckHeadersAndTheBearerToken) {
    // Scripted once and answered three times: a script stays in force until another one replaces
    // it for the same path.
    double_.script(std::string(kRoot) + "/decks", answer(200, "[]"));
    ASSERT_TRUE(send("/decks"));
    // The keys are given as b, a and expected as a, b: a JSON value is written with its keys
    // sorted. The text body in the next request keeps its own order and spacing.
    ASSERT_TRUE(send("/decks", json::Value{{"b", 1}, {"a", json::Value::array({true, "x"})}}));
    ASSERT_TRUE(send("/decks", std::string("{\"z\": 1,  \"a\":2}")));

    const auto requests = sent();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        // This is 8 * 1024 * 1024, that is 8 MiB. The headers are expected on the GET too, since
        // they concern the deck in the answer and not the body sent.
        EXPECT_EQ(request.header("x-fwk-deck-bytes"), "8388608");
        EXPECT_EQ(request.header("x-fwk-deck-format"), "3");
        EXPECT_EQ(request.header("authorization"), "Bearer " + kToken);
        EXPECT_FALSE(request.header("x-request-id")) << "the client sends no request id of its own";
    }
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_FALSE(requests[0].header("content-type"));
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].header("content-type"), "application/json");
    EXPECT_EQ(requests[1].body, R"({"a":[true,"x"],"b":1})") << "a value is written compactly";
    EXPECT_EQ(requests[2].body, "{\"z\": 1,  \"a\":2}") << "bytes go as the caller wrote them";
}

TEST_F(SharingHttpTest, ABodyAtItsLimitIsSentAndOneByteMoreIsNot) {
    struct Case {
        std::string path;
        std::size_t limit;
    };
    // One path for each request limit: 4 KiB, 128 KiB, 16 MiB, and 8 MiB plus 64 KiB (8,388,608 +
    // 65,536) for paths without a rule of their own. The policy test below lists which actions
    // fall under which limit.
    const std::vector<Case> cases = {
        {deck_path("stop-link"), 4096},
        {deck_path("remove-link-members"), 131'072},
        {deck_path("apply"), 16'777'216},
        {"/decks", 8'454'144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto before = sent().size();
        // A JSON string of exactly the limit, then one byte longer.
        EXPECT_EQ(error_of(c.path, "\"" + std::string(c.limit - 2, 'b') + "\"").code, "not-found");
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back().body.size(), c.limit);
        // One letter more makes limit + 1 bytes. The count checked next stays at before + 1, so
        // the client refused the body without sending any of it.
        EXPECT_EQ(error_of(c.path, "\"" + std::string(c.limit - 1, 'b') + "\""), kInvalidRequest);
        EXPECT_EQ(sent().size(), before + 1);
    }
}

// --- Answers ------------------------------------------------------------------------------------

TEST_F(SharingHttpTest, AnAnswerOfExactlyTheBoundIsReadAndOneByteMoreIsRefused) {
    // A link action's answers are bound to 272 KiB, whatever the status.
    const auto path = deck_path("joining-link");
    constexpr std::size_t kBound = 278'528;
    // `size` includes the two quotes and must be at least 2, since the subtraction is unsigned.
    const auto body_of = [](std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; };

    double_.script(std::string(kRoot) + path, answer(200, body_of(kBound)));
    auto read = send(path);
    ASSERT_TRUE(read);
    // The text is the body as received, quotes included; the value compared next is two characters
    // shorter because the quotes are not part of it.
    EXPECT_EQ(read->text.size(), kBound);
    EXPECT_EQ(read->value, json::Value(std::string(kBound - 2, 'a')));

    double_.script(std::string(kRoot) + path, answer(200, body_of(kBound + 1)));
    EXPECT_EQ(error_of(path), kTooLarge);

    double_.script(std::string(kRoot) + path, answer(500, body_of(kBound)));
    EXPECT_EQ(error_of(path).code, "server");
    // The bound is checked ahead of the status. At the bound a 500 is reported as "server", but
    // one byte more turns the same status into the error for an answer that is too large.
    double_.script(std::string(kRoot) + path, answer(500, body_of(kBound + 1)));
    EXPECT_EQ(error_of(path), kTooLarge);
}

TEST_F(SharingHttpTest, BrokenAnswersFailWithTheirOwnMessages) {
    ScriptedAnswer cut = answer(200, R"({"decks":[1,2,3]})");
    cut.cut_after = 8;
    ScriptedAnswer short_body = answer(200, R"({"decks":[]})");
    // The body has 12 bytes, so 28 of the 40 announced never come. The client has to compare the
    // length it received with the header, because the part that did arrive is valid JSON.
    short_body.declared_length = 40;
    ScriptedAnswer bare_close;
    bare_close.bare_close = true;
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        CommandError error;
    };
    // Three kinds of failure are kept apart. A complete body that cannot be read has an unexpected
    // form, and that includes an empty one, even with status 204. A body that ends too early was
    // interrupted. A connection that closes before any head counts as an unreachable server.
    const std::vector<Case> cases = {
        {"empty 200", answer(200), kUnexpectedForm},
        {"empty 204", answer(204), kUnexpectedForm},
        {"not JSON", answer(200, "{decks}"), kUnexpectedForm},
        {"text after the value", answer(200, "{} {}"), kUnexpectedForm},
        {"cut", cut, failure("offline", "The sharing response was interrupted.")},
        {"shorter than declared", short_body, failure("offline", "The sharing response was interrupted.")},
        {"closed without a head", bare_close, kUnreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double_.script(std::string(kRoot) + "/decks", c.answer);
        EXPECT_EQ(error_of("/decks"), c.error);
    }
    double_.script(std::string(kRoot) + "/decks", answer(200, " \r\n\t[1] \n"));
    EXPECT_EQ(send("/decks")->value, json::Value::array({1})) << "white space around the value is allowed";
}

TEST_F(SharingHttpTest, AStallBeforeTheHeadEndsAtThePolicysTimeOut) {
    ScriptedAnswer stall = answer(200, "{}");
    stall.stall = ScriptedAnswer::Stall::before_head;
    struct Case {
        std::string path;
        SharingBody body;
        Duration timeout;
    };
    // The default path waits 20 s. The two deck actions have longer limits, which apply to them
    // only with a body, hence the "{}".
    const std::vector<Case> cases = {
        {"/decks", {}, 20s},
        {deck_path("apply"), std::string("{}"), 130s},
        {deck_path("review"), std::string("{}"), 70s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        double_.script(std::string(kRoot) + c.path, stall);
        const auto before = double_.requests().size();
        auto outcome = start(c.path, c.body);
        // The clock must not move before the request is out, or the time-out could begin from the
        // later time and the steps below would miss its end.
        ASSERT_TRUE(double_.wait_for_requests(before + 1));
        // For the apply row the clock now stands 129.999 s after the start and nothing may have
        // happened yet. The last millisecond then ends the request.
        clock_.advance(c.timeout - 1ms);
        // This is a real wait: it gives a time-out that fired too early the chance to show itself.
        EXPECT_EQ(outcome.wait_for(200ms), std::future_status::timeout) << "still waiting just before";
        clock_.advance(1ms);
        ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(outcome.get().error(), kUnreachable);
    }
}

TEST_F(SharingHttpTest, AStallInTheBodyIsAnInterruption) {
    ScriptedAnswer stall = answer(200, R"({"decks":[]})");
    stall.stall = ScriptedAnswer::Stall::mid_body;
    // The head and a few bytes get through before the double falls silent, which is what separates
    // this case from the stall before the head.
    stall.stall_after = 4;
    double_.script(std::string(kRoot) + "/decks", stall);
    auto outcome = start("/decks");
    ASSERT_TRUE(wait_for_sent(1));
    // No event reports that the client has read the head. If the clock moved before that, the
    // request would end as unreachable and not as interrupted.
    std::this_thread::sleep_for(50ms);  // the head arrives over loopback
    clock_.advance(20s);
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(outcome.get().error(), failure("offline", "The sharing response was interrupted."));
}

// --- Failure statuses ------------------------------------------------------------------------------

std::string service_error(std::optional<std::string> code, std::optional<std::string> message = "Service says no.") {
    // Begins as an empty object, so leaving out both members gives {"error":{}} and not an error
    // of null. Code and message are left out independently, because a missing message changes how
    // some statuses are mapped.
    json::Value error = json::Value::object();
    if (code) error["code"] = *code;
    if (message) error["message"] = *message;
    return json::to_text(json::Value{{"error", error}});
}

TEST_F(SharingHttpTest, EveryStatusMapsToItsCode) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string_view code;
    };
    // The status is looked at first and the service's code only refines it: CUSTOM_NAME gives
    // "custom-name" with 400, but "invalid" with 422 and "server" with 500. Codes match only in
    // their exact case. A 403 without a message, or with no body at all, counts as a server
    // failure and not as a loss of access. 410 and 426 have a meaning of their own only together
    // with their code.
    const std::vector<Case> cases = {
        {400, service_error("CUSTOM_NAME"), "custom-name"},
        {400, service_error("custom_name"), "invalid"},
        {400, service_error("LANGUAGE_LIMIT"), "language-limit"},
        {400, service_error("DECK_LANGUAGE_LIMIT"), "language-limit"},
        {400, service_error(std::nullopt), "invalid"},
        {401, service_error("ACCESS_DENIED"), "unauthorized"},
        {403, "", "server"},
        {403, service_error("ACCESS_DENIED", std::nullopt), "server"},
        {403, service_error("ACCESS_DENIED"), "access-removed"},
        {403, service_error("WRONG_ACCOUNT"), "wrong-account"},
        {403, service_error(std::nullopt), "permission-denied"},
        {403, service_error("OTHER"), "permission-denied"},
        {404, service_error("LIVE_DRAFT"), "not-found"},
        {409, service_error("LIVE_DRAFT"), "live-draft"},
        {409, service_error("live_draft"), "conflict"},
        {410, service_error("REVIEW_EXPIRED"), "review-unknown"},
        {410, service_error(std::nullopt), "server"},
        {413, service_error(std::nullopt), "invalid"},
        {422, service_error("CUSTOM_NAME"), "invalid"},
        {426, service_error("UPDATE_REQUIRED"), "update-required"},
        {426, service_error(std::nullopt), "server"},
        {429, service_error(std::nullopt), "rate-limited"},
        {302, service_error(std::nullopt), "server"},
        {402, service_error(std::nullopt), "server"},
        {405, service_error(std::nullopt), "server"},
        {500, service_error("CUSTOM_NAME"), "server"},
        {503, service_error(std::nullopt), "server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        auto scripted = answer(c.status, c.body);
        // Gives the redirect somewhere to go. A client that followed it would send a second
        // request to the double, and the count below would be two higher than before.
        if (c.status == 302) scripted.headers.push_back({"location", double_.url() + "/elsewhere"});
        double_.script(std::string(kRoot) + "/decks", scripted);
        const auto before = double_.requests().size();
        const auto error = error_of("/decks");
        EXPECT_EQ(error.code, c.code);
        // Derived from the body, so the rows need no column for it: an answer without a usable
        // message falls back to the client's own general text.
        const bool has_message = c.body.find("Service says no.") != std::string::npos;
        EXPECT_EQ(error.message, has_message ? "Service says no." : "The shared deck request failed.");
        // The status is kept in the data as received, even where several statuses share one code.
        EXPECT_EQ((*error.data)["status"], c.status);
        EXPECT_EQ(double_.requests().size(), before + 1) << "a redirect is not followed";
    }
}

TEST_F(SharingHttpTest, AServiceErrorKeepsItsDetailsAndTheHeadersRequestId) {
    // The body and the header each name a request id, and they differ: the header's replaces "r_1"
    // in the data. The retry header arrives as the text "120" and is expected as a number.
    double_.script(std::string(kRoot) + "/decks",
                   answer(403,
                          R"({"error":{"code":"ACCESS_DENIED","message":"Access removed.","request_id":"r_1","details":{"limit":3}}})",
                          {{"x-request-id", std::string(kInvite)}, {"retry-after", "120"}}));
    const auto error = error_of("/decks");
    EXPECT_EQ(error.code, "access-removed");
    EXPECT_EQ(error.message, "Access removed.");
    EXPECT_TRUE(error.problems.empty());
    // The whole object is compared, so a member too many fails as well. The service's code stays
    // in its original spelling as server_code, beside the client's own code in the error.
    EXPECT_EQ(*error.data, json::parse_value(R"({"details":{"limit":3},"request_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                                             R"("retry_after_seconds":120,"server_code":"ACCESS_DENIED","status":403})")
                               .value());
}

TEST_F(SharingHttpTest, OnlyWellFormedIdsAndCodesReachTheData) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // The complete data expected, as JSON text. It always has the status; anything else must
        // have passed its check.
        std::string data;
    };
    const std::string id128(128, 'r');
    // Each value is checked by itself, and one that fails is left out without spoiling the rest.
    // An id from the body may have up to 128 bytes and no dot. A header id must be in canonical
    // lower-case form, otherwise the body's id is used. Details given as a list are dropped, while
    // the object in the test above is kept. Two retry-after headers cancel each other even when
    // they agree, and 4294967296 is one more than 32 bits can hold.
    const std::vector<Case> cases = {
        {"empty body", "", {}, R"({"status":500})"},
        {"not JSON", "<html>", {}, R"({"status":500})"},
        {"error not an object", R"({"error":"boom","request_id":"r_1"})", {}, R"({"status":500})"},
        {"128-byte id kept", R"({"error":{"request_id":")" + id128 + R"("}})", {},
         R"({"request_id":")" + id128 + R"(","status":500})"},
        {"129-byte id dropped", R"({"error":{"request_id":")" + id128 + R"(r"}})", {}, R"({"status":500})"},
        {"id with a dot dropped", R"({"error":{"request_id":"r.1","code":"A.B"}})", {}, R"({"status":500})"},
        {"empty code dropped", R"({"error":{"code":"","details":[1]}})", {}, R"({"status":500})"},
        {"upper-case header ignored", R"({"error":{"request_id":"r_1"}})",
         {{"x-request-id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}, R"({"request_id":"r_1","status":500})"},
        {"canonical header wins", R"({"error":{"request_id":"r_1"}})", {{"x-request-id", std::string(kInvite)}},
         R"({"request_id":"0f8fad5b-d9cb-469f-a165-70867728950e","status":500})"},
        {"nil header ignored", "", {{"x-request-id", "00000000-0000-0000-0000-000000000000"}}, R"({"status":500})"},
        {"two retry-after headers", "", {{"retry-after", "5"}, {"Retry-After", "5"}}, R"({"status":500})"},
        {"retry-after 0", "", {{"Retry-After", "0"}}, R"({"retry_after_seconds":0,"status":500})"},
        {"retry-after too large", "", {{"retry-after", "4294967296"}}, R"({"status":500})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double_.script(std::string(kRoot) + "/decks", answer(500, c.body, c.headers));
        const auto error = error_of("/decks");
        EXPECT_EQ(error.code, "server");
        EXPECT_EQ(error.message, "The shared deck request failed.");
        EXPECT_EQ(*error.data, json::parse_value(c.data).value());
    }
}

TEST_F(SharingHttpTest, OnlyAShortMessageWithoutControlCharactersIsShown) {
    struct Case {
        const char* name;
        std::string message;
        bool shown;
    };
    // The limit counts bytes. U+0085 and U+009F are control characters written as two bytes in
    // UTF-8, so looking for single bytes below 0x20 would miss them, while U+00A0, with the same
    // first byte, is allowed. The literals are split after \x7f and its like because a hex escape
    // would take the following "b" as another digit. The NUL row gives its length, as the text
    // would otherwise end at the NUL.
    const std::vector<Case> cases = {
        {"1,024 bytes", std::string(1024, 'm'), true},
        {"1,025 bytes", std::string(1025, 'm'), false},
        {"markup stays text", "<b>Not allowed</b> & more", true},
        {"non-ASCII", "Zugriff entzogen \xe2\x80\x94 \xec\x95\x88\xeb\x85\x95", true},
        {"line feed", "Line one\nline two", false},
        {"NUL", std::string("a\0b", 3), false},
        {"DEL", "a\x7f" "b", false},
        {"U+0085", "a\xc2\x85" "b", false},
        {"U+009F", "a\xc2\x9f" "b", false},
        {"U+00A0 is no control", "a\xc2\xa0" "b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writing the body through the JSON library escapes the control characters, so the body
        // stays valid and the message itself is what gets judged.
        double_.script(std::string(kRoot) + "/decks",
                       answer(403, json::to_text(json::Value{{"error", {{"message", c.message}}}})));
        const auto error = error_of("/decks");
        // The page acts on the code, so the service's answer keeps it; only the text is replaced.
        EXPECT_EQ(error.code, "permission-denied");
        EXPECT_EQ(error.message, c.shown ? c.message : "The shared deck request failed.");
    }
}

// --- The signed-in session -----------------------------------------------------------------------

TEST_F(SharingHttpTest, ASignOutWhileTheAnswerIsHeldDropsIt) {
    ScriptedAnswer held = answer(200, "{}");
    held.stall = ScriptedAnswer::Stall::before_head;
    double_.script(std::string(kRoot) + "/decks", held);
    auto outcome = start("/decks");
    // The request has to be at the double before the sign-out begins, so that the account changes
    // while an answer is outstanding.
    ASSERT_TRUE(wait_for_sent(1));

    std::promise<void> signed_out;
    sign_out(service(), std::nullopt, [&](auto) { signed_out.set_value(); });
    ASSERT_EQ(signed_out.get_future().wait_for(20s), std::future_status::ready);
    // The 200 is let go only after the sign-out has finished. The caller must get the cancellation
    // and not the answer, because the answer belongs to an account that is no longer signed in.
    double_.release();
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(outcome.get().error(), failure("cancelled", "The signed-in account changed."));

    // session_ still holds the handle from before the sign-out. A request made with it is refused
    // before sending, with the same error.
    const auto before = double_.requests().size();
    EXPECT_EQ(error_of("/decks"), failure("cancelled", "The signed-in account changed."));
    EXPECT_EQ(double_.requests().size(), before) << "a stale session sends nothing";
}

TEST_F(SharingHttpTest, DroppingTheCallAbandonsTheRequestSilently) {
    ScriptedAnswer held = answer(200, "{}");
    held.stall = ScriptedAnswer::Stall::before_head;
    double_.script(std::string(kRoot) + "/decks", held);
    // Atomic because the callback, if it came, could run on another thread.
    std::atomic<bool> answered = false;
    {
        // Calls the function directly and not through start(), which would keep the handle in
        // calls_. Here the end of the block destroys it while the double still holds the answer.
        auto call = send_sharing_request<json::Value>(*session_, "/decks", {}, [&](auto) { answered = true; });
        ASSERT_TRUE(wait_for_sent(1));
    }
    EXPECT_TRUE(double_.wait_for_client_closes(1)) << "the connection is dropped";
    // Lets go of the held answer, moves the clock past the 20 s time-out and drains the runtime.
    // Either event could have led to a callback, so the flag is meaningful only after all three
    // steps.
    double_.release();
    clock_.advance(60s);
    app_.runtime().wait_idle();
    EXPECT_FALSE(answered);
}

TEST_F(SharingHttpTest, ARequestOfTheSameSessionIsAnswered) {
    double_.script(std::string(kRoot) + "/decks", answer(200, R"({"decks":[]})"));
    auto outcome = send("/decks");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->text, R"({"decks":[]})");
    // Text and value come from the same answer: one is the body as received, the other its parsed
    // form.
    EXPECT_EQ(outcome->value, json::Value({{"decks", json::Value::array()}}));
}

// --- Typed answers ---------------------------------------------------------------------------------

TEST_F(SharingHttpTest, TypedAnswersAreReadWithTheirText) {
    const auto path = deck_path("joining-link");
    // The spaces are deliberate. The record is read from this text, and the text handed back must
    // still contain them.
    const std::string body = R"([7, false, null, null])";
    double_.script(std::string(kRoot) + path, answer(200, body));
    auto state = send<State>(path);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value.revision, 7u);
    EXPECT_FALSE(state->value.applied_revision);
    EXPECT_EQ(state->text, body);

    // Valid JSON, but a State needs the preview key even when its value is null. The caller sees
    // the same error as for text that is not JSON.
    double_.script(std::string(kRoot) + path, answer(200, R"({"revision":7,"enabled":false,"url":null})"));
    EXPECT_EQ(send<State>(path).error(), kUnexpectedForm) << "a missing preview key";

    const auto review = deck_path("review");
    double_.script(std::string(kRoot) + review,
                   answer(200, R"({"revision":3,"role":"edit","active":{},"deleted":{"c1":2},"deck":{"cards":[]}})"));
    std::promise<std::expected<SharingAnswer<Wire>, CommandError>> wire;
    // The handle must live until the outcome is there. The callback captures the promise by
    // reference, so both stay in this scope until get() returns.
    auto call = send_sharing_json(*session_, review, json::Value{{"base", 2}},
                                  [&](auto outcome) { wire.set_value(std::move(outcome)); });
    auto outcome = wire.get_future().get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->value.role, MemberRole::edit);
    // The deck comes back as JSON text and not as a parsed value, ready to be passed on unchanged.
    EXPECT_EQ(outcome->value.deck, R"({"cards":[]})");
    EXPECT_EQ(sent().back().method, "POST");
    EXPECT_EQ(sent().back().body, R"({"base":2})");
}

// --- Pure pieces -----------------------------------------------------------------------------------

TEST(SharingPolicy, LimitsFollowThePathAndTheMethod) {
    // Ends with a slash, so a row appends only the action; used alone it stands for a deck path
    // with an empty action.
    const std::string deck = "/decks/" + std::string(kDeck) + "/";
    const std::string nil = "/decks/00000000-0000-0000-0000-000000000000/";
    const std::string upper = "/decks/4B1D6A3E-2C9F-4E8A-9D51-0A7F3C6E2B18/";
    const std::string invite = "/invites/" + std::string(kInvite) + "/";
    struct Case {
        std::string path;
        // Whether the request has a body, and so whether it is a POST. The policy depends on this,
        // the limit for the request's body does not.
        bool body;
        std::uint64_t body_limit;
        // The time-out, followed by the largest answer in bytes.
        SharingPolicy policy;
    };
    // Answer bounds of 9 MiB here, and of 272 KiB and 256 KiB in the two policies below; all three
    // wait 20 s.
    constexpr SharingPolicy kDefault{20s, 9'437'184};
    constexpr SharingPolicy kLink{20s, 278'528};
    constexpr SharingPolicy kControl{20s, 262'144};
    // Rules match the whole action, so "apply/x" gets the defaults, as does a deck id in upper
    // case. Most special policies hold for one method only: "apply" waits 130 s as a POST and 20 s
    // as a GET, yet its body limit is 16 MiB in both rows. On a deck, "access-request" is a
    // control path for either method and "access-requests" only for GET. On an invitation,
    // "request-access" is one only for POST and "access-request" only for GET.
    const std::vector<Case> cases = {
        {deck + "apply", true, 16'777'216, {130s, 9'437'184}},
        {deck + "apply", false, 16'777'216, kDefault},
        {deck + "sync-admit", true, 16'777'216, {130s, 9'437'184}},
        {deck + "review-admit", true, 16'777'216, {130s, 9'437'184}},
        {deck + "review", true, 8'454'144, {70s, 16'777'216}},
        {deck + "review", false, 8'454'144, kDefault},
        {deck + "history-selection", true, 262'144, {20s, 262'144}},
        {deck + "restore-history-cards", true, 262'144, {130s, 262'144}},
        {deck + "restore-history-cards", false, 262'144, kDefault},
        {upper + "apply", true, 8'454'144, kDefault},
        {nil + "stop-link", true, 4096, kLink},
        {deck + "reset-link", false, 4096, kLink},
        {deck + "prepare-link", true, 4096, kLink},
        {deck + "publish-link", true, 4096, kLink},
        {deck + "joining-link", false, 8'454'144, kLink},
        {deck + "link-members", false, 8'454'144, kLink},
        {deck + "remove-link-members", true, 131'072, kLink},
        {deck + "apply/x", true, 8'454'144, kDefault},
        {deck, true, 8'454'144, kDefault},
        {deck + "access-request", true, 8'454'144, kControl},
        {deck + "access-request", false, 8'454'144, kControl},
        {deck + "access-requests", false, 8'454'144, kControl},
        {deck + "access-requests", true, 8'454'144, kDefault},
        {deck + "withdraw-access", true, 8'454'144, kControl},
        {deck + "decide-access", true, 8'454'144, kControl},
        {deck + "decide-access", false, 8'454'144, kDefault},
        {invite + "request-access", true, 8'454'144, kControl},
        {invite + "access-request", false, 8'454'144, kControl},
        {invite + "request-access", false, 8'454'144, kDefault},
        {invite + "access-request", true, 8'454'144, kDefault},
        {"/others/" + std::string(kInvite) + "/access-request", true, 8'454'144, kDefault},
        {"decks/" + std::string(kDeck) + "/apply", true, 8'454'144, kDefault},
        {"/decks", true, 8'454'144, kDefault},
        {"", false, 8'454'144, kDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.body ? " POST" : " GET"));
        EXPECT_EQ(sharing_request_body_limit(c.path), c.body_limit);
        EXPECT_EQ(sharing_request_policy(c.path, c.body), c.policy);
    }
    // The action is everything after the slash behind the id, further slashes included. With
    // nothing after that slash it is empty; without the slash, or with an id in upper case, there
    // is no action at all.
    EXPECT_EQ(deck_action_of_path(deck + "apply/x"), "apply/x");
    EXPECT_EQ(deck_action_of_path(deck), "");
    EXPECT_EQ(deck_action_of_path("/decks/" + std::string(kDeck)), std::nullopt);
    EXPECT_EQ(deck_action_of_path(upper + "apply"), std::nullopt);
}

TEST(RetryAfter, SecondsOrAnHttpDate) {
    // 2023-11-14 22:13:20.500 UTC
    const WallTime now{std::chrono::milliseconds(1'700'000'000'500)};
    struct Case {
        std::string text;
        std::optional<std::uint32_t> seconds;
    };
    // Plain seconds are digits only, with no sign or blanks, and must fit 32 bits. For a date the
    // distance from now is rounded up, so 22:14 without seconds is 39.5 s ahead and gives 40. A
    // past date gives 0, but one before 1970 is refused. A zone is required and is taken into
    // account: 17:13:22 EST is 22:13:22 GMT. A day that does not exist, such as 31 February, is
    // refused.
    const std::vector<Case> cases = {
        {"120", 120},
        {"0", 0},
        {"007", 7},
        {"4294967295", 4'294'967'295u},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"Tue, 14 Nov 2023 22:13:22 GMT", 2},   // 1.5 s ahead, rounded up
        {"Tue, 14 Nov 2023 22:13:21 GMT", 1},   // 0.5 s ahead
        {"Tue, 14 Nov 2023 22:13:20 GMT", 0},   // just past
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
        {"14 Nov 2023 23:13:22 +0100", 2},      // no day name, a numeric zone
        {"Tue, 14 Nov 2023 17:13:22 EST", 2},
        {"Tue, 14 Nov 2023 22:14 GMT", 40},     // seconds left out
        {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},
        {"Tue, 31 Feb 2023 22:13:22 GMT", std::nullopt},
        {"Tue, 14 Nov 2023 22:13:22", std::nullopt},
        {"Tue, 14 Nov 2023 22:13:22 GMT extra", std::nullopt},
        {"Fri, 01 Jan 2160 00:00:00 GMT", std::nullopt},  // beyond 2^32 - 1 seconds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_retry_after(c.text, now), c.seconds);
    }
}

TEST(AttachRequestId, OnlyACanonicalIdIsSetAndOnlyIntoAnObject) {
    // Carries no data, so the first two calls must leave it as it is and the third has to create
    // the object that holds the id.
    const auto plain = failure("server", "x");
    EXPECT_EQ(attach_request_id(plain, std::nullopt), plain);
    EXPECT_EQ(attach_request_id(plain, "r_1"), plain);
    EXPECT_EQ(*attach_request_id(plain, kInvite).data, json::Value({{"request_id", std::string(kInvite)}}));

    auto with_data = plain;
    // An id that is already there is replaced, and the status beside it stays.
    with_data.data = json::Value{{"request_id", "r_1"}, {"status", 500}};
    EXPECT_EQ(*attach_request_id(with_data, kInvite).data,
              json::Value({{"request_id", std::string(kInvite)}, {"status", 500}}));

    auto with_list = plain;
    // A list has no place for a named member, so the error comes back unchanged, although the id
    // itself is valid.
    with_list.data = json::Value::array({1});
    EXPECT_EQ(attach_request_id(with_list, kInvite), with_list);
}

}  // namespace
}  // namespace fernwick::account
