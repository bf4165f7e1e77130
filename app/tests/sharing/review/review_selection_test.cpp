// The check of a learner's selection: which ids may be chosen, the deck the selection results in
// and its limits, and the review request handed on for applying.
#include "fernwick/sharing/review/review_selection.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fernwick_core/managed/review_request.hpp"
#include "fernwick_core/uuid.hpp"
#include "review_fixture.hpp"

namespace fernwick::sharing::review {
namespace {

using namespace fixture;
namespace json = fernwick_core::json;

// The refusals in the table below share this one message, so a case is told apart by its data,
// whose `reason` names the rule that failed.
const std::string kSelectionMessage = "Review the selected changes before applying them.";

// Wraps check_review_selection so that a packet a test accepts is also validated a second time; a
// refusal passes through untouched for the test to inspect.
std::expected<managed::ReviewPacket, CommandError> check(const FileReview& held, std::vector<std::string> ids) {
    auto packet = check_review_selection(held, ids);
    if (packet) {
        // Every packet handed on must pass the store's own check again.
        auto again =
            managed::validate_review_payload(packet->identity, packet->request, packet->candidate, packet->base);
        // A non-fatal expectation is needed here because the ASSERT forms work just in void
        // functions; after a mismatch the packet is still returned and the test goes on.
        EXPECT_TRUE(again.has_value()) << (again ? "" : again.error().render());
    }
    return packet;
}

// The request without its operation id.
std::string request_text(const managed::ReviewPacket& packet) {
    std::string text = packet.request;
    // The operation id differs from check to check, so its first occurrence is swapped for "OP" to
    // allow comparison with fixed text. If the id were absent, the expectation would record it
    // before replace() throws on npos.
    const auto at = text.find(packet.id);
    EXPECT_NE(at, std::string::npos);
    return text.replace(at, packet.id.size(), "OP");
}

// Builds a fragment that starts with a comma, so it can follow the other fields of a deck's JSON.
// For {{kX1, "One"}} it gives ,"custom_languages":{"<kX1>":{"name":"One"}}; entries after the
// first get a comma because `out` is no longer empty.
std::string custom_languages(std::initializer_list<std::pair<std::string, std::string>> names) {
    std::string out;
    for (const auto& [id, name] : names) {
        out += fmt::format(R"({}"{}":{{"name":"{}"}})", out.empty() ? "" : ",", id, name);
    }
    return R"(,"custom_languages":{)" + out + "}";
}

// A card whose meaning also has an entry in each custom language given.
std::string custom_card(std::string_view id, const std::vector<std::string>& languages) {
    std::string meaning = "pear";
    // The text lands inside a JSON string that card() opens and closes, so each piece ends the
    // current string, adds a key and leaves its own value open. For id "n" and kX1 the meaning
    // becomes {"en":"pear","<kX1>":"n"}.
    for (const std::string& language : languages) meaning += fmt::format(R"(","{}":"{})", language, id);
    return card(id, meaning);
}

// The empty list would otherwise be refused as "empty" and "b" would be accepted, so getting the
// same permission error for both shows that the role is looked at before the selection.
TEST(ReviewSelection, AStudyMemberIsRefusedFirst) {
    const FileReview held = mixed_review(account::MemberRole::study);
    for (const std::vector<std::string>& ids : {std::vector<std::string>{}, std::vector<std::string>{"b"}}) {
        EXPECT_EQ(check(held, ids).error(),
                  CommandError("permission-denied", "You can study this deck, but cannot edit it."));
    }
}

TEST(ReviewSelection, OnlyListedChangesThatCanBeSentMayBeChosenOnce) {
    const FileReview held = mixed_review();
    // The file and the service both hold "b" as "pear" while the base has "apple": the file's
    // change is already in the service's deck, which makes it unavailable.
    const FileReview present = review(deck({card("b", "pear")}), deck({card("b")}), wire(deck({card("b", "pear")})));
    // The review is held by pointer so that one table can mix two reviews; both are locals that
    // outlive it.
    struct Case {
        const FileReview* review;
        std::vector<std::string> ids;
        json::Value data;
    };
    // The data names the offending id, not the first one chosen: {"b", "zz"} reports "zz". {"e",
    // "e"} is reported as unavailable, so an id's availability is judged at its first occurrence,
    // before its repeat could count as a duplicate.
    const std::vector<Case> cases = {
        {&held, {}, {{"reason", "empty"}}},
        {&held, {"b", "zz"}, {{"reason", "unknown"}, {"id", "zz"}}},
        {&held, {"a"}, {{"reason", "unknown"}, {"id", "a"}}},  // unchanged: no change to choose
        {&held, {"b", "e"}, {{"reason", "unavailable"}, {"id", "e"}}},
        {&present, {"b"}, {{"reason", "unavailable"}, {"id", "b"}}},
        {&held, {"b", "n", "b"}, {{"reason", "duplicate"}, {"id", "b"}}},
        {&held, {"e", "e"}, {{"reason", "unavailable"}, {"id", "e"}}},
    };
    for (const Case& c : cases) {
        auto packet = check(*c.review, c.ids);
        // A fatal check, because calling error() on a result that holds a packet is undefined.
        ASSERT_FALSE(packet.has_value()) << text(c.data);
        EXPECT_EQ(packet.error().code, "review-selection");
        EXPECT_EQ(packet.error().message, kSelectionMessage);
        // The data is compared whole, so an additional key would fail the case as well as a wrong
        // value.
        EXPECT_EQ(packet.error().data, c.data);
        EXPECT_TRUE(packet.error().problems.empty());
    }
    // Eligible changes, a conflict and a removal may go together.
    EXPECT_TRUE(check(held, {"n", "c", "d", "b"}).has_value());
}

TEST(ReviewSelection, TheRequestListsTheChangesInReviewOrder) {
    const FileReview held = mixed_review();
    auto removal = check(held, {"c"});
    // The streamed text is evaluated just when the assertion fails, so error() is not called on a
    // result that holds a packet.
    ASSERT_TRUE(removal.has_value()) << removal.error().to_json_text();
    EXPECT_TRUE(fernwick_core::uuid::is_canonical(removal->id));
    EXPECT_EQ(removal->operations, 1u);
    // A removal is sent as a null card, with the revision of the service's card it expects to
    // remove.
    EXPECT_EQ(request_text(*removal),
              R"({"changes":[{"card":null,"expected":{"revision":3},"id":"c"}],"format":3,"language":"ko",)"
              R"("operation_id":"OP"})");
    // The candidate bytes and the base are those of the whole review, even though a single change
    // was chosen; the selection narrows the request alone.
    EXPECT_EQ(removal->candidate, held.decks.review_source.bytes);
    EXPECT_EQ(removal->base, held.decks.review_source.base);
    EXPECT_EQ(removal->identity, (managed::ReviewIdentity{"/lib", "deck-1", "acc", std::string(kRemote),
                                                          "/lib/sub/deck.json", "/lib/sub/deck.json"}));

    // Chosen as n, c, b but sent as b, n, c, so the order of the ids has no effect on the request.
    // An edit carries both a card and an expected revision, an addition a card and a null
    // expectation, a removal the reverse.
    auto all = check(held, {"n", "c", "b"});
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(request_text(*all),
              R"({"changes":[{"card":{"id":"b","kind":"word","meaning":{"en":"pear"},"text":"사과 b"},)"
              R"("expected":{"revision":3},"id":"b"},)"
              R"({"card":{"id":"n","kind":"word","meaning":{"en":"apple"},"text":"사과 n"},"expected":null,"id":"n"},)"
              R"({"card":null,"expected":{"revision":3},"id":"c"}],"format":3,"language":"ko","operation_id":"OP"})");

    // Each check is a new operation.
    auto again = check(held, {"c"});
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->id, removal->id);
}

TEST(ReviewSelection, TheResultingDeckAppendsAdditionsAfterTheServiceCards) {
    // Against the base a, b, c the file adds n1 and n2, edits "a" and drops "b". The service holds
    // c, a, b, so the result keeps c and a in the service's order, loses b and ends with n1, n2 in
    // file order, although the file lists n1 first.
    const FileReview held =
        review(deck({card("n1"), card("a", "pear"), card("n2"), card("c")}), deck({card("a"), card("b"), card("c")}),
               wire(deck({card("c"), card("a"), card("b")}, R"(,"description":"kept")")));
    auto diff = diff_review_cards(held);
    ASSERT_TRUE(diff.has_value());
    // The cards are picked straight from the diff, without check_review_selection, so that the
    // resulting deck itself can be examined and not just the request.
    const auto picked = managed::selected_review_cards(*diff, {"n1", "n2", "a", "b"});
    const auto result = resulting_deck(held.current, picked);
    std::vector<std::string> ids;
    for (const auto& kept : result.cards) ids.push_back(kept.id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "n1", "n2"}));
    // The edited card keeps its place in the service's deck and takes its meaning from the file.
    EXPECT_EQ(result.cards[1].meaning.entries().front().text.str(), "pear");
    // The description is set in the service's deck alone, so deck-level fields come from there.
    EXPECT_EQ(result.description->str(), "kept");
    EXPECT_FALSE(result.reverse);
}

