// The service's answer to a file review checked and held as a FileReview, and the pages of its
// changes.
#include "fernwick/sharing/review/file_review.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fernwick_core/uuid.hpp"
#include "review_fixture.hpp"

namespace fernwick::sharing::review {
namespace {

using namespace fixture;
namespace json = fernwick_core::json;
namespace uuid = fernwick_core::uuid;

// Equals 2^53 - 1, the highest revision these tests expect to be accepted. Adding one gives
// exactly 2^53, the first value that must be refused, so both sides of the bound are covered.
constexpr std::uint64_t kLargest = 9'007'199'254'740'991;

// Card b edited in the library file; the service holds the base.
const std::string kCandidate = deck({card("a"), card("b", "pear")});
// Differs from the candidate only in the meaning of card b, which card() fills with "apple" where
// the candidate has "pear". Card a is the same in both.
const std::string kBase = deck({card("a"), card("b")});

// Loads the two files through the fixture's decks() and checks the answer against them. With the
// defaults the files know the ids a and b, so an answer naming any other id is inconsistent.
std::expected<FileReview, CommandError> parse(account::Wire answer, std::string candidate = kCandidate,
                                              std::optional<std::string> base = kBase) {
    // The 4 is the session generation that the built review has to carry; a later test reads it
    // back. The fixture's own review() passes 1 instead.
    return parse_review_answer(decks(std::move(candidate), std::move(base)), std::move(answer), 4);
}

// The default revision 3 equals the one wire() gives each active card, because a live entry must
// agree with its card's revision. Passing 4 breaks that rule on purpose. The last member is the
// draft flag.
account::Live live(std::string generation, std::uint64_t revision = 3) {
    return account::Live{std::move(generation), revision, true};
}

// Every case starts from an answer that would be accepted and changes one aspect of it, so a
// refusal can be put down to that change. All of them must end in the same error, whichever check
// found the problem.
TEST(ReviewAnswer, EveryInconsistencyRefusesTheWholeAnswer) {
    using Change = std::function<void(account::Wire&)>;
    struct Case {
        std::string name;
        Change change;
    };
    const std::vector<Case> cases = {
        {"revision 0", [](account::Wire& w) { w.revision = 0; }},
        {"revision 2^53", [](account::Wire& w) { w.revision = kLargest + 1; }},
        {"a deck that does not load", [](account::Wire& w) { w.deck = R"({"format":3})"; }},
        {"a deck studied in reverse",
         [](account::Wire& w) {
             // The cards stay a and b, so the active ids still match the deck. Only the study
             // direction differs from the two files, which carry no "reverse" member.
             w.deck = deck({card("a"), card("b")}, R"(,"reverse":true)");
         }},
        {"active lacks a card of the deck", [](account::Wire& w) { w.active.erase(id("b")); }},
        {"active names a card the deck lacks",
         [](account::Wire& w) {
             w.active.emplace(id("z"), account::Active{3, {}});
         }},
        {"active in place of a card of the deck",
         [](account::Wire& w) {
             // Swapping b for z keeps two active entries for two cards. Comparing the counts alone
             // would let this through, so the ids themselves have to be compared.
             w.active.erase(id("b"));
             w.active.emplace(id("z"), account::Active{3, {}});
         }},
        {"an active revision of 0", [](account::Wire& w) { w.active[id("a")].revision = 0; }},
        {"an active revision of 2^53", [](account::Wire& w) { w.active[id("a")].revision = kLargest + 1; }},
        {"a nil live generation",
         [](account::Wire& w) { w.active[id("a")].live = live("00000000-0000-0000-0000-000000000000"); }},
        {"a nil live generation in braces",
         [](account::Wire& w) { w.active[id("a")].live = live("{00000000-0000-0000-0000-000000000000}"); }},
        {"a live generation that is no UUID", [](account::Wire& w) { w.active[id("a")].live = live("generation-1"); }},
        {"a live revision other than the card's",
         [](account::Wire& w) { w.active[id("a")].live = live("9b2f0c1e-6a4d-4e8b-9c3f-2d1e0a7b6c5d", 4); }},
        {"deleted names a card neither file holds", [](account::Wire& w) { w.deleted.emplace(id("z"), 2); }},
        {"deleted names an active card", [](account::Wire& w) { w.deleted.emplace(id("a"), 2); }},
    };
    for (const Case& c : cases) {
        // A new answer for each case keeps one change from leaking into the next.
        account::Wire answer = wire(kBase);
        c.change(answer);
        auto built = parse(std::move(answer));
        ASSERT_FALSE(built.has_value()) << c.name;
        EXPECT_EQ(built.error(), CommandError("invalid-response", "Incomplete shared deck response.")) << c.name;
    }

    // A deleted card of the base, with a revision outside the bounds.
    for (std::uint64_t revision : {std::uint64_t{0}, kLargest + 1}) {
        // The service's deck and the candidate hold only a, while the default base still holds b.
        // Naming b as deleted is therefore consistent, and only its revision, 0 or 2^53, is left
        // to cause the refusal.
        account::Wire answer = wire(deck({card("a")}));
        answer.deleted.emplace(id("b"), revision);
        EXPECT_FALSE(parse(std::move(answer), deck({card("a")})).has_value()) << revision;
    }
}

TEST(ReviewAnswer, AConsistentAnswerIsHeldUnderANewToken) {
    // The deck inside this answer has the id "shared-copy", unlike the "deck-1" of the local
    // files. A differing id there is no inconsistency; the deck is renamed when it is held.
    account::Wire answer = wire(deck({card("a")}, "", "shared-copy"));
    answer.revision = kLargest;
    answer.deleted.emplace(id("b"), kLargest);
    auto built = parse(std::move(answer), deck({card("a")}));
    ASSERT_TRUE(built.has_value()) << built.error().to_json_text();
    EXPECT_EQ(built->revision, kLargest);
    EXPECT_EQ(built->session_generation, 4u);
    EXPECT_EQ(built->role, account::MemberRole::edit);
    // The service's copy goes under the local deck's id.
    EXPECT_EQ(built->current.id.view(), "deck-1");
    // The last member of the state tells whether the card is deleted. Card a is active at revision
    // 3 from wire(), and b is deleted yet keeps its revision, here the largest allowed one.
    EXPECT_EQ(built->states.at("a"), (managed::CardState{managed::Active{3, std::nullopt}, false}));
    EXPECT_EQ(built->states.at("b"), (managed::CardState{managed::Active{kLargest, std::nullopt}, true}));

    EXPECT_TRUE(uuid::is_canonical(built->token));
    // In the hyphenated form the version digit follows 8 digits, a hyphen, 4 digits and another
    // hyphen, so it sits at index 14. A 4 there marks a random UUID.
    EXPECT_EQ(built->token[14], '4');
    auto again = parse(wire(kBase));
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->token, built->token);
}

TEST(ReviewAnswer, LiveGenerationsKeepAll128Bits) {
    // Every spelling of a generation whose low 64 bits are zero; none of them is nil.
    const std::string canonical = "abcdef01-2345-6789-0000-000000000000";
    // The same 128 bits in upper case, without hyphens, in braces and as a URN. Each spelling must
    // be accepted and come back in the one lower-case hyphenated form.
    for (const std::string& text : {canonical, std::string("ABCDEF01-2345-6789-0000-000000000000"),
                                    std::string("abcdef0123456789"
                                                "0000000000000000"),
                                    "{" + canonical + "}", "urn:uuid:" + canonical}) {
        account::Wire answer = wire(kBase);
        answer.active[id("b")].live = live(text);
        auto built = parse(std::move(answer));
        ASSERT_TRUE(built.has_value()) << text;
        const auto& state = built->states.at("b").active.live;
        ASSERT_TRUE(state.has_value()) << text;
        EXPECT_EQ(state->generation.hyphenated(), canonical) << text;
        EXPECT_TRUE(state->draft);
        EXPECT_EQ(state->revision, 3u);
    }
    // A generation whose high half is zero is just as much a generation.
    account::Wire answer = wire(kBase);
    // The mirror of the cases above: here only the low half has a bit set. A nil check that looked
    // at just one half would refuse either this value or the earlier ones.
    answer.active[id("b")].live = live("00000000-0000-0000-0000-000000000001");
    EXPECT_TRUE(parse(std::move(answer)).has_value());
}

// --- Pages ------------------------------------------------------------------------------------

TEST(ReviewPage, ListsEveryChangeWithItsStatusInSortedKeys) {
    const FileReview held = mixed_review();
    auto page = review_page(held, 0);
    ASSERT_TRUE(page.has_value()) << page.error().to_json_text();
    // Card a is unchanged and so is not listed. Changed cards follow the candidate's order and
    // removals come last, which puts c after n. Edits and additions that are eligible start
    // selected, but the removal does not, although it counts among the three eligible changes.
    EXPECT_EQ(text(*page),
              R"({"counts":{"blocked":1,"conflict":1,"eligible":3},"direction_changed":false,"editable":true,)"
              R"("file":"sub/deck.json","format_changed":false,"items":[)"
              R"({"change":"edit","front":"사과 b","id":"b","reason":null,"selected":true,"status":"eligible"},)"
              R"({"change":"edit","front":"사과 d","id":"d","reason":null,"selected":false,"status":"conflict"},)"
              R"({"change":"edit","front":"사과 e","id":"e","reason":"deleted","selected":false,"status":"blocked"},)"
              R"({"change":"add","front":"사과 n","id":"n","reason":null,"selected":true,"status":"eligible"},)"
              R"({"change":"remove","front":"사과 c","id":"c","reason":null,"selected":false,"status":"eligible"}],)"
              R"("metadata_changed":false,"next":null,"offset":0,"order_changed":false,"revision":7,"token":")" +
                  held.token + R"(","total":5})");

    auto study = review_page(mixed_review(account::MemberRole::study), 0);
    ASSERT_TRUE(study.has_value());
    EXPECT_EQ(study->at("editable"), false);
}

