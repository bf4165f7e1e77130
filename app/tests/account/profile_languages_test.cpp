// profile_language_request through the dispatcher, for a learner signed in against the loopback
// double: what is checked before anything is sent, the exchange and its headers, the four permits,
// the mapping of answers and statuses, the bounds and the account checks around the exchange.
#include "fernwick/account/profile_languages.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
using testing::ScriptedAnswer;
using testing::SignedInLearner;

// Gets and saves share this path, so a scripted answer applies to both.
constexpr std::string_view kRoute = "/api/v1/profile/languages";
// A well-formed revision that the double has not issued, so a save based on it meets a conflict.
constexpr std::string_view kRevision = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Replies are compared as text, so these keys stand in the order in which the replies write them.
constexpr std::string_view kDefaults =
    R"({"answer_languages":["en","ko"],"learning_language":"ko","custom_languages":{}})";
// The reply to a save whose outcome is open. It tells the page that the same change may be sent
// again, which a plain "offline" would not.
constexpr char kUnknown[] =
    R"(rejected {"code":"unknown","data":{"resend_safe":true},"message":"The language change may have been saved. Retry the same change to check.","problems":[]})";
// Stands in when a refusal brings no usable message of its own: no body, a body that is not JSON,
// or a message that is too long.
constexpr char kNotCompleted[] = "The language defaults request could not be completed.";

// The account stands beside the request, not inside it, so a test can name an account other than
// the signed-in one.
std::string get_arguments(std::string_view account = "u1") {
    return R"({"account":")" + std::string(account) + R"(","request":{"kind":"get"}})";
}
// `defaults` and `base` are inserted as raw JSON, so a revision must be passed with its quotes,
// while the default base is the bare word null.
std::string save_arguments(std::string_view defaults = kDefaults, std::string_view base = "null",
                           std::string_view account = "u1") {
    return R"({"account":")" + std::string(account) + R"(","request":{"kind":"save","template":)" +
           std::string(defaults) + R"(,"base":)" + std::string(base) + "}}";
}
std::string reply_body(std::string_view defaults, std::string_view revision) {
    return R"({"template":)" + std::string(defaults) + R"(,"revision":)" + std::string(revision) + "}";
}

std::string error_body(std::string_view code, std::string_view message) {
    // Built as a JSON value, so the code and message are escaped as needed.
    return json::to_text(json::Value{{"error", {{"code", code}, {"message", message}}}});
}

// A reply as one text, so that a failed comparison shows it: "ok …" or "rejected …".
std::string shown(const Reply& reply) { return (reply.ok ? "ok " : "rejected ") + reply.json; }
std::string ok(std::string_view json) { return "ok " + std::string(json); }

// A command error as the page receives it (members in byte order).
std::string rejected(std::string_view code, std::string_view message, std::string_view data = {}) {
    // The code is inserted as it is, while the message below goes through the JSON writer for its
    // quotes and escapes. Without data the member is left out altogether, not written as null.
    std::string text = R"(rejected {"code":")" + std::string(code) + "\"";
    if (!data.empty()) text += R"(,"data":)" + std::string(data);
    return text + R"(,"message":)" + json::to_text(json::Value(message)) + R"(,"problems":[]})";
}

// The base class supplies the app, the clock, the double and the stored session. Bases are built
// before members and destroyed after them, so the dispatcher below can refer to the app throughout
// its life. The constructor waits for the sign-in, so test bodies begin with a live session, and
// what sent() returns in them starts with their own requests.
class ProfileLanguagesTest : public ::testing::Test, protected SignedInLearner {
protected:
    ProfileLanguagesTest() {
        register_account_commands(table_);
        register_profile_language_commands(table_);
        register_profile_languages(app_);
        EXPECT_TRUE(wait_until_signed_in()) << "the stored session signs in";
    }

    // Returns before the reply is there, which lets a test keep several calls in flight. The
    // callback shares ownership of the promise because it outlives this function. A second reply
    // to the same call would make set_value throw.
    std::future<Reply> start(std::string arguments) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto reply = promise->get_future();
        dispatcher_.handle(Invocation{"profile_language_request", std::move(arguments), "main",
                                      [promise](Reply r) { promise->set_value(std::move(r)); }});
        return reply;
    }
    std::string call(std::string arguments) {
        auto reply = start(std::move(arguments));
        // These 20 s are real time and merely keep a lost reply from hanging the test; the
        // request's own deadline runs on the manual clock. The empty text returned after a timeout
        // equals no expected reply.
        if (reply.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "no reply";
            return {};
        }
        return shown(reply.get());
    }
    void script(ScriptedAnswer scripted) { double_.script(std::string(kRoute), std::move(scripted)); }

    CommandTable table_;
    Dispatcher dispatcher_{app_, table_};
};