TEST(ReviewSelection, CustomLanguagesOfSelectedCardsComeFromTheFile) {
    // The service's deck is of format 2 and defines none of the candidate's languages.
    std::string current = deck({card("a")});
    // The text searched for is exactly 10 characters long, so nothing around it is touched. If the
    // fixture wrote the format differently, find() would give npos and replace() would throw.
    current.replace(current.find("\"format\":3"), 10, "\"format\":2");
    const std::string candidate =
        deck({card("a"), custom_card("n", {kX1})}, custom_languages({{kX1, "One"}, {kX2, "Two"}}));
    const FileReview held = review(candidate, deck({card("a")}), wire(current));
    auto packet = check(held, {"n"});
    ASSERT_TRUE(packet.has_value()) << packet.error().to_json_text();
    // Only the language the selected card uses joins the deck, which needs format 3 for it.
    EXPECT_EQ(request_text(*packet), R"({"changes":[{"card":{"id":"n","kind":"word","meaning":{"en":"pear",")" + kX1 +
                                         R"(":"n"},"text":"사과 n"},"expected":null,"id":"n"}],"custom_languages":{")" +
                                         kX1 + R"(":{"name":"One"}},"format":3,"language":"ko","operation_id":"OP"})");

    // A language only the service's deck defines is not sent; one both define is sent as the file
    // defines it.
    const FileReview both =
        review(deck({card("a"), custom_card("n", {kX3})}, custom_languages({{kX1, "One"}, {kX3, "Drei"}})),
               deck({card("a")}), wire(deck({card("a")}, custom_languages({{kX2, "Two"}, {kX3, "Three"}}))));
    auto sent = check(both, {"n"});
    ASSERT_TRUE(sent.has_value()) << sent.error().to_json_text();
    // The needle runs from the opening of the object to its closing brace and comma, so it matches
    // just when kX3 is the sole entry. That proves both points at once: kX2 is left out, and
    // "Drei" from the file wins over the service's "Three".
    EXPECT_NE(sent->request.find(R"("custom_languages":{")" + kX3 + R"(":{"name":"Drei"}},)"), std::string::npos)
        << sent->request;
}