TEST(ReviewPage, AReviewWithoutChangesHasOneEmptyPage) {
    // Candidate, base and service copy are the same deck, so nothing is left to list. Offset 0
    // equals the total and is still a valid page; offset 1 lies past it and is refused.
    const FileReview held = review(kBase, kBase, wire(kBase));
    auto page = review_page(held, 0);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->at("total"), 0);
    EXPECT_EQ(text(page->at("counts")), "{}");
    EXPECT_EQ(text(page->at("items")), "[]");
    EXPECT_TRUE(page->at("next").is_null());
    EXPECT_EQ(review_page(held, 1).error(), CommandError("invalid", "Invalid review page."));
}

TEST(ReviewPage, PagesHoldAHundredChanges) {
    std::vector<std::string> cards;
    // Zero padding makes the byte order of the ids match their numbers, c000 to c249, so the first
    // id of each page can be predicted.
    for (int i = 0; i < 250; ++i) cards.push_back(card(fmt::format("c{:03}", i)));
    // Base and service copy are both empty, which makes each of the 250 cards an addition.
    const FileReview held = review(deck(cards), deck({}), wire(deck({})));
    struct Case {
        std::uint64_t offset;
        std::size_t items;
        json::Value next;
        std::string first;
    };
    // Offset 200 leaves 50 items and no next page. Offset 250 equals the total and gives an empty
    // page without an error, while 251 is the first offset refused.
    for (const Case& c : {Case{0, 100, 100, "c000"}, Case{100, 100, 200, "c100"}, Case{200, 50, nullptr, "c200"},
                          Case{250, 0, nullptr, ""}}) {
        auto page = review_page(held, c.offset);
        ASSERT_TRUE(page.has_value()) << c.offset;
        EXPECT_EQ(page->at("total"), 250) << c.offset;
        EXPECT_EQ(page->at("offset"), c.offset);
        EXPECT_EQ(page->at("items").size(), c.items) << c.offset;
        EXPECT_EQ(page->at("next"), c.next) << c.offset;
        // The page at offset 250 has no first item to compare.
        if (c.items) {
            EXPECT_EQ(page->at("items").front().at("id"), c.first);
        }
    }
    EXPECT_EQ(review_page(held, 251).error().message, "Invalid review page.");
}

