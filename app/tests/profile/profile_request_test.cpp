// The command `profile_request` through the dispatcher, for a learner signed in through the
// account service, against the loopback double of the maker's service. Waits for a read slot and
// time-outs run on the manual clock.
#include "fernwick/profile/profile_request.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../account/signed_in_learner.hpp"

namespace fernwick::profile {
namespace {

using namespace std::chrono_literals;
namespace json = fernwick_core::json;
using account::AccountService;
using account::AccountState;
using testing::answer;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::SignedInLearner;

const std::string kStatePath = "/api/v1/profile";
const std::string kPhotoPath = "/api/v1/profile/photo";
const std::string kPeoplePath = "/api/v1/profile/people";
// A valid state in which the photo equals the revision. FailuresAnswerByKindStatusAndBody shows
// that 7 with photo 6 is refused.
const std::string kState = R"({"revision":7,"photo":7,"contract":"c","replayed":false})";
// The outcome for kState: the keys take the outcome's own order and the digest the service left
// out becomes null.
const std::string kStateOutcome =
    R"({"kind":"state","state":{"revision":7,"photo":7,"intent_digest":null,"contract":"c","replayed":false}})";
// The explicit length keeps the zero bytes of the size field, which would otherwise end the string
// after five bytes. Twelve bytes are enough for a read to accept the image; eleven are not.
const std::string kWebp = std::string("RIFF\x04\x00\x00\x00WEBP", 12);
// Written in lower case on purpose: the same id in capitals is left out of the failure's data.
const std::string kRequestId = "0f8fad5b-d9cb-469f-a165-70867728950e";

const std::string kGet = R"({"kind":"get"})";
const std::string kCrop = R"("crop":{"x":0,"y":0,"size":64})";
// Image and crop are pasted in unescaped, so callers must pass text that is already valid inside
// JSON. The crop argument is the whole member, including its key.
std::string save(std::uint64_t revision = 3, std::string image = "UklGRg==", std::string crop = kCrop) {
    return R"({"kind":"save","expected_revision":)" + std::to_string(revision) + "," + crop + R"(,"image":")" + image +
           R"("})";
}
std::string read(std::string user, std::uint64_t revision) {
    return R"({"kind":"read","user":")" + user + R"(","revision":)" + std::to_string(revision) + "}";
}
std::string people(const std::vector<std::string>& users) {
    return json::to_text(json::Value{{"kind", "people"}, {"users", users}});
}

// The double receives the request but sends nothing back until release(), which keeps the exchange
// open while a test looks at the gates or moves the clock.
ScriptedAnswer held(ScriptedAnswer scripted) {
    scripted.stall = ScriptedAnswer::Stall::before_head;
    return scripted;
}
ScriptedAnswer image(std::string body = kWebp, std::string type = "image/webp") {
    return answer(200, std::move(body), {{"content-type", std::move(type)}});
}

// What a failed invocation answered, as the page receives it.
struct Failure {
    std::string code;
    std::string message;
    // Empty when the error has no "data" member at all, so an expected {} also checks that none
    // was sent.
    std::optional<std::string> data;  // compact JSON text
    bool operator==(const Failure&) const = default;
};
// Lets GoogleTest print both sides of a failed comparison in readable form.
std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    return out << failure.code << " \"" << failure.message << "\" " << failure.data.value_or("(no data)");
}

const Failure kBusy{"busy", "Photos are loading. Try again in a moment.", {}};
const Failure kInvalid{"invalid", "This photo request is not valid.", {}};
const Failure kChanged{"cancelled", "The signed-in account changed.", {}};
// The answer to a photo change when the reply does not settle whether it was applied. The data
// tells the page that the same change may be sent again.
const Failure kUnknown{"unknown",
                       "It is not known whether your photo change was saved. Retry the same change to check.",
                       R"({"resend_safe":true})"};
const Failure kNotImage{"invalid-response", "The photo response is not an image.", {}};