// --- The exchange ------------------------------------------------------------------------------

TEST_F(ProfileLanguagesTest, AGetAndASaveReachTheServiceWithTheSessionsHeaders) {
    // Before the first save both members are null, which a get reports as a success and not as an
    // error.
    EXPECT_EQ(call(get_arguments()), ok(R"({"template":null,"revision":null})"));
    const std::string saved = call(save_arguments());
    // The revision the double gives to the first save.
    const std::string revision = "00000000-0000-4000-8000-000000000001";
    const std::string stored = reply_body(kDefaults, "\"" + revision + "\"");
    EXPECT_EQ(saved, ok(stored));
    EXPECT_EQ(call(get_arguments()), ok(stored));
    // The next change goes on the new revision; the old base is refused as a conflict.
    EXPECT_EQ(call(save_arguments(kDefaults, "\"" + std::string(kRevision) + "\"")),
              rejected("conflict", "The defaults changed elsewhere."));

    const auto requests = sent();
    // Get, save, get and the refused save. The conflict is the service's own decision, so that
    // save was sent too.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, kRoute);
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "POST");
    // Both sides are parsed before they are compared, so the order of the keys in the body does
    // not matter.
    EXPECT_EQ(json::parse_value(requests[1].body).value(),
              json::parse_value(R"({"base":null,"template":)" + std::string(kDefaults) + "}").value());
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("authorization"), "Bearer " + kToken);
        EXPECT_EQ(request.header("x-fwk-account"), "u1");
    }
}

TEST_F(ProfileLanguagesTest, RequestsThatBreakTheRulesSendNothing) {
    // Builds a template with 17 tags, one more than the limit of sixteen. The other two members
    // are left out, which is allowed, as the last save in this test shows.
    std::string seventeen = R"({"answer_languages":[)";
    const char* tags[] = {"en", "fr", "de", "es", "it", "pt", "nl", "sv", "da", "fi", "pl", "cs", "ko", "ja", "zh", "ru", "tr"};
    // The first tag follows the opening bracket and gets no comma; the later ones do.
    for (const char* tag : tags) seventeen += std::string(seventeen.ends_with("[") ? "\"" : ",\"") + tag + "\"";
    seventeen += "]}";
    struct Case {
        const char* name;
        std::string arguments;
        std::string code;  // empty: the shell's argument error
        std::string message;
    };
    // Two layers refuse here. Arguments of the wrong shape, down to a get with a null template,
    // fail before the command's own rules apply. Well-formed ones fail with a code: too many
    // languages, a revision that is upper case or all zeros, or an account that differs in case
    // alone.
    const std::vector<Case> cases = {
        {"17 answer languages", save_arguments(seventeen), "invalid", "choose between one and sixteen distinct answer languages"},
        {"base in upper case", save_arguments(kDefaults, R"("0F8FAD5B-D9CB-469F-A165-70867728950E")"), "invalid",
         "The profile revision is not valid."},
        {"nil base", save_arguments(kDefaults, R"("00000000-0000-0000-0000-000000000000")"), "invalid",
         "The profile revision is not valid."},
        {"account in another case", get_arguments("U1"), "cancelled", "The signed-in account changed."},
        {"get with a template", R"({"account":"u1","request":{"kind":"get","template":null}})", "", ""},
        {"unknown kind", R"({"account":"u1","request":{"kind":"put"}})", "", ""},
        {"save without template", R"({"account":"u1","request":{"kind":"save","base":null}})", "", ""},
        {"save with an unknown key", R"({"account":"u1","request":{"kind":"save","template":{"answer_languages":["en"]},"etag":1}})", "", ""},
        {"no account", R"({"request":{"kind":"get"}})", "", ""},
    };
    for (const auto& c : cases) {
        const std::string reply = call(c.arguments);
        if (c.code.empty()) {
            // An argument error is a plain JSON string, so a quote follows the prefix where a
            // command error has a brace. Its wording is left open.
            EXPECT_TRUE(reply.starts_with("rejected \"")) << c.name << ": " << reply;
        } else {
            EXPECT_EQ(reply, rejected(c.code, c.message)) << c.name;
        }
    }
    // Must be checked before the save below, which is valid and does reach the service.
    EXPECT_TRUE(sent().empty()) << "nothing reached the service";
    // A save without a base reads as a save on no revision.
    EXPECT_TRUE(call(R"({"account":"u1","request":{"kind":"save","template":{"answer_languages":["en"]}}})").starts_with("ok "));
}