TEST(ReviewPage, AFileOutsideTheLibraryRootHasNoPage) {
    FileReview held = review(kCandidate, kBase, wire(kBase));
    // Moved after the review was built, so only making the page can fail. The page names the file
    // relative to the root "/lib", and this path has no such relative form.
    held.decks.review_source.replica.path = "/elsewhere/deck.json";
    EXPECT_EQ(review_page(held, 0).error(), CommandError("io", "prefix not found"));
}

TEST(ReviewPage, TheDeckFlagsComeFromTheComparison) {
    // The cards are swapped and the deck gains a description, but no card's content differs. The
    // total therefore stays 0 and the differences show only in the flags.
    const FileReview held = review(deck({card("b"), card("a")}, R"(,"description":"new")"), kBase, wire(kBase));
    auto page = review_page(held, 0);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->at("total"), 0);
    EXPECT_EQ(page->at("metadata_changed"), true);
    EXPECT_EQ(page->at("order_changed"), true);
    EXPECT_EQ(page->at("format_changed"), false);
    EXPECT_EQ(page->at("direction_changed"), false);
}

// --- Small helpers ------------------------------------------------------------------------------

TEST(ReviewText, TakesOneToOneHundredTwentyEightBytes) {
    // Exactly at the upper limit; one more byte, as in the refused inputs below, is too long.
    const std::string longest(128, 'x');
    EXPECT_EQ(require_review_text(json::Value{{"token", "t"}}, "token"), "t");
    EXPECT_EQ(require_review_text(json::Value{{"token", longest}}, "token"), longest);
    for (const json::Value& input :
         {json::Value{{"token", ""}}, json::Value{{"token", longest + "x"}}, json::Value{{"token", 5}},
          json::Value{{"other", "t"}}, json::Value::array({"token", "t"}), json::Value("t")}) {
        EXPECT_EQ(require_review_text(input, "token").error(), CommandError("invalid", "Invalid review request."))
            << text(input);
    }
}