TEST(ReviewSelection, ACustomLanguageWithoutDefinitionMakesAnInvalidResult) {
    FileReview held = review(deck({card("a"), custom_card("n", {kX1})}, custom_languages({{kX1, "One"}})),
                             deck({card("a")}), wire(deck({card("a")})));
    // The definition is taken out after the review is built, so card "n" still uses kX1 and it is
    // the selection check that has to notice the gap.
    held.decks.candidate.deck.custom_languages.clear();
    auto packet = check(held, {"n"});
    ASSERT_FALSE(packet.has_value());
    EXPECT_EQ(packet.error().code, "review-selection");
    EXPECT_EQ(packet.error().data, (json::Value{{"reason", "invalid-result"}}));
    EXPECT_EQ(
        packet.error().problems,
        (std::vector{fernwick_core::check::Problem::make(fernwick_core::check::Severity::error, "custom_languages",
                                                         "custom language " + kX1 + " needs a definition")}));

    // Names must stay distinct once the file's definition joins the service's.
    const FileReview clash = review(deck({card("a"), custom_card("n", {kX1})}, custom_languages({{kX1, "One"}})),
                                    deck({card("a")}), wire(deck({card("a")}, custom_languages({{kX2, "one"}}))));
    // The two names belong to different tags and differ just in case, "One" and "one", so the
    // refusal depends on names being compared without regard to case.
    auto named = check(clash, {"n"});
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error().data, (json::Value{{"reason", "invalid-result"}}));
    // Fatal, because the lines below index the first problem.
    ASSERT_EQ(named.error().problems.size(), 1u);
    EXPECT_EQ(named.error().problems[0].path, "custom_languages");
    EXPECT_EQ(named.error().problems[0].message, "choose different names for custom languages in the same deck");
}