// A learner signed in as "u1" through the stored session, with the profile command registered.
class ProfileRequestTest : public ::testing::Test, protected SignedInLearner {
protected:
    void SetUp() override {
        // timings() is virtual and SetUp runs after construction, so an override in a derived
        // fixture takes effect here. The gates and the command must be registered before the first
        // call. A fatal failure in SetUp keeps the test body from running.
        register_profile_gates(app_, timings());
        register_profile_commands(table_);
        ASSERT_TRUE(wait_until_signed_in()) << "the stored session signs in";
    }

    // The default values give the limits the time-out tests rely on: 25 s for reads and removals
    // and 70 s for a save.
    virtual Timings timings() const { return {}; }

    // Returns as soon as the dispatcher has the invocation, so several can be open at once. The
    // promise is shared with the callback because the reply may come after this method has
    // returned. The request is pasted in as JSON, while the account goes in as a quoted string.
    std::future<Reply> start(const std::string& request, const std::string& account = "u1") {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto reply = promise->get_future();
        dispatcher_.handle(Invocation{"profile_request", R"({"account":")" + account + R"(","request":)" + request + "}",
                                      "main", [promise](Reply r) { promise->set_value(std::move(r)); }});
        return reply;
    }
    static Reply wait(std::future<Reply>& reply) {
        // These are 20 seconds of real time, not of the manual clock, so a reply that never comes
        // fails the test instead of hanging it.
        if (reply.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        return reply.get();
    }
    Reply call(const std::string& request, const std::string& account = "u1") {
        auto reply = start(request, account);
        return wait(reply);
    }
    // Turns an error reply into a Failure that can be compared whole. A success, or an error that
    // is not an object, comes back with a code in parentheses that matches no expected failure, so
    // the comparison fails and shows the reply.
    static Failure failure_of(const Reply& reply) {
        EXPECT_FALSE(reply.ok) << reply.json;
        if (reply.ok) return {"(answered)", reply.json, {}};
        const auto value = json::parse_value(reply.json);
        if (!value || !value->is_object()) return {"(not an error)", reply.json, {}};
        Failure made{(*value)["code"].get<std::string>(), (*value)["message"].get<std::string>(), {}};
        if (value->contains("data")) made.data = json::to_text((*value)["data"]);
        return made;
    }
    Failure failure(const std::string& request, const std::string& account = "u1") {
        return failure_of(call(request, account));
    }

    // Declared before dispatcher_, which is built from it; members are constructed in the order of
    // declaration. SetUp fills the table after that.
    CommandTable table_;
    Dispatcher dispatcher_{app_, table_};
};

// --- Requests --------------------------------------------------------------------------------------

TEST_F(ProfileRequestTest, EachKindSendsItsRequest) {
    double_.script(kStatePath, answer(200, kState));
    double_.script(kPhotoPath, answer(200, kState));
    double_.script(kPeoplePath, answer(200, R"({"people":[{"user":"u2","revision":4,"photo":4},{"user":"a-_Z9"}]})"));
    double_.script(kPhotoPath + "/u2/4", image());
    struct Case {
        std::string request;
        std::string method;
        std::string target;
        std::optional<std::string> body;
        std::string outcome;
    };
    // Bodies are compared as text, so the sorted keys are part of what is checked: the crop goes
    // out as size, x, y although the request gave x, y, size. The get and the read carry no body,
    // and then no content type either.
    const std::vector<Case> cases = {
        {kGet, "GET", kStatePath, {}, kStateOutcome},
        {save(3, "UklGRg=="), "POST", kPhotoPath, R"({"crop":{"size":64,"x":0,"y":0},"expected_revision":3,"image":"UklGRg=="})",
         kStateOutcome},
        {R"({"kind":"remove","expected_revision":9})", "DELETE", kPhotoPath, R"({"expected_revision":9})", kStateOutcome},
        // A repeated id is sent as it was given; the answer names it once.
        {people({"u2", "a-_Z9", "u2"}), "POST", kPeoplePath, R"({"users":["u2","a-_Z9","u2"]})",
         R"({"kind":"people","people":[{"user":"u2","revision":4,"photo":4},{"user":"a-_Z9","revision":null,"photo":null}]})"},
        {read("u2", 4), "GET", kPhotoPath + "/u2/4", {}, R"({"kind":"photo","bytes":[82,73,70,70,4,0,0,0,87,69,66,80]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const Reply reply = call(c.request);
        EXPECT_TRUE(reply.ok) << reply.json;
        EXPECT_EQ(reply.json, c.outcome);
        // The calls run one after another, so the last recorded request belongs to this case.
        const auto request = sent().back();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.header("authorization"), "Bearer " + kToken);
        EXPECT_EQ(request.header("x-fwk-account"), "u1");
        // The shell sends no request id of its own; an id appears only in failures, taken from the
        // service's answer.
        EXPECT_FALSE(request.header("x-request-id"));
        if (c.body) {
            EXPECT_EQ(request.body, *c.body);
            EXPECT_EQ(request.header("content-type"), "application/json");
        } else {
            EXPECT_EQ(request.body, "");
            EXPECT_FALSE(request.header("content-type"));
        }
    }
}

TEST_F(ProfileRequestTest, RequestsOutsideTheBoundsAreInvalidAndSendNothing) {
    // Each path that a valid case uses needs an answer, so that a valid request ends in success
    // and not in a failure from the double.
    double_.script(kStatePath, answer(200, kState));
    double_.script(kPhotoPath, answer(200, kState));
    double_.script(kPeoplePath, answer(200, R"({"people":[{"user":"u2"}]})"));
    double_.script(kPhotoPath + "/u2/9007199254740991", image());
    const std::string id128(128, 'i');
    double_.script(kPhotoPath + "/" + id128 + "/1", image());
    struct Case {
        std::string name;
        std::string request;
        bool valid;
    };
    // Most limits are tried on both sides. 5 MiB is 5,242,880 bytes, or 1,747,627 groups of three
    // once rounded up, and so 6,990,508 Base64 characters. A change may expect at most 2^53 - 2,
    // one less than the largest revision a read may name. The crop's size runs from 64 to
    // 16,000,000, and its x and y go up to 16,000,000 as well.
    const std::vector<Case> cases = {
        {"image of 5 MiB in Base64", save(3, std::string(6'990'508, 'A')), true},
        {"image one byte longer", save(3, std::string(6'990'509, 'A')), false},
        {"empty image", save(3, ""), false},
        {"largest expected revision", save(9'007'199'254'740'990), true},
        {"expected revision 2^53 - 1", save(9'007'199'254'740'991), false},
        {"crop of 63", save(3, "x", R"("crop":{"x":0,"y":0,"size":63})"), false},
        {"largest crop", save(3, "x", R"("crop":{"x":16000000,"y":16000000,"size":16000000})"), true},
        {"crop too large", save(3, "x", R"("crop":{"x":0,"y":0,"size":16000001})"), false},
        {"crop too far right", save(3, "x", R"("crop":{"x":16000001,"y":0,"size":64})"), false},
        {"crop too far down", save(3, "x", R"("crop":{"x":0,"y":16000001,"size":64})"), false},
        {"remove at the largest revision", R"({"kind":"remove","expected_revision":9007199254740990})", true},
        {"remove past it", R"({"kind":"remove","expected_revision":9007199254740991})", false},
        {"one person", people({"u2"}), true},
        {"no people", people({}), false},
        {"101 people", people(std::vector<std::string>(101, "u2")), false},
        {"an id of 129 bytes", people({"u2", std::string(129, 'i')}), false},
        {"an id with a dot", people({"u2", "a.b"}), false},
        {"an empty id", people({"u2", ""}), false},
        {"read at revision 2^53 - 1", read("u2", 9'007'199'254'740'991), true},
        {"read an id of 128 bytes", read(id128, 1), true},
        {"read at revision 0", read("u2", 0), false},
        {"read at revision 2^53", read("u2", 9'007'199'254'740'992), false},
        {"read an id with a slash", read("u2/x", 1), false},
        {"read an empty id", read("", 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests of earlier cases stay recorded, so each case compares with the count just
        // before it.
        const auto before = sent().size();
        const Reply reply = call(c.request);
        if (c.valid) {
            EXPECT_TRUE(reply.ok) << reply.json;
            EXPECT_EQ(sent().size(), before + 1);
        } else {
            EXPECT_EQ(failure_of(reply), kInvalid);
            EXPECT_EQ(sent().size(), before) << "nothing is sent";
        }
    }
    // The last valid case is the read with the 128-byte id. The refused ones after it sent
    // nothing, so it is still the last request.
    EXPECT_EQ(sent().back().target, kPhotoPath + "/" + id128 + "/1");
}

TEST_F(ProfileRequestTest, ARequestTheShellCannotReadNeverRuns) {
    // The decoder refuses this before the command runs, so the error is a plain JSON string and
    // not an object with a code. That is why failure_of is not used here.
    const Reply reply = call(save(3, "x", R"("crop":{"x":0,"y":0,"size":64,"z":1})"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, json::to_text(json::Value("invalid args `request` for command `profile_request`: "
                                                    "unknown field `z`, expected one of `x`, `y`, `size`")));
    EXPECT_FALSE(call(R"({"kind":"get","extra":1})").ok);
    EXPECT_TRUE(sent().empty());
}

// --- The account -----------------------------------------------------------------------------------

TEST_F(ProfileRequestTest, AnotherAccountNameIsRefusedBeforeAnythingIsSent) {
    // The name must match exactly: "U1" is refused for the learner "u1", just like a different
    // name.
    EXPECT_EQ(failure(kGet, "u2"), kChanged);
    EXPECT_EQ(failure(kGet, "U1"), kChanged);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ProfileRequestTest, SigningOutWhileASaveIsOnItsWayCancelsIt) {
    double_.script(kPhotoPath, held(answer(200, kState)));
    auto reply = start(save(3, "UklGRg=="));
    // Signing out before the save has reached the service would test a refusal, not a change
    // already under way.
    ASSERT_TRUE(wait_for_sent(1));

    std::promise<void> signed_out;
    // The callback refers to a local promise, so the test must wait for it before going on.
    account::sign_out(service(), std::nullopt, [&](auto) { signed_out.set_value(); });
    ASSERT_EQ(signed_out.get_future().wait_for(20s), std::future_status::ready);
    double_.release();
    // The service took the change, yet the answer is for a session that is gone.
    EXPECT_EQ(failure_of(wait(reply)), kChanged);
    EXPECT_EQ(sent().front().body, R"({"crop":{"size":64,"x":0,"y":0},"expected_revision":3,"image":"UklGRg=="})");

    // Counted after the sign-out has finished, so requests it made itself are not mistaken for one
    // made by the get. With nobody signed in, the answer is "unauthorized" and no longer
    // "cancelled".
    const auto before = double_.requests().size();
    EXPECT_EQ(failure(kGet), (Failure{"unauthorized", "Sign in to use shared decks.", {}}));
    EXPECT_EQ(double_.requests().size(), before);
}

TEST(ProfileRequestUnavailableTest, AnAccountServiceThatCouldNotStartAnswersItsKind) {
    ManualClock clock;
    testing::FakeApp app{clock};
    // The managed state has no service, only the kind of error that stopped it. The command must
    // answer with that kind's error and not touch the null pointer.
    app.states().manage(std::make_shared<Online>(Online{nullptr, AccountErrorKind::credential_storage}));
    register_profile_gates(app, {});
    CommandTable table;
    register_profile_commands(table);
    Dispatcher dispatcher{app, table};
    const Reply reply = testing::invoke(dispatcher, "profile_request", R"({"account":"u1","request":{"kind":"get"}})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, account_command_error(AccountErrorKind::credential_storage).to_json_text());
}

// --- Gates -------------------------------------------------------------------------------------------

TEST_F(ProfileRequestTest, APhotoChangeIsRefusedWhileAnotherIsOnItsWay) {
    double_.script(kPhotoPath, held(answer(200, kState)));
    auto first = start(save());
    // Once the request is recorded the first save surely holds the permit, so the refusals below
    // do not depend on timing.
    ASSERT_TRUE(wait_for_sent(1));
    // Saves and removals share one permit, so either is refused at once instead of waiting.
    EXPECT_EQ(failure(save()), kBusy);
    EXPECT_EQ(failure(R"({"kind":"remove","expected_revision":3})"), kBusy);
    // Admission comes before validation.
    EXPECT_EQ(failure(save(3, "")), kBusy);
    // Reads have gates of their own.
    double_.script(kStatePath, answer(200, kState));
    EXPECT_TRUE(call(kGet).ok);

    double_.script(kPhotoPath, answer(200, kState));
    double_.release();
    EXPECT_TRUE(wait(first).ok);
    // The two are the first save and the get; the three refused changes never left the shell.
    EXPECT_EQ(sent().size(), 2u);
    // The permit came back with the answer, also after a failure.
    EXPECT_EQ(failure(save(3, "")), kInvalid);
    // A valid change goes through again, so the invalid one just before it did not keep the
    // permit.
    EXPECT_TRUE(call(save()).ok);
}

TEST_F(ProfileRequestTest, SixteenReadsAreAdmittedAndTheSeventeenthIsRefusedAtOnce) {
    double_.script(kStatePath, held(answer(200, kState)));
    std::vector<std::future<Reply>> admitted;
    for (int i = 0; i < 16; ++i) admitted.push_back(start(kGet));
    // Waiting for four and then for an idle runtime gives a fifth request every chance to show up
    // before the count is checked.
    ASSERT_TRUE(wait_for_sent(4));
    app_.runtime().wait_idle();
    EXPECT_EQ(sent().size(), 4u) << "four reads are on the network at once";

    // All three kinds of read draw on the same sixteen admissions: four on the network and twelve
    // waiting for a slot.
    EXPECT_EQ(failure(kGet), kBusy);
    EXPECT_EQ(failure(people({"u2"})), kBusy);
    EXPECT_EQ(failure(read("u2", 1)), kBusy);
    // Photo changes are not held up by reads.
    double_.script(kPhotoPath, answer(200, kState));
    EXPECT_TRUE(call(R"({"kind":"remove","expected_revision":3})").ok);

    // The script is replaced before the release, so the twelve waiting reads meet an answer that
    // is not held when they get their slots.
    double_.script(kStatePath, answer(200, kState));
    double_.release();
    for (auto& reply : admitted) EXPECT_EQ(wait(reply).json, kStateOutcome);
    // Sixteen reads and one removal; the three refused reads sent nothing.
    EXPECT_EQ(sent().size(), 17u);
}

// Exchanges that outlast the 30 s wait for a read slot.
class ProfileSlotWaitTest : public ProfileRequestTest {
protected:
    Timings timings() const override {
        Timings longer;
        // With the ordinary 25 s limit the four held reads would time out and free their slots
        // before the 30 s wait is over, and the fifth would never be refused.
        longer.profile_exchange = 600s;
        return longer;
    }
};

TEST_F(ProfileSlotWaitTest, AFifthReadWaitsThirtySecondsForASlot) {
    double_.script(kStatePath, held(answer(200, kState)));
    std::vector<std::future<Reply>> on_the_network;
    for (int i = 0; i < 4; ++i) on_the_network.push_back(start(kGet));
    ASSERT_TRUE(wait_for_sent(4));
    auto fifth = start(kGet);
    // The fifth read must have begun its wait before the clock moves, or its 30 seconds would be
    // counted from a later moment.
    app_.runtime().wait_idle();
    clock_.advance(29s);
    app_.runtime().wait_idle();
    // A zero wait only looks whether the reply is there. At 29 s it is not, and one more second
    // brings the refusal.
    EXPECT_EQ(fifth.wait_for(0s), std::future_status::timeout) << "still waiting";
    clock_.advance(1s);
    EXPECT_EQ(failure_of(wait(fifth)), kBusy);

    // The refused read gave its admission back: twelve more may wait beside the four.
    std::vector<std::future<Reply>> waiting;
    for (int i = 0; i < 12; ++i) waiting.push_back(start(kGet));
    app_.runtime().wait_idle();
    // Four on the network and twelve waiting fill the sixteen admissions again. Had the refused
    // read kept its place, one of the twelve would have been turned away instead.
    EXPECT_EQ(failure(kGet), kBusy);

    double_.script(kStatePath, answer(200, kState));
    double_.release();
    for (auto& reply : on_the_network) EXPECT_TRUE(wait(reply).ok);
    for (auto& reply : waiting) EXPECT_TRUE(wait(reply).ok);
    // The four and the twelve; neither the read that timed out nor the one refused at the gate
    // reached the network.
    EXPECT_EQ(sent().size(), 16u);
}

// --- Answers ------------------------------------------------------------------------------------------

TEST_F(ProfileRequestTest, FailuresAnswerByKindStatusAndBody) {
    const std::string long_message(1025, 'm');
    struct Case {
        std::string name;
        std::string request;
        ScriptedAnswer scripted;
        Failure expected;
    };
    // A read needs exactly "image/webp", the RIFF and WEBP marks and at most 131,072 bytes; the
    // oversized one has 12 + 131,061 = 131,073. For a change, the service's refusal is passed on
    // only in the cases with PHOTO_BUSY, PROFILE_CONFLICT and NO_PHOTO, and the rest end as
    // unknown. For a get, the status picks the code, yet a 403 without a body is "server", not
    // "permission-denied". A malformed server code or a message that is too long is left out, and
    // the general wording stands in.
    const std::vector<Case> cases = {
        {"read with a parameter in its content type", read("u2", 4), image(kWebp, "image/webp; q=1"), kNotImage},
        {"read without a content type", read("u2", 4), answer(200, kWebp), kNotImage},
        {"read of 11 bytes", read("u2", 4), image(kWebp.substr(0, 11)), kNotImage},
        {"read without the WebP mark", read("u2", 4), image(std::string("RIFF\x04\x00\x00\x00WEBQ", 12)), kNotImage},
        {"read larger than 128 KiB", read("u2", 4), image(kWebp + std::string(131'072 - 11, 'x')),
         {"invalid-response", "The photo response is too large.", {}}},
        {"save answered 500 without a body", save(), answer(500), kUnknown},
        {"save answered 503 busy", save(), answer(503, R"({"error":{"code":"PHOTO_BUSY","message":"Busy"}})"),
         {"server", "Busy", R"({"server_code":"PHOTO_BUSY","status":503})"}},
        {"save answered 409 with a code", save(), answer(409, R"({"error":{"code":"PROFILE_CONFLICT"}})"),
         {"conflict", "The photo request could not be completed.", R"({"server_code":"PROFILE_CONFLICT","status":409})"}},
        {"save answered 409 without JSON", save(), answer(409, "conflict"), kUnknown},
        {"save answered 502 with another code", save(), answer(502, R"({"error":{"code":"GATEWAY"}})"), kUnknown},
        {"save answered 400 with a lower-case code", save(), answer(400, R"({"error":{"code":"Bad"}})"), kUnknown},
        {"remove answered 404 with a code", R"({"kind":"remove","expected_revision":3})",
         answer(404, R"({"error":{"code":"NO_PHOTO","details":{"a":1}}})"),
         {"not-found", "The photo request could not be completed.",
          R"({"details":{"a":1},"server_code":"NO_PHOTO","status":404})"}},
        {"save answered with a state whose photo is not its revision", save(),
         answer(200, R"({"revision":7,"photo":6,"contract":"c","replayed":false})"), kUnknown},
        {"save answered with more than 16 KiB", save(), answer(200, std::string(16'385, ' ')), kUnknown},
        {"save cut short", save(),
         [] {
             // The body stops after 5 bytes. The status was 200, but without a readable state the
             // save still counts as unknown.
             auto cut = answer(200, kState);
             cut.cut_after = 5;
             return cut;
         }(),
         kUnknown},
        {"get answered 403 with a message", kGet, answer(403, R"({"error":{"message":"No"}})"),
         {"permission-denied", "No", R"({"status":403})"}},
        {"get answered 403 without a body", kGet, answer(403),
         {"server", "The photo request could not be completed.", R"({"status":403})"}},
        {"get answered with a lower-case code", kGet, answer(409, R"({"error":{"code":"PROFILE_conflict"}})"),
         {"conflict", "The photo request could not be completed.", R"({"status":409})"}},
        {"get answered with an empty code", kGet, answer(422, R"({"error":{"code":""}})"),
         {"invalid", "The photo request could not be completed.", R"({"server_code":"","status":422})"}},
        {"get answered with a message of 1,025 bytes", kGet,
         answer(401, R"({"error":{"message":")" + long_message + R"("}})"),
         {"unauthorized", "The photo request could not be completed.", R"({"status":401})"}},
        {"get answered 429 with a wait", kGet, answer(429, "", {{"retry-after", "7"}}),
         {"rate-limited", "The photo request could not be completed.", R"({"retry_after_seconds":7,"status":429})"}},
        {"get answered 500 with a request id", kGet, answer(500, "", {{"x-request-id", kRequestId}}),
         {"server", "The photo request could not be completed.", R"({"request_id":")" + kRequestId + R"(","status":500})"}},
        {"get answered with a request id that is not canonical", kGet,
         answer(500, "", {{"x-request-id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}),
         {"server", "The photo request could not be completed.", R"({"status":500})"}},
        {"save answered 500 with a request id", save(), answer(500, "", {{"x-request-id", kRequestId}}),
         {"unknown", kUnknown.message, R"({"request_id":")" + kRequestId + R"(","resend_safe":true})"}},
        {"get answered with a state whose photo is not its revision", kGet,
         answer(200, R"({"revision":7,"photo":6,"contract":"c","replayed":false})"),
         {"invalid-response", "The photo response is not valid.", {}}},
        {"get answered with a photo of revision 0", kGet,
         answer(200, R"({"revision":0,"photo":0,"contract":"c","replayed":false})"),
         {"invalid-response", "The photo response is not valid.", {}}},
        {"get answered with a short digest", kGet,
         answer(200, R"({"revision":7,"contract":"c","intent_digest":"ab","replayed":false})"),
         {"invalid-response", "The photo response is not valid.", {}}},
        {"get answered with a contract of 257 bytes", kGet,
         answer(200, R"({"revision":7,"contract":")" + std::string(257, 'c') + R"(","replayed":false})"),
         {"invalid-response", "The photo response is not valid.", {}}},
        {"get answered with a revision of 2^53", kGet,
         answer(200, R"({"revision":9007199254740992,"contract":"c","replayed":false})"),
         {"invalid-response", "The photo response is not valid.", {}}},
        {"get answered without replayed", kGet, answer(200, R"({"revision":7,"contract":"c"})"),
         {"invalid-response", "The photo response is not valid.", {}}},
        {"people answered without the one asked for", people({"u2"}), answer(200, R"({"people":[]})"),
         {"invalid-response", "The people response is not valid.", {}}},
        {"people answered with a stranger", people({"u2"}), answer(200, R"({"people":[{"user":"u3"}]})"),
         {"invalid-response", "The people response is not valid.", {}}},
        {"people answered with a repeated id", people({"u2", "u2"}),
         answer(200, R"({"people":[{"user":"u2"},{"user":"u2"}]})"),
         {"invalid-response", "The people response is not valid.", {}}},
        {"people answered with a photo but no revision", people({"u2"}),
         answer(200, R"({"people":[{"user":"u2","photo":4}]})"),
         {"invalid-response", "The people response is not valid.", {}}},
        {"people answered with an extra key", people({"u2"}),
         answer(200, R"({"people":[{"user":"u2","name":"Bo"}]})"),
         {"invalid-response", "The people response is not valid.", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same answer is set on each path a case may use, so the table needs no path of its
        // own. Each case replaces the answers of the one before.
        double_.script(kStatePath, c.scripted);
        double_.script(kPhotoPath, c.scripted);
        double_.script(kPeoplePath, c.scripted);
        double_.script(kPhotoPath + "/u2/4", c.scripted);
        EXPECT_EQ(failure(c.request), c.expected);
    }
}

TEST_F(ProfileRequestTest, ALargestPhotoAndStateAreAnswered) {
    // The mark takes 12 bytes and the filling the rest, which makes exactly 131,072, one byte less
    // than the photo refused as too large.
    double_.script(kPhotoPath + "/u2/4", image(kWebp + std::string(131'072 - 12, 'x')));
    const Reply photo = call(read("u2", 4));
    ASSERT_TRUE(photo.ok);
    EXPECT_EQ(json::parse_value(photo.json)->at("bytes").size(), 131'072u);

    // 22 characters and 42 more make the 64 of a full digest. Both cases of hex letters are
    // accepted and come back as they were sent.
    const std::string digest = "0123456789abcdefABCDEF" + std::string(42, 'f');
    const std::string state = R"({"revision":9007199254740991,"photo":9007199254740991,"contract":")" +
                              std::string(256, 'c') + R"(","intent_digest":")" + digest + R"(","replayed":true})";
    // Spaces pad the body to exactly 16,384 bytes, and trailing space does not stop it from
    // reading. A save answered with 16,385 bytes ends as unknown.
    double_.script(kStatePath, answer(200, state + std::string(16'384 - state.size(), ' ')));
    EXPECT_EQ(call(kGet).json, R"({"kind":"state","state":{"revision":9007199254740991,"photo":9007199254740991,)"
                               R"("intent_digest":")" +
                                   digest + R"(","contract":")" + std::string(256, 'c') + R"(","replayed":true}})");
}

// --- Time-outs and broken connections ---------------------------------------------------------------------

TEST_F(ProfileRequestTest, AStalledReadEndsAfterTwentyFiveSeconds) {
    auto mid_body = answer(200, kState);
    // The head and three bytes of the body arrive, then nothing more.
    mid_body.stall = ScriptedAnswer::Stall::mid_body;
    mid_body.stall_after = 3;
    double_.script(kStatePath, mid_body);
    auto interrupted = start(kGet);
    ASSERT_TRUE(wait_for_sent(1));
    // A real pause is needed because the recorded request does not show that the head has come
    // back. If the time-out struck before the head, the message would be the one for a server that
    // could not be reached.
    std::this_thread::sleep_for(100ms);  // the head arrives over loopback
    app_.runtime().wait_idle();
    // 24 s is still within the limit and one more second reaches it, so the time-out is pinned to
    // 25 s.
    clock_.advance(24s);
    app_.runtime().wait_idle();
    EXPECT_EQ(interrupted.wait_for(0s), std::future_status::timeout);
    clock_.advance(1s);
    EXPECT_EQ(failure_of(wait(interrupted)), (Failure{"offline", "The photo response was interrupted.", {}}));

    // Here no head arrives at all. The limit is the same, but the message says the server could
    // not be reached instead of speaking of an interrupted response.
    double_.script(kPhotoPath + "/u2/4", held(image()));
    auto headless = start(read("u2", 4));
    ASSERT_TRUE(wait_for_sent(2));
    app_.runtime().wait_idle();
    clock_.advance(25s);
    EXPECT_EQ(failure_of(wait(headless)), (Failure{"offline", "The photo request could not reach the server.", {}}));
}

TEST_F(ProfileRequestTest, AStalledUploadEndsAfterSeventySecondsWithAnUnknownOutcome) {
    double_.script(kPhotoPath, held(answer(200, kState)));
    auto reply = start(save());
    ASSERT_TRUE(wait_for_sent(1));
    // The exchange has to be waiting on its timer before the clock is moved, or the 70 seconds
    // would not be counted from the start.
    app_.runtime().wait_idle();
    clock_.advance(69s);
    app_.runtime().wait_idle();
    EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
    clock_.advance(1s);
    // The service has received the upload and may have applied it, so running out of time cannot
    // be reported as a plain failure.
    EXPECT_EQ(failure_of(wait(reply)), kUnknown);

    // A removal has the ordinary time-out.
    auto removal = start(R"({"kind":"remove","expected_revision":3})");
    ASSERT_TRUE(wait_for_sent(2));
    app_.runtime().wait_idle();
    clock_.advance(25s);
    // Only the limit differs from a save: a removal also changes the photo, so its time-out leaves
    // the outcome unknown as well.
    EXPECT_EQ(failure_of(wait(removal)), kUnknown);
}

TEST_F(ProfileRequestTest, AClosedConnectionIsOfflineForReadsAndUnknownForChanges) {
    double_.set_offline(true);
    EXPECT_EQ(failure(kGet), (Failure{"offline", "The photo request could not reach the server.", {}}));
    // The same broken connection gives a different answer for a change, because the client cannot
    // tell from it whether the change was applied. A read alters nothing and can simply be called
    // offline.
    EXPECT_EQ(failure(save()), kUnknown);
}

}  // namespace
}  // namespace fernwick::profile