TEST_F(ProfileLanguagesTest, AFifthCallWhileFourAreWaitingIsBusy) {
    // The answer is held back before its head, so the calls that get through keep their permits
    // until the release.
    ScriptedAnswer stall = answer(200, R"({"template":null,"revision":null})");
    stall.stall = ScriptedAnswer::Stall::before_head;
    script(stall);
    std::vector<std::future<Reply>> waiting;
    for (int i = 0; i < 4; ++i) waiting.push_back(start(get_arguments()));
    // All four must have reached the double before the next call; otherwise that call could take a
    // free permit and wait instead of being refused.
    ASSERT_TRUE(wait_for_sent(4));
    EXPECT_EQ(call(get_arguments()),
              rejected("busy", "Language defaults are syncing. Try again shortly."));
    double_.release();
    for (auto& reply : waiting) {
        ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
        EXPECT_TRUE(reply.get().ok);
    }
    // Still four: the busy call was turned away without sending anything.
    EXPECT_EQ(sent().size(), 4u);
    // Replaces the stalling answer for the last call, which succeeds only if a permit was given
    // back.
    script(answer(200, R"({"template":null,"revision":null})"));
    EXPECT_TRUE(call(get_arguments()).starts_with("ok ")) << "the permits came back";
}

// --- Answers -------------------------------------------------------------------------------------

TEST_F(ProfileLanguagesTest, AnswersAndStatusesMapToTheirErrors) {
    // Valid defaults, but not the ones the save sends, so a 200 that returns them does not confirm
    // the save.
    const std::string other = R"({"answer_languages":["fr"],"learning_language":null,"custom_languages":{}})";
    const std::string id = std::string(kRevision);
    // One byte over the longest message that is passed on. It is replaced as a whole, not
    // shortened.
    const std::string long_message(1025, 'm');
    const std::string longest_message(1024, 'm');
    struct Case {
        const char* name;
        bool save;
        ScriptedAnswer scripted;
        std::string reply;  // the rejection's JSON text
    };
    // The same answer means different things for the two kinds. After a save, a 503 or a 200 that
    // does not return the sent defaults with a revision leaves open whether the change was stored,
    // so the reply is "unknown". A get changes nothing, so there it is "server" or
    // "invalid-response". Definite refusals such as 400, 409, 413 and 426 keep their own codes
    // even for a save. A UUID request id is added to the data, while "req-1" is not.
    const std::vector<Case> cases = {
        {"save answered with no defaults", true, answer(200, R"({"template":null,"revision":null})"), kUnknown},
        {"save answered with other defaults", true, answer(200, reply_body(other, "\"" + id + "\"")), kUnknown},
        {"save answered with a template and no revision", true, answer(200, reply_body(kDefaults, "null")), kUnknown},
        {"save answered 503", true, answer(503, error_body("DOWN", "Down for maintenance.")), kUnknown},
        {"save answered 503 with a request id", true, answer(503, "", {{"x-request-id", id}}),
         rejected("unknown", "The language change may have been saved. Retry the same change to check.",
                   R"({"request_id":")" + id + R"(","resend_safe":true})")},
        {"get answered with a template and no revision", false, answer(200, reply_body(kDefaults, "null")),
         rejected("invalid-response", "Language defaults could not be read.")},
        {"get answered with an extra key", false, answer(200, R"({"template":null,"revision":null,"etag":1})"),
         rejected("invalid-response", "Language defaults could not be read.")},
        {"get answered with a repeated key", false, answer(200, R"({"template":null,"revision":null,"revision":null})"),
         rejected("invalid-response", "Language defaults could not be read.")},
        {"get answered with defaults that break the rules", false,
         answer(200, reply_body(R"({"answer_languages":[]})", "\"" + id + "\"")),
         rejected("invalid-response", "Language defaults could not be read.")},
        {"get answered 503", false, answer(503, error_body("DOWN", "Down for maintenance.")),
         rejected("server", "Down for maintenance.")},
        {"get answered 503 without a body", false, answer(503), rejected("server", kNotCompleted)},
        {"get answered 404", false, answer(404, "not json"), rejected("update-required", kNotCompleted)},
        {"save answered 426", true, answer(426), rejected("update-required", kNotCompleted)},
        {"save answered 409 ACCOUNT_CHANGED", true, answer(409, error_body("ACCOUNT_CHANGED", "Signed in elsewhere.")),
         rejected("cancelled", "Signed in elsewhere.")},
        {"save answered 409", true, answer(409, error_body("REVISION", "Changed elsewhere.")),
         rejected("conflict", "Changed elsewhere.")},
        {"save answered 400 LANGUAGE_LIMIT", true, answer(400, error_body("LANGUAGE_LIMIT", "Too many.")),
         rejected("language-limit", "Too many.")},
        {"save answered 400 CUSTOM_NAME", true, answer(400, error_body("CUSTOM_NAME", "Bad name.")),
         rejected("custom-name", "Bad name.")},
        {"save answered 400", true, answer(400), rejected("invalid", kNotCompleted)},
        {"save answered 413", true, answer(413), rejected("invalid", kNotCompleted)},
        {"get answered 401", false, answer(401), rejected("unauthorized", kNotCompleted)},
        {"get answered 403", false, answer(403), rejected("permission-denied", kNotCompleted)},
        {"get answered 429 with Retry-After", false, answer(429, "", {{"Retry-After", "120"}, {"x-request-id", "req-1"}}),
         rejected("rate-limited", kNotCompleted, R"({"retry_after_seconds":120})")},
        {"a message of 1,025 bytes", false, answer(403, error_body("NO", long_message)),
         rejected("permission-denied", kNotCompleted)},
        {"a message of 1,024 bytes", false, answer(403, error_body("NO", longest_message)),
         rejected("permission-denied", longest_message)},
    };
    for (const auto& c : cases) {
        // Scripting the route again replaces the answer of the case before.
        script(c.scripted);
        EXPECT_EQ(call(c.save ? save_arguments() : get_arguments()), c.reply) << c.name;
    }
}

