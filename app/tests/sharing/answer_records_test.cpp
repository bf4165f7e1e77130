// The study-link and file-review answer records as the sharing pipeline reads them: each body is
// read by its record's reader alone, and then answered by the double to the request that expects
// that record, where every refusal becomes the one invalid-response error.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "../account/signed_in_learner.hpp"
#include "fernwick/account/sharing_answers.hpp"
#include "fernwick/account/sharing_http.hpp"

namespace fernwick::testing {
namespace {

using namespace std::chrono_literals;
namespace json = fernwick_core::json;

// Appears only in the request path, so each scripted answer and the request it is meant for name
// the same deck.
constexpr std::string_view kAnsweredRemote = "0b9a2c4e-1f3d-4e5a-8b6c-7d8e9f0a1b2c";

// Selects both the reader in `reads` and the request type in `through_pipeline`. A new enumerator
// needs a branch in both, and each pair must stand for the same record.
enum class Record { state, prepared, members, receipt, wire };

// A complete preview with one card and a matching `count` of 1. Cases derive their faulty previews
// from it by editing the text, so its exact spelling matters to `preview_without_description`.
const std::string kPreview =
    R"({"owner":"Ann","title":"Spanish","description":null,"format":1,"language":"es","languages":["es"],"count":1,)"
    R"("cards":[{"id":"c1","kind":"word","text":"w","meaning":{"en":"m"}}]})";
const std::string kMember = R"({"user":"u2","grant":"g","name":"Bo","role":"study","independent":false})";

// Inserts before the last character, so `object` must end with its closing brace and already have
// a member for the comma to follow: {"a":1} with "x":1 becomes {"a":1,"x":1}. The member lands in
// the outermost object, not in a nested one.
std::string with(std::string object, std::string_view member) {
    object.insert(object.size() - 1, std::string(",") + std::string(member));
    return object;
}
std::string preview_without_description() {
    auto text = kPreview;
    const std::string_view gone = R"("description":null,)";
    // The searched text includes the trailing comma, so what remains is valid JSON. It must occur
    // in `kPreview` exactly as spelled here; otherwise `find` gives npos and `erase` throws.
    text.erase(text.find(gone), gone.size());
    return text;
}
std::string card_map(std::size_t count, std::string_view value) {
    std::string out = "{";
    // Keys are lower case and distinct, so a refusal of a large map comes from its size: two
    // entries with value 3 give {"c0":3,"c1":3}.
    for (std::size_t i = 0; i < count; ++i) out += fmt::format(R"({}"c{}":{})", i ? "," : "", i, value);
    return out + "}";
}
std::string wire(std::string active = "{}", std::string deleted = "{}", std::string_view role = R"("edit")") {
    // Doubled braces are literal ones in fmt. `role` is pasted in as JSON, so a caller must bring
    // the quotes along with the word.
    return fmt::format(R"({{"revision":5,"role":{},"active":{},"deleted":{},"deck":{{}}}})", role, active, deleted);
}

bool reads(Record record, std::string_view body) {
    switch (record) {
        case Record::state: return account::read_state(body).has_value();
        case Record::prepared: return account::read_prepared(body).has_value();
        case Record::members: return account::read_member_review(body).has_value();
        case Record::receipt: return account::read_removal_receipt(body).has_value();
        case Record::wire: return account::read_wire(body).has_value();
    }
    // Reached only by a value outside the enumerators, as each branch above returns.
    return false;
}

class AnswerRecordsTest : public ::testing::Test, protected SignedInLearner {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no case is sent without a
        // signed-in session. The handle is taken only after the wait and then serves all requests
        // of the test.
        ASSERT_TRUE(wait_until_signed_in());
        session_ = *account::current_session(service());
    }

    // The outcome of the request that expects `record` when the service answers `body`: "ok" or
    // "code: message".
    std::string through_pipeline(Record record, const std::string& body) {
        // Each branch pairs a record type with the route and body of a request that expects it.
        // The two reads of state and members pass an empty body argument, the others an empty JSON
        // object.
        switch (record) {
            case Record::state: return send<account::State>("joining-link", {}, body);
            case Record::prepared: return send<account::Prepared>("prepare-link", json::Value::object(), body);
            case Record::members: return send<account::MemberReview>("link-members", {}, body);
            case Record::receipt: return send<account::RemovalReceipt>("remove-link-members", json::Value::object(), body);
            case Record::wire: return send<account::Wire>("review", json::Value::object(), body);
        }
        return "";
    }

private:
    template <class T>
    std::string send(std::string_view segment, account::SharingBody request_body, const std::string& body) {
        // The client gets the path without the service prefix, while the double is scripted with
        // it. The script is set before the request starts, and its status is 200, so a refusal can
        // come only from the body.
        const auto path = fmt::format("/decks/{}/{}", kAnsweredRemote, segment);
        double_.script("/api/v1/sharing" + path, answer(200, body));
        std::promise<std::string> promise;
        auto future = promise.get_future();
        // The callback refers to `promise` on this stack frame. `call` is declared after it and is
        // therefore destroyed first.
        auto call = account::send_sharing_request<T>(session_, path, std::move(request_body), [&promise](auto outcome) {
            promise.set_value(outcome ? std::string("ok") : std::string(outcome.error().code) + ": " + outcome.error().message);
        });
        // This text equals neither expected outcome, so a request that never answers fails its
        // case instead of blocking the test.
        if (future.wait_for(20s) != std::future_status::ready) return "no outcome";
        return future.get();
    }