TEST(ReviewStatusNames, BlockedStatusesCarryTheirReason) {
    using managed::CandidateStatus;
    // A blocked status is split into the plain name "blocked" and its reason, the two values a
    // page shows as "status" and "reason". Other statuses, such as the unknown base, have a name
    // alone.
    EXPECT_EQ(candidate_status_name(CandidateStatus::BlockedCardSize),
              (std::pair<std::string_view, std::optional<std::string_view>>{"blocked", "card-size"}));
    EXPECT_EQ(candidate_status_name(CandidateStatus::UnknownBase),
              (std::pair<std::string_view, std::optional<std::string_view>>{"unknown-base", std::nullopt}));
}

TEST(CustomLanguageUses, WalksTheCardsTextsAndEntriesInOrder) {
    const std::string x1 = "x-fw-00000001-00000000-00000000-00000000";
    const std::string x2 = "x-fw-00000002-00000000-00000000-00000000";
    const std::string definitions =
        fmt::format(R"(,"custom_languages":{{"{}":{{"name":"One"}},"{}":{{"name":"Two"}}}})", x1, x2);
    // card() wraps this text in quotes as the value of "en". The text closes that quote itself and
    // adds three more entries, leaving the last one open for the template's closing quote. The
    // entries then read en, x2, ko, x1.
    const std::string meaning = fmt::format(R"(pear","{}":"b","ko":"c","{}":"d)", x2, x1);
    const std::string note = fmt::format(R"(,"note":{{"{}":"n"}})", x2);
    auto loaded = fernwick_core::deck_file::read_deck_file(deck({card("a", meaning, note)}, definitions));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().front().message;
    const auto& current = loaded->deck;
    // The null deck in the middle has to be skipped. Passing the same deck twice makes the walk
    // repeat: x2 and x1 from the meaning, x2 from the note, then the same three again. The entries
    // for "en" and "ko" are passed over.
    CustomLanguageUses uses("a", {&current, nullptr, &current});
    std::vector<std::string> seen;
    while (const auto* entry = uses.next_custom_language_use()) seen.push_back(entry->lang.str());
    EXPECT_EQ(seen, (std::vector<std::string>{x2, x1, x2, x2, x1, x2}));
    // Once the walk has ended, further calls keep returning null and do not start over.
    EXPECT_EQ(uses.next_custom_language_use(), nullptr);
}

}  // namespace
}  // namespace fernwick::sharing::review
