/*
 * Runs the save_card and delete_card commands against a real deck file and checks the reply, the
 * file and the number of library changes reported. Each test starts from a deck with the cards
 * `ser` and `ir`. A client reads a card's revision from the deck, or from the reply to a save, and
 * sends it back with the next change; the command compares it with the card as it is now and
 * refuses if they differ. The tests provoke that conflict by rewriting the file between the two
 * steps.
 */
#include "fernwick/card_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "fernwick_core/progress.hpp"

namespace fernwick {
namespace {

namespace json = fernwick_core::json;
using testing::CommandTest;

constexpr std::string_view kVerbs = R"({"format": 1, "id": "verbs", "title": "Verbs", "language": "es", "cards": [
  {"id": "ser", "kind": "word", "text": "ser", "meaning": {"en": "to be"}},
  {"id": "ir", "kind": "word", "text": "ir", "meaning": {"en": "to go"}}
]}
)";

// Each argument is inserted as JSON text, so a revision must arrive already quoted, which is why
// callers pass it through Json::string. The default revision, null, says that the card is new;
// saving an id that exists then ends in a conflict.
std::string save(std::string_view card, std::string_view revision = "null", std::string_view languages = "null") {
    return fmt::format(R"({{"deck": "verbs", "card": {}, "revision": {}, "languages": {}}})", card, revision,
                       languages);
}

// The id doubles as the card's text. Nothing is escaped, so neither argument may hold a quote or a
// backslash.
std::string word(std::string_view id, std::string_view meaning) {
    return fmt::format(R"({{"id": "{}", "kind": "word", "text": "{}", "meaning": {{"en": "{}"}}}})", id, id, meaning);
}

class CardCommandTest : public CommandTest {
protected:
    void SetUp() override {
        write("verbs.json", kVerbs);
        open();
    }
    // Asks through the deck command, as the interface would, and gives an empty string if the deck
    // has no such card.
    std::string revision_of(std::string_view card) {
        const auto view = ok("deck", R"({"id": "verbs"})");
        for (const auto& entry : view["cards"]) {
            if (entry["card"]["id"].get<std::string>() == card) return entry["revision"];
        }
        return "";
    }
};

TEST_F(CardCommandTest, TheSavedRevisionRoundTrips) {
    const auto entry = ok("save_card", save(word("estar", "to be (state)")));
    EXPECT_EQ(entry["card"]["id"], "estar");
    EXPECT_EQ(entry["direction"], "forward");
    EXPECT_EQ(entry["progress"]["stage"], "new");
    EXPECT_EQ(entry["revision"], revision_of("estar"));
    // Saving again over the version the reply showed succeeds, and the file holds it.
    const auto again =
        ok("save_card", save(word("estar", "to be"), Json::string(entry["revision"].get<std::string>()).text));
    EXPECT_NE(again["revision"], entry["revision"]);
    EXPECT_NE(read("verbs.json").find(R"("to be")"), std::string::npos);
    // One change for each of the two saves; reading the deck in between adds none.
    EXPECT_EQ(library_changes(), 2);
}

TEST_F(CardCommandTest, TheReplyCarriesTheCardsProgress) {
    // Stores progress for `ser` directly, so that the save below has something to carry over.
    // Changing the meaning must leave it alone: `reps` 3 comes back as `reviews`, `due` 42 as
    // `due_at`, and the `learning` flag as the stage.
    with_open_context([](AppContext& context) {
        fernwick_core::progress::Item item;
        item.due = 42;
        item.reps = 3;
        item.lapses = 1;
        item.learning = true;
        ASSERT_TRUE(fernwick_core::progress::upsert_progress_item(context.progress_store, {"verbs", "ser"}, item));
    });
    const auto entry = ok("save_card", save(word("ser", "to exist"), Json::string(revision_of("ser")).text));
    EXPECT_EQ(entry["progress"], json::Value({{"stage", "learning"}, {"due_at", 42}, {"reviews", 3}, {"lapses", 1}}));
}

