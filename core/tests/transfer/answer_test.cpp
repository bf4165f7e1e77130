/*
 * Checks how deck files are picked out of an assistant's free-form reply. The reader looks for
 * JSON objects at line starts and inside code fences, keeps those whose keys look like a deck, and
 * then parses and checks them in order. The result is a kind, the decks found with their exact
 * source text, and check problems when a deck is well-formed JSON but not a valid deck. The last
 * test calls the underlying bracket scanner directly, since its end offset and flags decide what
 * counts as a candidate.
 */
#include "fernwick_core/transfer/answer.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace fernwick_core::transfer {
namespace {

// A valid format-1 deck file with one card, spread over several lines.
std::string deck_text(std::string_view id, std::string_view title) {
    // Doubled braces are fmt's escape for single ones. The id and title go in without JSON
    // escaping, so callers must pass text that needs none. The result starts with its brace and
    // has no final newline, which is why the tests add their own separators.
    return fmt::format(
        "{{\n  \"format\": 1,\n  \"id\": \"{}\",\n  \"title\": \"{}\",\n  \"language\": \"ko\",\n"
        "  \"cards\": [\n    {{\"id\": \"c1\", \"kind\": \"word\", \"text\": \"\ubb3c\", \"meaning\": {{\"en\": \"water\"}}}}\n"
        "  ]\n}}",
        id, title);
}

const std::string kDeckA = deck_text("deck-a", "Deck A");
const std::string kDeckB = deck_text("deck-b", "Deck B");

// The 1 is the card count and matches the single card that deck_text writes. Cases with an empty
// cards array spell out FoundDeck with 0 instead.
FoundDeck found(const std::string& text, std::string title) { return FoundDeck{std::move(title), 1, text}; }

struct Case {
    std::string name;
    std::string answer;
    AnswerKind kind;
    // Left empty for outcomes that offer no deck, and the test then demands an empty list from the
    // reader.
    std::vector<FoundDeck> decks = {};
};

TEST(AssistantAnswer, Outcomes) {
    // Ten bytes reach back from the last brace over the closing brackets and into the word water,
    // leaving "wate without its end quote. The cut text thus ends inside a string with its objects
    // and array still open.
    const std::string cut = kDeckA.substr(0, kDeckA.size() - 10);
    // A closing fence needs the same mark as the opening one, at least as many of them, and
    // nothing but white space after it: five backticks close four, three don't. One cut-off deck
    // decides the whole answer, even after a complete one. The same deck given twice is offered
    // once, while different decks keep the order of the answer. A second object may follow a
    // closed one on the same line, but an object after prose is not picked up.
    const std::vector<Case> cases = {
        {"bare deck", kDeckA, AnswerKind::deck, {found(kDeckA, "Deck A")}},
        {"bare deck after prose and leading marks", "\xEF\xBB\xBF\xEF\xBB\xBFHere is your deck:\n\n" + kDeckA + "\nEnjoy!",
         AnswerKind::deck, {found(kDeckA, "Deck A")}},
        {"indented by white space", "\u00A0\t" + kDeckA, AnswerKind::deck, {found(kDeckA, "Deck A")}},
        {"fenced json", "Sure!\n```json\n" + kDeckA + "\n```\nDone.", AnswerKind::deck, {found(kDeckA, "Deck A")}},
        {"closing fence with CR LF and spaces", "```json\r\n" + kDeckA + "\r\n  ```  \r\n", AnswerKind::deck,
         {found(kDeckA, "Deck A")}},
        {"closing fence followed by text stays open", "```json\n" + kDeckA + "\n``` done\n", AnswerKind::cut_off},
        {"four backticks not closed by three", "````\n" + kDeckA + "\n```\n", AnswerKind::cut_off},
        {"four backticks closed by five", "````\n" + kDeckA + "\n`````\n", AnswerKind::deck, {found(kDeckA, "Deck A")}},
        {"tildes not closed by backticks", "~~~\n" + kDeckA + "\n```\n", AnswerKind::cut_off},
        {"tildes closed by tildes", "~~~\n" + kDeckA + "\n~~~\n", AnswerKind::deck, {found(kDeckA, "Deck A")}},
        {"two backticks are no fence", "``\n" + kDeckA + "\n``\n", AnswerKind::deck, {found(kDeckA, "Deck A")}},
        {"deck cut off by the assistant", "```json\n" + cut, AnswerKind::cut_off},
        {"cut-off deck after a complete one", kDeckA + "\n" + cut, AnswerKind::cut_off},
        {"the same deck twice", kDeckA + "\n\n```json\n" + kDeckA + "\n```", AnswerKind::deck,
         {found(kDeckA, "Deck A")}},
        {"two decks in order", kDeckB + "\n" + kDeckA, AnswerKind::choose,
         {found(kDeckB, "Deck B"), found(kDeckA, "Deck A")}},
        {"two decks on one line", "{\"format\":1,\"id\":\"x\",\"title\":\"X\",\"language\":\"ko\",\"cards\":[]} "
                                  "{\"format\":1,\"id\":\"y\",\"title\":\"Y\",\"language\":\"ko\",\"cards\":[]}",
         AnswerKind::choose,
         {FoundDeck{"X", 0, "{\"format\":1,\"id\":\"x\",\"title\":\"X\",\"language\":\"ko\",\"cards\":[]}"},
          FoundDeck{"Y", 0, "{\"format\":1,\"id\":\"y\",\"title\":\"Y\",\"language\":\"ko\",\"cards\":[]}"}}},
        {"template placeholder lines ignored", "{{title}}\n{{\"cards\": [], \"title\": \"t\"}}\n", AnswerKind::no_deck},
        {"placeholder inside a fence ignored", "```\n{{\"cards\": [], \"title\": \"t\"\n```\n" + kDeckA,
         AnswerKind::deck, {found(kDeckA, "Deck A")}},
        {"cards without metadata", "{\"cards\": []}\n```\n{\"cards\": [], \"note\": 1}\n```", AnswerKind::no_deck},
        {"cards only in a nested object", "{\"title\": \"t\", \"inner\": {\"cards\": []}}", AnswerKind::no_deck},
        {"object not at a line start", "Use {\"title\": \"t\", \"cards\": []} like this", AnswerKind::no_deck},
        {"escaped key", "{\"c\\u0061rds\": [], \"t\\u0069tle\": \"t\", \"id\": \"x\", \"format\": 1, \"language\": \"ko\"}",
         AnswerKind::deck,
         {FoundDeck{"t", 0,
                    "{\"c\\u0061rds\": [], \"t\\u0069tle\": \"t\", \"id\": \"x\", \"format\": 1, \"language\": \"ko\"}"}}},
        {"trailing comma", "{\"title\": \"t\", \"cards\": [],\n}", AnswerKind::syntax},
        {"square bracket closing the object", "{\"title\": \"t\", \"cards\": [}]", AnswerKind::syntax},
        {"nothing at all", "No deck today.", AnswerKind::no_deck},
        {"empty", "", AnswerKind::no_deck},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AssistantAnswer result = read_assistant_answer(c.answer);
        // Comparing names instead of enum values makes a failure show readable words.
        EXPECT_EQ(answer_kind_name(result.kind), answer_kind_name(c.kind));
        EXPECT_EQ(result.decks, c.decks);
        // Even the cut-off and syntax cases must leave this list empty, because problems belong to
        // decks that parsed and then failed the check.
        EXPECT_TRUE(result.problems.empty());
    }
}

TEST(AssistantAnswer, InvalidDeckCarriesTheCheckProblems) {
    const std::string missing_title =
        "{\"format\": 1, \"id\": \"x\", \"language\": \"ko\", \"cards\": []}";
    // The second object has no title but is still a candidate through its other keys. Its failure
    // decides the whole answer, so the valid first deck must not be offered either.
    const AssistantAnswer result = read_assistant_answer(kDeckA + "\n" + missing_title);
    EXPECT_EQ(result.kind, AnswerKind::invalid);
    EXPECT_TRUE(result.decks.empty());
    // The checks below index the first problem, which would be undefined on an empty list.
    ASSERT_FALSE(result.problems.empty());
    EXPECT_EQ(result.problems[0].severity, check::Severity::error);
    EXPECT_NE(result.problems[0].message.find("title"), std::string::npos) << result.problems[0].message;
}

TEST(AssistantAnswer, SyntaxIsJudgedBeforeTheLaterCandidatesAreRead) {
    // The first failure in order decides: the syntax fault of the first beats the invalid second.
    const std::string broken = "{\"title\": \"t\", \"cards\": [1,]}";
    // Well-formed JSON that lacks format, id and language, so it passes the parser and fails only
    // in the deck check.
    const std::string invalid = "{\"title\": \"t\", \"cards\": []}";
    EXPECT_EQ(read_assistant_answer(broken + "\n" + invalid).kind, AnswerKind::syntax);
    // With the order swapped the answer is invalid, so each candidate must go through both parsing
    // and checking before the next one is parsed. A separate syntax pass over all candidates would
    // break this line.
    EXPECT_EQ(read_assistant_answer(invalid + "\n" + broken).kind, AnswerKind::invalid);
}

TEST(AssistantAnswer, SixteenCandidatesAtMost) {
    std::string sixteen;
    // The copies are identical, so the limit counts candidates before duplicates are merged: 16
    // copies yield one deck, and a 17th gives too_many although there is still only one distinct
    // deck.
    for (int i = 0; i < 16; ++i) sixteen += kDeckA + "\n";
    EXPECT_EQ(read_assistant_answer(sixteen).kind, AnswerKind::deck);
    EXPECT_EQ(read_assistant_answer(sixteen + kDeckA).kind, AnswerKind::too_many);
    // The 17th ends the reading even when it is cut off.
    EXPECT_EQ(read_assistant_answer(sixteen + kDeckA.substr(0, kDeckA.size() - 10)).kind, AnswerKind::too_many);
}

TEST(AssistantAnswer, SizeLimit) {
    std::string answer = kDeckA + "\n";
    // Pads with spaces to exactly the limit. Spaces add no candidate, so the deck is still found,
    // and the single byte pushed below is what tips the answer over.
    answer.resize(max_answer_bytes, ' ');
    EXPECT_EQ(read_assistant_answer(answer).kind, AnswerKind::deck);
    answer.push_back(' ');
    EXPECT_EQ(read_assistant_answer(answer).kind, AnswerKind::too_large);
}

TEST(AssistantAnswer, DeepNestingIsASyntaxFault) {
    // The 200 brackets are balanced and the object closes, so the fault can come only from the
    // depth and not from a missing bracket.
    std::string deep = "{\"title\": \"t\", \"cards\": " + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(read_assistant_answer(deep).kind, AnswerKind::syntax);
}

TEST(ObjectScan, BracketsStringsAndKeys) {
    struct ScanCase {
        std::string name;
        std::string region;
        // Expected values in the order end, closed, deck_like. The end is a byte offset one past
        // the closing brace, or the length of the region when the object never closes.
        ObjectScan scan;
    };
    // In the first case the outer brace is the 20th byte, so the end is 20 and the tail is left
    // out. Deck-like needs cards plus another deck key, both as keys and not as values. In the
    // unclosed string case the missing quote shifts the pairing: the string ends just before the
    // word cards, which therefore is never read as a key.
    const std::vector<ScanCase> cases = {
        {"closes at its bracket", "{\"a\": [1, {\"b\": 2}]} tail", {20, true, false}},
        {"brackets inside strings do not count", "{\"a\": \"}]\\\"{\"}", {14, true, false}},
        {"deck-like", "{\"cards\": [], \"format\": 1}", {26, true, true}},
        {"key with space before the colon", "{\"cards\"\f\n : [], \"language\"\t: 1}", {32, true, true}},
        {"a string value named cards is no key", "{\"title\": \"cards\"}", {18, true, false}},
        {"unclosed keeps what it saw", "{\"title\": \"t\", \"cards\": [", {25, false, true}},
        {"unclosed string", "{\"title\": \"t, \"cards\": []}", {26, false, false}},
        {"backslash at the end", "{\"title\": \"\\", {12, false, false}},
        {"a key that does not decode is ignored", "{\"cards\": [], \"title\\q\": 1}", {27, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ObjectScan scan = scan_json_object(c.region, 0);
        EXPECT_EQ(scan.end, c.scan.end);
        EXPECT_EQ(scan.closed, c.scan.closed);
        EXPECT_EQ(scan.deck_like, c.scan.deck_like);
    }
}

}  // namespace
}  // namespace fernwick_core::transfer