TEST_F(ProfileLanguagesTest, AnswerBodiesAreReadUpToTheirBound) {
    const std::string body = reply_body(kDefaults, "\"" + std::string(kRevision) + "\"");
    // Padded to exactly 16,384 bytes. Spaces after the value are valid JSON, so when one more is
    // added below, the length is the sole reason for the refusal.
    const std::string fitting = body + std::string(16'384 - body.size(), ' ');
    script(answer(200, fitting));
    EXPECT_EQ(call(get_arguments()), ok(body));
    // This body holds the very defaults that the save sends, so it counts as a confirmation.
    EXPECT_EQ(call(save_arguments()), ok(body));
    script(answer(200, fitting + " "));
    EXPECT_EQ(call(get_arguments()), rejected("invalid-response", "Language defaults could not be read."));
    // The oversized answer cannot be used, yet the service may have stored the change, so the save
    // is "unknown" where the get is "invalid-response".
    EXPECT_EQ(call(save_arguments()), std::string(kUnknown));
    // A refusal's body is bounded the same way.
    script(answer(503, error_body("DOWN", "Down.") + std::string(16'384, ' ')));
    // Within the bound this refusal would read as "server" with its message "Down."; past it, even
    // the status no longer decides the code.
    EXPECT_EQ(call(get_arguments()), rejected("invalid-response", "Language defaults could not be read."));
}

// --- Failed exchanges ---------------------------------------------------------------------------

TEST_F(ProfileLanguagesTest, AnExchangeWithoutAnAnswerIsOfflineForAGetAndUnknownForASave) {
    ScriptedAnswer stall = answer(200, R"({"template":null,"revision":null})");
    stall.stall = ScriptedAnswer::Stall::before_head;
    script(stall);
    const std::string offline = rejected("offline", "Language defaults could not reach the server.");
    // Both kinds meet the same silence; they differ in what it means, since a save may have been
    // stored without an answer.
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "get");
        // Requests already seen are counted first, so the wait below is for this call's own
        // request. Moving the clock before the request is out could miss the start of its
        // deadline.
        const auto before = double_.requests().size();
        auto reply = start(save ? save_arguments() : get_arguments());
        ASSERT_TRUE(double_.wait_for_requests(before + 1));
        // Stops at 19,999 ms of the 20 s limit; the single millisecond further down completes it.
        clock_.advance(20s - 1ms);
        // The 200 ms are real time, enough for a reply that comes too early to show itself.
        EXPECT_EQ(reply.wait_for(200ms), std::future_status::timeout) << "still waiting just before 20 s";
        clock_.advance(1ms);
        ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(shown(reply.get()), (save ? std::string(kUnknown) : offline));
    }
    // A connection closed before any answer: the save may have arrived.
    double_.set_offline(true);
    // Here the double drops the connection without an answer, and the result is the same as for a
    // timeout.
    EXPECT_EQ(call(get_arguments()), offline);
    EXPECT_EQ(call(save_arguments()), std::string(kUnknown));
    // A body cut short after the head.
    double_.set_offline(false);
    ScriptedAnswer cut = answer(200, reply_body(kDefaults, "\"" + std::string(kRevision) + "\""));
    // The head with its 200 arrives, but the body ends early. An answer has begun, so the get is
    // "invalid-response" and no longer "offline".
    cut.cut_after = 10;
    script(cut);
    EXPECT_EQ(call(get_arguments()), rejected("invalid-response", "Language defaults could not be read."));
    EXPECT_EQ(call(save_arguments()), std::string(kUnknown));
}

TEST_F(ProfileLanguagesTest, ASignOutDuringASaveCancelsIt) {
    // On its own this answer would confirm the save, with the same defaults and a revision, so it
    // is the change of session that turns the reply into "cancelled".
    ScriptedAnswer stall = answer(200, reply_body(kDefaults, "\"" + std::string(kRevision) + "\""));
    stall.stall = ScriptedAnswer::Stall::before_head;
    script(stall);
    auto reply = start(save_arguments());
    // The save must be on its way before the sign-out. Started after it, the call would find no
    // session and be "unauthorized", like the get at the end.
    ASSERT_TRUE(wait_for_sent(1));
    // The sign-out does not wait for the stalled save: it completes while that exchange is still
    // open.
    EXPECT_TRUE(testing::invoke(dispatcher_, "sign_out", "{}").ok);
    double_.release();
    ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(shown(reply.get()), rejected("cancelled", "The signed-in account changed."))
        << "the service stored it, but the answer belongs to another session";
    EXPECT_EQ(call(get_arguments()), rejected("unauthorized", "Sign in to use shared decks."));
}

// A signed-in learner whose service cannot be connected to at all: nothing can have arrived, so a
// save is "offline" like a get.
TEST(ProfileLanguagesUnreachable, ASaveThatCouldNotConnectIsOffline) {
    // Finds a port where nobody listens. Binding with port 0 lets the system pick a free one,
    // getsockname reads the number back, and closing the socket leaves it unused, so a connection
    // there is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port comes back in network byte order and has to be converted before it goes into the
    // URL.
    const std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    ManualClock clock;
    testing::FakeApp app{clock};
    CommandTable table;
    register_profile_language_commands(table);
    Dispatcher dispatcher{app, table};
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    // The entry has to be in the store before register_online starts the restore, as in the other
    // tests.
    store->put(SignedInLearner::kTarget,
               stored_session_text({SignedInLearner::kToken, {"u1", "ann@example.com", "Ann"}}));
    register_online(app, OnlineSetup{"dev.fernwick", origin, store});
    register_profile_languages(app);
    // The stored session is restored even though the service cannot confirm it.
    bool restored = false;
    // Up to 2000 rounds with 5 ms pauses, about ten seconds. It looks for a session, not for
    // "signed_in", because the service cannot confirm the account here.
    for (int i = 0; i < 2000 && !restored; ++i) {
        app.runtime().wait_idle();
        restored = current_session(app.states().get<Online>()->service).has_value();
        if (!restored) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(restored);
    const std::string offline = rejected("offline", "Language defaults could not reach the server.");
    // Compare the save that ends as "unknown" after a dropped connection: there the request may
    // have arrived, while here no connection was made, so nothing can have been stored.
    EXPECT_EQ(shown(testing::invoke(dispatcher, "profile_language_request", save_arguments())), offline);
    EXPECT_EQ(shown(testing::invoke(dispatcher, "profile_language_request", get_arguments())), offline);
    // Lets remaining work end before the app and the other locals are destroyed.
    app.runtime().wait_idle();
}

}  // namespace
}  // namespace fernwick::account