struct SaveRefusal {
    std::string name;
    std::string arguments;  // "{rev:ser}" stands for the present revision of ser
    std::string answer;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one CardCommandTest already has.
class RefusedSaves : public CardCommandTest, public ::testing::WithParamInterface<SaveRefusal> {};

TEST_P(RefusedSaves, ChangeNothing) {
    // The file as another program left it after the interface loaded "ser".
    const std::string seen = revision_of("ser");
    std::string arguments = GetParam().arguments;
    if (auto at = arguments.find("{rev:ser}"); at != std::string::npos) arguments.replace(at, 9, seen);
    // The edit touches `ir`, whose meaning is "to go", and is made on disk without a rescan.
    // Comparing the whole file afterwards shows that a refused save does not write an older copy
    // over it.
    const std::string edited = std::string(kVerbs).replace(std::string(kVerbs).find("to go"), 5, "to leave");
    write("verbs.json", edited);
    EXPECT_EQ(failure("save_card", arguments), GetParam().answer);
    EXPECT_EQ(read("verbs.json"), edited);
    EXPECT_EQ(library_changes(), 0);
}

// The revision "0123456789abcdef" matches no card, so the outcome depends on the id: `ir` exists
// and has changed, `venir` does not exist and counts as deleted. With a null revision `venir` is
// simply new, and the language case fails for another reason: it adds `de` while the card has
// English text only. The last case leaves out `revision` and `languages` and still gets as far as
// the deck lookup.
INSTANTIATE_TEST_SUITE_P(
    , RefusedSaves,
    ::testing::Values(
        SaveRefusal{"ANewCardWhoseIdIsTaken", save(word("ser", "x")),
                    "conflict: a card with the id \"ser\" already exists in this deck"},
        SaveRefusal{"ACardChangedMeanwhile", save(word("ir", "x"), R"("0123456789abcdef")"),
                    "conflict: this card changed while you were editing it"},
        SaveRefusal{"ACardDeletedMeanwhile", save(word("venir", "x"), R"("0123456789abcdef")"),
                    "conflict: this card was deleted meanwhile"},
        SaveRefusal{"AMissingField", save(R"({"id": "x", "kind": "word", "text": "x"})"),
                    "invalid: .: missing field `meaning`"},
        SaveRefusal{"AnEmptyGermanMeaning", save(R"({"id": "x", "kind": "word", "text": "x", "meaning": {"de": ""}})"),
                    "invalid: meaning.de: must not be empty"},
        SaveRefusal{"ALanguageWithoutText", save(word("venir", "to come"), "null", R"({"add": ["de"]})"),
                    "invalid: languages: a language joins the deck when its first text is saved"},
        SaveRefusal{"AnUnknownDeck",
                    R"({"deck": "nouns", "card": {"id": "x", "kind": "word", "text": "x", "meaning": {"en": "x"}}})",
                    "not-found: this deck no longer exists"}),
    [](const auto& info) { return info.param.name; });

// The counterpart to the refused language case: this card brings a German meaning, so `de` is
// accepted and listed after `en`.
TEST_F(CardCommandTest, LanguagesJoinTheDeckWithTheirFirstText) {
    const std::string card =
        R"({"id": "venir", "kind": "word", "text": "venir", "meaning": {"en": "to come", "de": "kommen"}})";
    ok("save_card", save(card, "null", R"({"add": ["de"]})"));
    EXPECT_EQ(ok("deck", R"({"id": "verbs"})")["summary"]["answer_languages"], json::Value::array({"en", "de"}));
}

TEST_F(CardCommandTest, DeletingChecksTheVersionSeen) {
    const std::string seen = revision_of("ir");
    write("verbs.json", std::string(kVerbs).replace(std::string(kVerbs).find("to go"), 5, "to leave"));
    EXPECT_EQ(failure("delete_card", fmt::format(R"({{"deck": "verbs", "card": "ir", "base": "{}"}})", seen)),
              "conflict: this card changed while you were editing it");
    EXPECT_NE(read("verbs.json").find("to leave"), std::string::npos);

    rescan();  // the interface now shows the card as changed
    EXPECT_EQ(ok("delete_card", fmt::format(R"({{"deck": "verbs", "card": "ir", "base": "{}"}})", revision_of("ir"))),
              json::Value());
    // Without a `base` no version is compared, and the card is deleted as it stands.
    ok("delete_card", R"({"deck": "verbs", "card": "ser"})");
    EXPECT_EQ(ok("deck", R"({"id": "verbs"})")["cards"], json::Value::array());
    EXPECT_EQ(failure("delete_card", R"({"deck": "verbs", "card": "ser"})"), "not-found: this card no longer exists");
    // Counts the two deletions that succeeded; the two refusals and the rescan add nothing.
    EXPECT_EQ(library_changes(), 2);
}

}  // namespace
}  // namespace fernwick