TEST(ReviewSelection, TheResultingDeckHoldsAtMostTenThousandCards) {
    for (const std::size_t held_cards : {std::size_t{9'999}, std::size_t{10'000}}) {
        std::vector<std::string> cards;
        for (std::size_t i = 0; i < held_cards; ++i) cards.push_back(card(fmt::format("c{}", i)));
        // With an empty base, the service's cards are neither in the base nor in the file, so they
        // are no removals and stay in the result. Adding "n" makes 9,999 + 1 = 10,000, which is
        // accepted, or 10,000 + 1 = 10,001, which is refused with that resulting count.
        const FileReview held = review(deck({card("n")}), deck({}), wire(deck(cards)));
        auto packet = check(held, {"n"});
        if (held_cards == 9'999) {
            EXPECT_TRUE(packet.has_value()) << packet.error().to_json_text();
        } else {
            ASSERT_FALSE(packet.has_value());
            EXPECT_EQ(packet.error().data, (json::Value{{"reason", "too-many-cards"}, {"count", 10'001}}));
        }
    }
}

TEST(ReviewSelection, TheCardsMeaningsUseAtMostSixteenLanguages) {
    const std::vector<std::string> languages = {"de", "fr", "es", "it", "ja", "zh", "ru", "pt",
                                                "nl", "sv", "pl", "tr", "ar", "hi", "vi", "th"};
    // The service's card has 15 languages; the added card brings the 16th and maybe a 17th.
    std::string held_meaning = "pear";
    // English plus the entries 0 to 13 makes 15 languages. As in custom_card, each piece leaves
    // its last string open for card() to close.
    for (std::size_t i = 0; i < 14; ++i) held_meaning += fmt::format(R"(","{}":"x)", languages[i]);
    for (const std::size_t added : {std::size_t{1}, std::size_t{2}}) {
        std::string meaning = "pear";
        // Entries 14 and 15 are not used by the service's card, so one makes 16 languages and both
        // make 17. The added card itself has at most three, so the refusal shows that distinct
        // languages are counted over the whole resulting deck; the shared English counts once.
        for (std::size_t i = 0; i < added; ++i) meaning += fmt::format(R"(","{}":"x)", languages[14 + i]);
        const FileReview held = review(deck({card("n", meaning)}), deck({}), wire(deck({card("a", held_meaning)})));
        auto packet = check(held, {"n"});
        if (added == 1) {
            EXPECT_TRUE(packet.has_value()) << packet.error().to_json_text();
        } else {
            ASSERT_FALSE(packet.has_value());
            EXPECT_EQ(packet.error().data, (json::Value{{"reason", "too-many-languages"}, {"count", 17}}));
        }
    }
}

TEST(ReviewSelection, TheResultingDeckFitsADeckFile) {
    constexpr std::size_t kLimit = 8'388'608;
    // The service's deck holds cards of equal size and one card whose note makes the deck with
    // the added card exactly `kLimit` + `over` bytes of compact JSON.
    auto note = [](std::size_t length, char letter) {
        // Each letter is a single byte in JSON, so the length of a note sets the size of the deck
        // to the byte.
        return fmt::format(R"(,"note":{{"en":"{}"}})", std::string(length, letter));
    };
    const std::string added = card("n");
    auto service_cards = [&](std::size_t count, std::size_t last_note) {
        std::vector<std::string> cards;
        // Padding the number to four digits keeps these cards equal in size. With notes of 1,800
        // bytes fewer than 4,700 fit under the limit, so four digits suffice and the card limit is
        // not reached first.
        for (std::size_t i = 0; i < count; ++i)
            cards.push_back(card(fmt::format("c{:04}", i), "apple", note(1800, 'x')));
        cards.push_back(card("last", "apple", note(last_note, 'y')));
        return cards;
    };
    // Takes the cards by value because it appends the added card, then measures the text of the
    // deck the selection should result in.
    auto result_size = [&](std::vector<std::string> cards) {
        cards.push_back(added);
        return deck(cards).size();
    };
    // Taken as a difference between two decks, so it includes the comma that separates one card
    // from the next.
    const std::size_t per_card = result_size(service_cards(1, 1)) - result_size(service_cards(0, 1));
    const std::size_t count = (kLimit - result_size(service_cards(0, 1))) / per_card;
    // What is left after as many whole cards as fit. A remainder below the size of one card
    // confirms that the cards really are of equal size; had the subtraction wrapped, the value
    // would be huge and fail the assertion.
    const std::size_t short_by = kLimit - result_size(service_cards(count, 1));
    ASSERT_LT(short_by, per_card);
    for (const std::size_t over : {std::size_t{0}, std::size_t{1}}) {
        // The sizes were measured with a last note of one letter, hence the 1: adding `short_by`
        // letters lands exactly on the limit, which is accepted, and one more goes past it.
        const FileReview held = review(deck({added}), deck({}), wire(deck(service_cards(count, 1 + short_by + over))));
        auto packet = check(held, {"n"});
        if (over == 0) {
            EXPECT_TRUE(packet.has_value()) << packet.error().to_json_text();
        } else {
            ASSERT_FALSE(packet.has_value());
            EXPECT_EQ(packet.error().data, (json::Value{{"reason", "too-large"}}));
        }
    }
}

}  // namespace
}  // namespace fernwick::sharing::review