    account::SessionHandle session_;
};

TEST_F(AnswerRecordsTest, EachBodyReadsAsItsRecordOrIsRefusedWhole) {
    struct Case {
        std::string label;
        Record record;
        std::string body;
        bool ok;
    };
    // Lacks `applied_revision` but has `url` as null. The cases show the difference: the first may
    // be absent, whereas `url` may be null but not missing.
    const std::string state = R"({"revision":1,"enabled":false,"url":null,"preview":null})";
    const std::string prepared = R"({"source_revision":1,"preview_hash":"h","preview":)" + kPreview + "}";
    const std::string members = R"({"revision":1,"members":[)" + kMember + "]}";
    const std::string receipt = R"({"operation_id":"op","revision":1,"removed":[],"kept":[]})";
    // Extra keys are refused in the link records and tolerated in `Wire` and its entries. Records
    // may also come as arrays in member order: `State` takes four or five elements, since its last
    // member is optional, but not six. The `active` map accepts 10,000 entries and refuses 10,001,
    // while `deleted` still accepts 20,000.
    const std::vector<Case> cases = {
        {"State without applied_revision", Record::state, state, true},
        {"State without url", Record::state, R"({"revision":1,"enabled":false,"preview":null})", false},
        {"State with url null", Record::state, state, true},
        {"State with a preview", Record::state, R"({"revision":1,"enabled":true,"url":"u","preview":)" + kPreview + "}",
         true},
        {"Preview without description", Record::prepared,
         R"({"source_revision":1,"preview_hash":"h","preview":)" + preview_without_description() + "}", false},
        {"Preview with description null", Record::prepared, prepared, true},
        {"Prepared with preview null", Record::prepared, R"({"source_revision":1,"preview_hash":"h","preview":null})",
         false},
        {"State with an extra key", Record::state, with(state, R"("x":1)"), false},
        {"Prepared with an extra key", Record::prepared, with(prepared, R"("x":1)"), false},
        {"Preview with an extra key", Record::prepared,
         R"({"source_revision":1,"preview_hash":"h","preview":)" + with(kPreview, R"("x":1)") + "}", false},
        {"MemberReview with an extra key", Record::members, with(members, R"("x":1)"), false},
        {"LinkMember with an extra key", Record::members,
         R"({"revision":1,"members":[)" + with(kMember, R"("x":1)") + "]}", false},
        {"RemovalReceipt with an extra key", Record::receipt, with(receipt, R"("x":1)"), false},
        {"Wire with an extra key", Record::wire, with(wire(), R"("x":{"y":[1]})"), true},
        {"Active with an extra key", Record::wire, wire(R"({"c1":{"revision":1,"live":null,"x":1}})"), true},
        {"Live with an extra key", Record::wire,
         wire(R"({"c1":{"revision":1,"live":{"generation":"g","revision":2,"draft":false,"x":1}}})"), true},
        {"LinkMember with role viewer", Record::members,
         R"({"revision":1,"members":[{"user":"u2","grant":"g","name":"Bo","role":"viewer","independent":true}]})",
         true},
        {"Wire with role viewer", Record::wire, wire("{}", "{}", R"("viewer")"), false},
        {"an active map of 10,000", Record::wire, wire(card_map(10'000, "[1,null]")), true},
        {"an active map of 10,001", Record::wire, wire(card_map(10'001, "[1,null]")), false},
        {"an active key in upper case", Record::wire, wire(R"({"C1":[1,null]})"), false},
        {"a deleted map of 20,000", Record::wire, wire("{}", card_map(20'000, "3")), true},
        {"State as an array", Record::state, "[1,false,null,null]", true},
        {"State as an array with applied_revision", Record::state, "[1,false,null,null,2]", true},
        {"State as an array one longer", Record::state, "[1,false,null,null,2,3]", false},
        {"RemovalReceipt as an array", Record::receipt, R"(["op",1,[],[]])", true},
        {"RemovalReceipt as an array one longer", Record::receipt, R"(["op",1,[],[],[]])", false},
        {"Wire as an array", Record::wire, R"([5,"edit",{},{},null])", true},
        {"Wire as an array one longer", Record::wire, R"([5,"edit",{},{},null,1])", false},
        {"a revision of 1.0", Record::state, R"({"revision":1.0,"enabled":false,"url":null,"preview":null})", false},
        {"a revision of -1", Record::state, R"({"revision":-1,"enabled":false,"url":null,"preview":null})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both checks use the same `ok`, so the pipeline may neither accept what the reader
        // refuses nor refuse what it accepts. They are non-fatal, so a wrong case does not hide
        // the later ones.
        EXPECT_EQ(reads(c.record, c.body), c.ok);
        EXPECT_EQ(through_pipeline(c.record, c.body),
                  c.ok ? "ok" : "invalid-response: The sharing response did not match the expected format.");
    }
}

}  // namespace
}  // namespace fernwick::testing
