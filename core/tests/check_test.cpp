/*
 * Checks what deck validation reports, and how its findings are capped, written as JSON and tied
 * to card fields. Most cases build a small deck and pass through expect_findings, which compares
 * the complete list from validate_deck with the expected one, so order, wording and additional
 * findings all matter. The builders give values that raise nothing by themselves when used in a
 * suitable card, so each case sets up only the faults it names. Later tests feed ready-made
 * findings to cap_problems and write_problems, and exercise card_localized_fields and
 * contains_hangul directly.
 */
#include "fernwick_core/check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "deck_values.hpp"
#include "fernwick_core/json.hpp"

namespace fernwick_core::check {

// Readable failure output for finding lists.
void PrintTo(const Problem& p, std::ostream* os) {
    *os << "{" << severity_name(p.severity) << ", \"" << p.path << "\", \"" << p.message << "\"";
    // The optional parts are printed only when set, so two findings that differ only in code or
    // omitted count can be told apart in a failure.
    if (p.code) *os << ", " << problem_code_name(*p.code);
    if (p.omitted) *os << ", omitted " << *p.omitted;
    *os << "}";
}

namespace {

using namespace fernwick_core::test_values;
using model::Card;
using model::Compare;
using model::Deck;
using model::Example;
using model::Form;
using model::Kind;
using model::Word;

// Some cases define this language in the deck and others leave it undefined on purpose, to get the
// undefined_a error.
constexpr std::string_view custom_a = "x-fw-0123abcd-0123abcd-0123abcd-0123abcd";

// The messages are written out in full here, so a change of wording in the validator has to be
// repeated in these strings.
const std::string format3_settings = "deck language defaults and custom definitions require format 3";
const std::string format3_tag = "script, numeric-region and custom language tags require format 3";
const std::string undefined_a = fmt::format("custom language {} needs a definition", custom_a);
const std::string language_detail =
    "this detail belongs to a language card; keep that kind or remove the detail explicitly";
const std::string repeats_text = "repeats `text`; leave it out";

Problem error(std::string path, std::string message) {
    return Problem::make(Severity::error, std::move(path), std::move(message));
}
// The code is a required argument because every warning expected in these tests carries one;
// errors are built without a code.
Problem warning(std::string path, std::string message, ProblemCode code) {
    Problem p = Problem::make(Severity::warning, std::move(path), std::move(message));
    p.code = code;
    return p;
}
Problem hint(std::string path, std::string message) {
    return Problem::make(Severity::hint, std::move(path), std::move(message));
}
Problem hint(std::string path, std::string message, ProblemCode code) {
    Problem p = hint(std::move(path), std::move(message));
    p.code = code;
    return p;
}

// `word` is the listed word that was not found, and `sentence` is the whole text of the card or
// example it belongs to.
std::string not_in_sentence(std::string_view word, std::string_view sentence) {
    return fmt::format(
        "\"{}\" does not appear in \"{}\" after the previous word; list words in order, exactly as written",
        word, sentence);
}

// `meaning` is quoted as the later card writes it, and `owner` is the index of the earlier card
// that had the meaning first. For "apple", 0 and "사과" the text starts: "apple" is also the meaning
// of cards[0] (사과).
std::string same_reverse_question(std::string_view meaning, std::size_t owner, std::string_view owner_text) {
    return fmt::format(
        "\"{}\" is also the meaning of cards[{}] ({}), so in reverse both ask the same question; make each meaning "
        "say which word it is, or set \"reverse\": false on one",
        meaning, owner, owner_text);
}

// The text has to occur in the card's or example's sentence, after the word before it, or
// validation adds a warning. The parts p0, p1 and so on need not occur in the word; only their
// number matters to these cases.
Word word(std::string_view text, std::size_t parts = 0) {
    Word w{txt(text), loc({{"en", "gloss"}}), {}, {}, {}, {}};
    for (std::size_t i = 0; i < parts; ++i)
        w.parts.push_back({txt(fmt::format("p{}", i)), loc({{"en", "piece"}})});
    return w;
}

// The meaning is in English, so it needs neither format 3 nor a custom definition.
Example example(std::string_view text, std::vector<Word> words = {}) {
    return Example{txt(text), loc({{"en", "example"}}), std::move(words), {}};
}

using fernwick_core::test_values::repeat;

// The tags aa, ab, ... in order.
std::vector<std::string> two_letter_tags(std::size_t count) {
    // All tags start with 'a', so "en" is never among them and counts as one more language. A
    // count above 26 would run past 'z'; these tests use at most 17.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back({'a', static_cast<char>('a' + i)});
    return out;
}

// Gives one entry to each tag, which lets a single card bring in many languages at once. The
// result of from_entries is dereferenced unchecked, so the tags must form a valid value.
lang::Localized meaning_in(const std::vector<std::string>& tags) {
    std::vector<lang::LocalizedEntry> entries;
    for (const auto& t : tags) entries.push_back({tag(t), txt("meaning")});
    return *lang::Localized::from_entries(std::move(entries));
}

// `make` is a function, so each deck is built when its case runs, under that case's trace.
// `expected` is the complete list in order; an empty list means that the deck must raise nothing.
struct DeckCase {
    std::string name;
    std::function<Deck()> make;
    std::vector<Problem> expected;
};

void expect_findings(const std::vector<DeckCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT lets the remaining cases run after one fails, and the trace
        // above names the case.
        EXPECT_EQ(validate_deck(c.make()), c.expected);
    }
}

// These cases cover rules on the deck as a whole, and which of them end the check early. Format 0
// breaks two rules at once: it is out of range, and it is also below the format that basic cards
// need.
TEST(ValidateDeck, DeckLevelRules) {
    expect_findings({
        {"a clean deck has no findings",
         [] { return deck(3, "en", {card("a", Kind::basic, "question", "answer")}); },
         {}},
        {"format 0 is out of range and too old for basic cards",
         [] { return deck(0, "en", {card("a", Kind::basic, "question", "answer")}); },
         {error("format", "must be between 1 and 3"),
          error("cards[0].kind", "basic cards need deck format 2")}},
        {"format 4 with 10001 cards stops after the card count",
         [] {
             // All 10001 cards share the id "a", which would give 10000 repeated-id errors if the
             // check went on. The two expected findings therefore prove that it stops at the card
             // count. The zh-Hant deck language raises nothing, since format 4 is not below 3.
             Deck d = deck(4, "zh-Hant", {});
             d.cards.assign(10001, card("a", Kind::basic, "q", "a"));
             return d;
         },
         {error("format", "must be between 1 and 3"),
          error("cards", "10001 cards; a deck holds at most 10000, so split it")}},
        {"10000 cards are allowed",
         [] {
             // Exactly at the limit. The ids are numbered because a repeated id would be an error
             // of its own.
             Deck d = deck(3, "en", {});
             for (int i = 0; i < 10000; ++i) {
                 d.cards.push_back(
                     card(fmt::format("c{}", i), Kind::basic, "q", fmt::format("answer {}", i)));
             }
             return d;
         },
         {}},
        {"format-2 deck with language settings and a script answer language",
         [] {
             // Answer languages, purpose and custom definitions together give one error at
             // "format", not one each. The zh-Hant tag then gets its own error at the list that
             // holds it. The custom language is defined, so no undefined_a error follows.
             Deck d = deck(2, "en", {card("a", Kind::basic, "question", "answer")});
             d.answer_languages = std::vector{tag("en"), tag("zh-Hant")};
             d.purpose = model::DeckPurpose::general;
             d.custom_languages.emplace(tag(custom_a), lang::Definition{txt("Elvish")});
             return d;
         },
         {error("format", format3_settings), error("answer_languages", format3_tag)}},
        {"answer languages repeated and undefined, in list order",
         [] {
             // The rule on the list as a whole is reported before the rule on single tags,
             // although the undefined tag stands ahead of the second "en" in the list.
             Deck d = deck(3, "en", {card("a", Kind::basic, "question", "answer")});
             d.answer_languages = std::vector{tag("en"), tag(custom_a), tag("en")};
             return d;
         },
         {error("answer_languages", "choose between one and sixteen distinct answer languages"),
          error("answer_languages", undefined_a)}},
        {"an empty answer-language list",
         [] {
             // A list that is set but empty is an error, while the other cases show that leaving
             // it unset is fine.
             Deck d = deck(3, "en", {card("a", Kind::basic, "question", "answer")});
             d.answer_languages = std::vector<lang::Lang>{};
             return d;
         },
         {error("answer_languages", "choose between one and sixteen distinct answer languages")}},
        {"a standard tag among the custom definitions",
         [] {
             // A standard tag cannot be given a definition, even one the deck already uses as its
             // own language.
             Deck d = deck(3, "en", {card("a", Kind::basic, "question", "answer")});
             d.custom_languages.emplace(tag("en"), lang::Definition{txt("English")});
             return d;
         },
         {error(
             "custom_languages",
             "custom language definitions must use distinct custom IDs, with at most seventeen definitions")}},
        {"custom names alike after lower-casing",
         [] {
             // The two ids differ and the names differ only in the first capital, so this case
             // depends on names being lower-cased before they are compared.
             Deck d = deck(3, "en", {card("a", Kind::basic, "question", "answer")});
             d.custom_languages.emplace(tag(custom_a), lang::Definition{txt("Kobold")});
             d.custom_languages.emplace(tag("x-fw-00000000-00000000-00000000-00000000"),
                                        lang::Definition{txt("kobold")});
             return d;
         },
         {error("custom_languages", "choose different names for custom languages in the same deck")}},
        {"format-1 deck in a script language",
         [] { return deck(1, "zh-Hant", {card("a", Kind::word, "中文", "Chinese")}); },
         {error("language", format3_tag)}},
        {"format-2 deck in an undefined custom language, and no cards",
         [] { return deck(2, custom_a, {}); },
         {error("language", format3_tag), error("language", undefined_a),
          hint("cards", "the deck has no cards yet")}},
        {"an empty deck", [] { return deck(3, "en", {}); }, {hint("cards", "the deck has no cards yet")}},
        {"an empty deck with 17 answer languages",
         [] {
             // The tags run from aa to aq, which makes 17. The deck language "en" is not among
             // them, and the expected total is still 17, so the deck language itself is not
             // counted. The empty-deck hint comes between the two errors, which shows that
             // findings are not sorted by severity.
             Deck d = deck(3, "en", {});
             d.answer_languages.emplace();
             for (const auto& t : two_letter_tags(17)) d.answer_languages->push_back(tag(t));
             return d;
         },
         {error("answer_languages", "choose between one and sixteen distinct answer languages"),
          hint("cards", "the deck has no cards yet"),
          error("cards", "the cards use 17 languages; a deck holds at most 16")}},
        {"an id used three times is reported from the second card on",
         [] {
             // The first card keeps the id and is not reported. Each later card gets one error at
             // its own index.
             return deck(3, "en",
                         {card("a", Kind::basic, "one", "1"), card("a", Kind::basic, "two", "2"),
                          card("a", Kind::basic, "three", "3")});
         },
         {error("cards[1].id", "\"a\" is used by an earlier card; ids must be unique in a deck"),
          error("cards[2].id", "\"a\" is used by an earlier card; ids must be unique in a deck")}},
        {"16 languages over meanings and answer languages are allowed",
         [] {
             // The meaning brings 15 languages, aa to ao. Of the two answer languages "aa" is
             // already among them and only "en" is new, so the union is exactly 16. Counting the
             // lists separately would give 17 and fail.
             Deck d = deck(3, "en", {card("a", Kind::basic, "question", "answer")});
             d.cards[0].meaning = meaning_in(two_letter_tags(15));
             d.answer_languages = std::vector{tag("aa"), tag("en")};
             return d;
         },
         {}},
        {"17 languages stop the check before the card rules",
         [] {
             // The first card's meaning has 16 languages, aa to ap, and the second card's English
             // meaning makes 17. A basic card in format 1 and a lemma equal to the text would both
             // be reported by the card rules, so their absence shows that the check stopped. The
             // repeated id is still listed because ids are examined before languages are counted.
             Deck d = deck(1, "en",
                           {card("a", Kind::word, "question", "answer"), card("a", Kind::basic, "q", "a")});
             d.cards[0].meaning = meaning_in(two_letter_tags(16));
             d.cards[0].lemma = txt("question");  // would be a hint
             return d;
         },
         {error("cards[1].id", "\"a\" is used by an earlier card; ids must be unique in a deck"),
          error("cards", "the cards use 17 languages; a deck holds at most 16")}},
    });
}

// These cases cover what a basic card may hold and how many entries each list may have, both at
// the limit and just past it.
TEST(ValidateDeck, BasicCardsAndListLimits) {
    expect_findings({
        {"basic card in format 1 with a lemma and an example; note and tags are fine",
         [] {
             // The lemma and the example are refused because they belong to language cards. The
             // note and the tag are allowed on a basic card and add nothing to the list.
             Card c = card("a", Kind::basic, "question", "answer");
             c.lemma = txt("lemma");
             c.examples.push_back(example("an example"));
             c.note = loc({{"en", "a note"}});
             c.tags.push_back(txt("tag"));
             return deck(1, "en", {c});
         },
         {error("cards[0].kind", "basic cards need deck format 2"), error("cards[0].lemma", language_detail),
          error("cards[0].examples", language_detail)}},
        {"every language detail of a basic card, in field order",
         [] {
             // Sets all eleven language details in the order in which they must be reported.
             // Format 2 is enough for basic cards, so no error at the kind comes before them.
             Card c = card("a", Kind::basic, "question", "answer");
             c.pos = model::Pos::noun;
             c.lemma = txt("lemma");
             c.romanization = txt("romanization");
             c.hanja = txt("漢字");
             c.register_ = model::Register::polite;
             c.pattern = loc({{"en", "pattern"}});
             c.literal = loc({{"en", "literal"}});
             c.words.push_back(word("question"));
             c.forms.push_back(Form{txt("form"), loc({{"en", "label"}})});
             c.examples.push_back(example("an example"));
             c.compare.push_back(Compare{txt("other"), loc({{"en", "other"}}), {}});
             return deck(2, "en", {c});
         },
         {error("cards[0].pos", language_detail), error("cards[0].lemma", language_detail),
          error("cards[0].romanization", language_detail), error("cards[0].hanja", language_detail),
          error("cards[0].register", language_detail), error("cards[0].pattern", language_detail),
          error("cards[0].literal", language_detail), error("cards[0].words", language_detail),
          error("cards[0].forms", language_detail), error("cards[0].examples", language_detail),
          error("cards[0].compare", language_detail)}},
        {"every list over its limit, and the later rules still run",
         [] {
             // The text repeats "w" 41 times so that each of the 41 listed words has its own
             // occurrence; otherwise there would be sentence warnings as well. Thirteen forms and
             // nine examples each break the limit and also earn the hint for more than three. The
             // lemma copies the text so that the last hint proves that the later rules ran after
             // the errors.
             Card c = card("a", Kind::word, repeat("w ", 41), "run");
             c.lemma = c.text;
             for (int i = 0; i < 41; ++i) c.words.push_back(word("w"));
             for (int i = 0; i < 13; ++i)
                 c.forms.push_back(Form{txt(fmt::format("f{}", i)), loc({{"en", "label"}})});
             for (int i = 0; i < 9; ++i) c.examples.push_back(example(fmt::format("e{}", i)));
             for (int i = 0; i < 7; ++i)
                 c.compare.push_back(Compare{txt(fmt::format("c{}", i)), loc({{"en", "x"}}), {}});
             for (int i = 0; i < 17; ++i) c.tags.push_back(txt(fmt::format("t{}", i)));
             return deck(3, "en", {c});
         },
         {error("cards[0].words", "41 entries; at most 40 fit on a card"),
          error("cards[0].forms", "13 entries; at most 12 fit on a card"),
          error("cards[0].examples", "9 entries; at most 8 fit on a card"),
          error("cards[0].compare", "7 entries; at most 6 fit on a card"),
          error("cards[0].tags", "17 entries; at most 16 fit on a card"),
          hint(
              "cards[0].forms",
              "more than three forms read as a table; keep the most useful, and show an irregular form in an example"),
          hint("cards[0].examples", "more than three examples; keep the best one or two"),
          hint("cards[0].lemma", repeats_text)}},
        {"lists at their limits",
         [] {
             // The largest sizes that pass: 40 words with 8 parts each, and 16 tags. The tags are
             // all the same, so this case also shows that repeated tags raise no finding.
             Card c = card("a", Kind::phrase, repeat("w ", 40), "run");
             for (int i = 0; i < 40; ++i) c.words.push_back(word("w", 8));
             c.tags.assign(16, txt("tag"));
             return deck(3, "en", {c});
         },
         {}},
        {"words with more than 8 parts, card words before example words",
         [] {
             // The word with 8 parts passes, and those with 9 and 10 fail with their actual counts
             // in the message. The card's own words come first, then those inside its examples.
             Card c = card("a", Kind::phrase, "abc def", "phrase");
             c.words = {word("abc", 8), word("def", 9)};
             c.examples.push_back(example("ghi", {word("ghi", 10)}));
             return deck(3, "en", {c});
         },
         {error("cards[0].words[1].parts", "9 parts; at most 8"),
          error("cards[0].examples[0].words[0].parts", "10 parts; at most 8")}},
    });
}

// Listed words are searched for from left to right, each one starting after the last word that was
// found. A word that is not found draws a warning and does not end the search.
TEST(ValidateDeck, WordsInTheirSentence) {
    expect_findings({
        {"words out of order in the card and in an example",
         [] {
             // "싶어요" is found near the end of the text, so nothing is left after it in which to
             // find "먹고". The example repeats the fault, to show that its words are held to the
             // same rule and reported at their own path.
             Card c = card("a", Kind::phrase, "먹고 싶어요", "I want to eat");
             c.words = {word("싶어요"), word("먹고")};
             c.examples.push_back(example("저는 학생이에요", {word("학생이에요"), word("저는")}));
             return deck(3, "ko", {c});
         },
         {warning("cards[0].words[1].text", not_in_sentence("먹고", "먹고 싶어요"),
                  ProblemCode::word_not_in_sentence),
          warning("cards[0].examples[0].words[1].text", not_in_sentence("저는", "저는 학생이에요"),
                  ProblemCode::word_not_in_sentence)}},
        {"a missing word leaves the search where it was; the match is case-sensitive",
         [] {
             // "there" is missing, yet "am" is still found after "I", so a miss does not move the
             // search position. "Here" fails only by its capital, since the text has "here".
             Card c = card("a", Kind::phrase, "I am here", "phrase");
             c.words = {word("I"), word("there"), word("am"), word("Here")};
             return deck(3, "en", {c});
         },
         {warning("cards[0].words[1].text", not_in_sentence("there", "I am here"),
                  ProblemCode::word_not_in_sentence),
          warning("cards[0].words[3].text", not_in_sentence("Here", "I am here"),
                  ProblemCode::word_not_in_sentence)}},
        {"a repeated word needs a second occurrence",
         [] {
             // The first "no" uses up the only occurrence. The second is searched for in " way"
             // and fails, and "way" is then found from the same position.
             Card c = card("a", Kind::phrase, "no way", "phrase");
             c.words = {word("no"), word("no"), word("way")};
             return deck(3, "en", {c});
         },
         {warning("cards[0].words[1].text", not_in_sentence("no", "no way"),
                  ProblemCode::word_not_in_sentence)}},
    });
}

// Every language tag inside a card is held to the same two rules as the deck's own tags: some tags
// need format 3, and a custom id needs a definition.
TEST(ValidateDeck, LanguageTagsInsideCards) {
    expect_findings({
        {"an undefined custom id in a format-2 meaning gives both tag errors",
         [] {
             // One tag breaks both rules, and both errors are expected at the same path, the
             // format error first. The "unused" meaning is replaced on the next line.
             Card c = card("a", Kind::word, "word", "unused");
             c.meaning = loc({{custom_a, "meaning"}});
             return deck(2, "en", {c});
         },
         {error("cards[0].meaning", format3_tag), error("cards[0].meaning", undefined_a)}},
        {"tags deep inside a card are reported at the field, per entry",
         [] {
             Card c = card("a", Kind::phrase, "ab", "phrase");
             c.note = loc({{"en", "note"}, {"es-419", "nota"}});
             // "a" is found inside "ab" without a warning, so the sentence search accepts a part
             // of a written word.
             c.words.push_back(word("a"));
             // Both tags in this one gloss need format 3, so the same error is expected twice at
             // the same path: findings are made per entry and are not merged.
             c.words[0].parts.push_back({txt("-a"), loc({{"zh-Hant", "x"}, {"sr-Latn-RS", "y"}})});
             c.examples.push_back(example("b", {word("b")}));
             c.examples[0].words[0].note = loc({{"zh-Hant", "x"}});
             // The entries in `compare` are visited after the examples, so this note gives the
             // last finding. Its English meaning gives none.
             c.compare.push_back(Compare{txt("c"), loc({{"en", "c"}}), loc({{"zh-Hant", "x"}})});
             return deck(2, "en", {c});
         },
         {error("cards[0].note", format3_tag), error("cards[0].words[0].parts[0].gloss", format3_tag),
          error("cards[0].words[0].parts[0].gloss", format3_tag),
          error("cards[0].examples[0].words[0].note", format3_tag),
          error("cards[0].compare[0].note", format3_tag)}},
        {"a defined custom id in format 3 is fine",
         [] {
             // The same meaning as in the first case; format 3 together with a definition removes
             // both errors.
             Card c = card("a", Kind::word, "word", "unused");
             c.meaning = loc({{custom_a, "meaning"}});
             Deck d = deck(3, "en", {c});
             d.custom_languages.emplace(tag(custom_a), lang::Definition{txt("Elvish")});
             return d;
         },
         {}},
    });
}

// The Hangul checks apply to the card text, the romanization and the example sentences of a Korean
// deck.
TEST(ValidateDeck, KoreanChecks) {
    expect_findings({
        {"Korean deck: Latin text, Hangul romanization and a Latin example",
         [] {
             // Each card tests one point. The Latin text of the word card is reported, but the
             // same text on the basic card is not. The third card's romanization is in Hangul. Of
             // the two examples on the last card only the Latin one is reported. The third meaning
             // is "apple tree" and not "apple", because two word cards with the same meaning would
             // add a finding about reverse questions.
             Card apple = card("apple", Kind::word, "apple", "apple");
             Card basic = card("basic", Kind::basic, "apple", "fruit");
             Card sagwa = card("sagwa", Kind::word, "사과", "apple tree");
             sagwa.romanization = txt("사과");
             Card ending = card("ayo", Kind::grammar, "-아요", "polite ending");
             ending.examples = {example("I eat"), example("먹어요")};
             return deck(3, "ko", {apple, basic, sagwa, ending});
         },
         {warning("cards[0].text", "has no Hangul; `text` is the Korean side of the card",
                  ProblemCode::text_without_hangul),
          warning("cards[2].romanization", "contains Hangul; write it in Latin letters, e.g. \"saenggak\"",
                  ProblemCode::romanization_hangul),
          warning("cards[3].examples[0].text", "has no Hangul; `text` is the Korean sentence",
                  ProblemCode::example_without_hangul)}},
        {"only the language ko itself gets the Hangul checks",
         [] {
             // Both the Latin text and the Hangul romanization would be reported under "ko".
             // Neither is under "ko-KR", so the deck language is compared as a whole tag and not
             // by its first part.
             Card apple = card("apple", Kind::word, "apple", "apple");
             apple.romanization = txt("사과");
             return deck(3, "ko-KR", {apple});
         },
         {}},
        {"jamo and compatibility jamo count as Hangul",
         [] {
             // U+1100 is a single conjoining jamo and U+3131 a compatibility jamo. Neither is a
             // full syllable, yet both are enough to count as Hangul text.
             return deck(
                 3, "ko",
                 {card("a", Kind::word, "\u1100", "jamo"), card("b", Kind::word, "\u3131", "compat")});
         },
         {}},
    });
}

// Hints point to cards that are valid but hard to learn from. The cases sit on both sides of each
// threshold.
TEST(ValidateDeck, Hints) {
    const std::string long_word =
        "long for a word; keep the meaning to a few words and put explanations in `note`";
    const std::string senses =
        "lists more senses than can be recalled as one answer; keep the core one or two, or make a card for each sense";
    expect_findings({
        {"word meanings: senses and length",
         [] {
             // Three senses are still accepted and four are not, so these two cards fix the limit.
             Card three = card("a", Kind::word, "one", "a, b, c");
             Card four = card("b", Kind::word, "two", "a, b, c, d");
             // This entry also has 21 comma-separated senses, but only the length hint is
             // expected, so a meaning entry gets one of the two hints and length takes precedence.
             Card long_entry = card("c", Kind::word, "three", repeat("x, ", 20) + "y");  // 61 characters
             Card mixed = card("d", Kind::word, "four", "thought, idea; notion / concept");
             // The English entry has four senses divided by a comma, a semicolon and a slash, so
             // all three separators count. The German entry is too long at 61 characters. Each
             // entry is judged separately and reported under its own language.
             mixed.meaning = loc({{"en", "thought, idea; notion / concept"}, {"de", repeat("ü", 61)}});
             // Blank pieces are not senses. This splits into "a", "b" and "c" plus empty or
             // white-space pieces, the last being an ideographic space, so the count stays at
             // three and no hint follows.
             Card empty_pieces = card("e", Kind::word, "five", "a,, b ,;/ c / \u3000");
             // Four senses on a phrase card raise nothing, so the sense rule does not cover
             // phrases. The word added below avoids the hint about a phrase without words.
             Card phrase = card("f", Kind::phrase, "six", "a, b, c, d");
             phrase.words.push_back(word("six"));
             // Sixty characters pass although they take 180 bytes in UTF-8, so the length is
             // counted in characters.
             Card sixty = card("g", Kind::word, "seven", repeat("가", 60));
             return deck(3, "en", {three, four, long_entry, mixed, empty_pieces, phrase, sixty});
         },
         {hint("cards[1].meaning.en", senses), hint("cards[2].meaning.en", long_word),
          hint("cards[3].meaning.en", senses), hint("cards[3].meaning.de", long_word)}},
        {"forms, note and examples",
         [] {
             Card c = card("a", Kind::word, "word", "word");
             for (int i = 0; i < 4; ++i)
                 c.forms.push_back(Form{txt(fmt::format("f{}", i)), loc({{"en", "label"}})});
             // The limit is 280 characters for each language: the German entry is exactly at it
             // and passes, while the other two are one over. The Korean letters would be far past
             // it if bytes were counted.
             c.note = loc({{"en", repeat("a", 281)}, {"de", repeat("가", 280)}, {"fr", repeat("é", 281)}});
             for (int i = 0; i < 4; ++i) c.examples.push_back(example(fmt::format("e{}", i)));
             return deck(3, "en", {c});
         },
         {hint(
              "cards[0].forms",
              "more than three forms read as a table; keep the most useful, and show an irregular form in an example"),
          hint("cards[0].note.en", "long; one or two short sentences read best"),
          hint("cards[0].note.fr", "long; one or two short sentences read best"),
          hint("cards[0].examples", "more than three examples; keep the best one or two")}},
        {"three forms and three examples are fine",
         [] {
             // A grammar card is used here, so its three examples also satisfy the rule that such
             // a card needs at least one.
             Card c = card("a", Kind::grammar, "word", "word");
             for (int i = 0; i < 3; ++i)
                 c.forms.push_back(Form{txt(fmt::format("f{}", i)), loc({{"en", "label"}})});
             for (int i = 0; i < 3; ++i) c.examples.push_back(example(fmt::format("e{}", i)));
             return deck(3, "en", {c});
         },
         {}},
        {"a grammar card without examples and a phrase card without words",
         [] {
             return deck(3, "en",
                         {card("a", Kind::grammar, "-ing", "ongoing"),
                          card("b", Kind::phrase, "thank you", "thanks")});
         },
         {hint("cards[0].examples", "a grammar card needs an example to be learnable"),
          hint("cards[1].words", "add the phrase's words so each one can be looked up")}},
        {"lemmas that repeat the text, byte for byte",
         [] {
             // Only exact copies are reported. The card's lemma, "Go" for "Go" and "home" for
             // "home" match; "Home" for "home" differs by a capital, and "go" for "went" is a real
             // lemma. Words on the card and words in examples follow the same rule.
             Card c = card("a", Kind::phrase, "Go home", "phrase");
             c.lemma = txt("Go home");
             c.words = {word("Go"), word("home")};
             c.words[0].lemma = txt("Go");
             c.words[1].lemma = txt("Home");
             c.examples.push_back(example("went home", {word("went"), word("home")}));
             c.examples[0].words[0].lemma = txt("go");
             c.examples[0].words[1].lemma = txt("home");
             return deck(3, "en", {c});
         },
         {hint("cards[0].lemma", repeats_text), hint("cards[0].words[0].lemma", repeats_text),
          hint("cards[0].examples[0].words[1].lemma", repeats_text)}},
    });
}

// Two cards with the same meaning cannot be told apart when the meaning is the question. The
// finding is a warning if both cards are studied in reverse, and otherwise a hint.
TEST(ValidateDeck, RepeatedReverseQuestions) {
    // Returns a deck builder for two word cards whose meanings differ only by a capital. An empty
    // optional leaves the card to follow the deck's setting, and a set one overrides it. The inner
    // lambda copies the arguments because it runs after `pair` has returned.
    const auto pair = [](bool deck_reverse, std::optional<bool> first, std::optional<bool> second) {
        return [=] {
            Card sagwa = card("sagwa", Kind::word, "사과", "Apple");
            Card neunggeum = card("neunggeum", Kind::word, "능금", "apple");
            sagwa.reverse = first;
            neunggeum.reverse = second;
            Deck d = deck(3, "ko", {sagwa, neunggeum});
            d.reverse = deck_reverse;
            return d;
        };
    };
    // Quotes "apple" as the second card writes it, not the first card's "Apple", and names card 0
    // with its text.
    const std::string apple_again = same_reverse_question("apple", 0, "사과");
    expect_findings({
        {"not studied in reverse: a hint",
         pair(false, {}, {}),
         {hint("cards[1].meaning.en", apple_again, ProblemCode::reverse_duplicate)}},
        {"deck studied in reverse: a warning",
         pair(true, {}, {}),
         {warning("cards[1].meaning.en", apple_again, ProblemCode::reverse_duplicate)}},
        {"one card opts out: a hint",
         pair(true, {}, false),
         {hint("cards[1].meaning.en", apple_again, ProblemCode::reverse_duplicate)}},
        {"both cards opt in: a warning",
         pair(false, true, true),
         {warning("cards[1].meaning.en", apple_again, ProblemCode::reverse_duplicate)}},
        {"different register, part of speech or kind: nothing",
         [] {
             // All four cards share the text and the meaning. The phrases differ from each other
             // in register, the word cards differ in part of speech, and a phrase differs from a
             // word card in kind, so no two ask the same question.
             Card a = card("a", Kind::phrase, "사과", "sorry");
             a.register_ = model::Register::polite;
             a.words.push_back(word("사과"));
             Card b = a;
             b.id = id("b");
             b.register_ = model::Register::formal;
             Card c = card("c", Kind::word, "사과", "sorry");
             Card d = c;
             d.id = id("d");
             d.pos = model::Pos::noun;
             return deck(3, "ko", {a, b, c, d});
         },
         {}},
        {"a pair is reported once; a third card is reported against the owner",
         [] {
             Card first = card("a", Kind::word, "사과", "placeholder");
             first.meaning = loc({{"en", "Apple"}, {"de", "Apfel"}});
             Card second = card("b", Kind::word, "능금", "placeholder");
             // The second card shares both its German and its English meaning with the first, but
             // only the German one, which it lists first, is reported. One finding per pair is
             // enough.
             second.meaning = loc({{"fr", "pomme"}, {"de", "APFEL"}, {"en", "apple"}});
             Card third = card("c", Kind::word, "평과", "placeholder");
             // The third card matches both earlier cards, and the finding names card 0, which had
             // the meaning first, not card 1.
             third.meaning = loc({{"en", "APPLE"}});
             return deck(3, "ko", {first, second, third});
         },
         {hint("cards[1].meaning.de", same_reverse_question("APFEL", 0, "사과"),
               ProblemCode::reverse_duplicate),
          hint("cards[2].meaning.en", same_reverse_question("APPLE", 0, "사과"),
               ProblemCode::reverse_duplicate)}},
        {"capitals beyond ASCII are lower-cased too",
         [] {
             Card first = card("a", Kind::word, "사과", "placeholder");
             // "Ä" is outside ASCII, so these two meanings compare equal only if lower-casing
             // covers Unicode letters.
             first.meaning = loc({{"de", "ÄPFEL"}});
             Card second = card("b", Kind::word, "능금", "placeholder");
             second.meaning = loc({{"de", "äpfel"}});
             return deck(3, "ko", {first, second});
         },
         {hint("cards[1].meaning.de", same_reverse_question("äpfel", 0, "사과"),
               ProblemCode::reverse_duplicate)}},
        {"the same text in another language: nothing",
         [] {
             Card first = card("a", Kind::word, "사과", "placeholder");
             // The texts are equal, but one is an English meaning and the other a French one.
             // Meanings are compared only within the same language.
             first.meaning = loc({{"en", "pomme"}});
             Card second = card("b", Kind::word, "능금", "placeholder");
             second.meaning = loc({{"fr", "pomme"}});
             return deck(3, "ko", {first, second});
         },
         {}},
    });
}

// A single card breaks many rules at once, to fix the order in which validate_deck produces its
// findings. Errors, warnings and hints come mixed, because the order follows the rules and not the
// severity.
TEST(ValidateDeck, AllRulesOfOneCardInProductionOrder) {
    Card c = card("a", Kind::word, "run", repeat("m", 61));
    c.lemma = txt("run");
    c.romanization = txt("달리다");
    c.note = loc({{"en", repeat("n", 281)}});
    c.words.push_back(word("ran"));
    // Thirteen forms cause two findings far apart in the list: the error for the limit near the
    // start, and the hint about a table among the later ones.
    for (int i = 0; i < 13; ++i)
        c.forms.push_back(Form{txt(fmt::format("달려{}", i)), loc({{"en", "form"}})});
    // Only the second sentence lacks Hangul, so the warning has index 1. Four examples are also
    // one more than the hint allows.
    c.examples = {example("달려요"), example("I run"), example("뛰어요"), example("걸어요")};
    Deck d = deck(2, "ko", {c});
    // The deck holds its own copy of the card, so the change has to be made there. The English
    // meaning is one character too long, and "es-419" needs format 3 in this format-2 deck.
    d.cards[0].meaning = loc({{"en", repeat("m", 61)}, {"es-419", "correr"}});

    const std::vector<Problem> expected = {
        error("cards[0].forms", "13 entries; at most 12 fit on a card"),
        warning("cards[0].words[0].text", not_in_sentence("ran", "run"), ProblemCode::word_not_in_sentence),
        error("cards[0].meaning", format3_tag),
        warning("cards[0].text", "has no Hangul; `text` is the Korean side of the card",
                ProblemCode::text_without_hangul),
        warning("cards[0].romanization", "contains Hangul; write it in Latin letters, e.g. \"saenggak\"",
                ProblemCode::romanization_hangul),
        warning("cards[0].examples[1].text", "has no Hangul; `text` is the Korean sentence",
                ProblemCode::example_without_hangul),
        hint("cards[0].meaning.en",
             "long for a word; keep the meaning to a few words and put explanations in `note`"),
        hint(
            "cards[0].forms",
            "more than three forms read as a table; keep the most useful, and show an irregular form in an example"),
        hint("cards[0].note.en", "long; one or two short sentences read best"),
        hint("cards[0].examples", "more than three examples; keep the best one or two"),
        hint("cards[0].lemma", repeats_text),
    };
    EXPECT_EQ(validate_deck(d), expected);
}

// The numbered paths make every finding distinct, so a test can see whether the order within a
// group was kept.
std::vector<Problem> mixed_findings(std::size_t errors, std::size_t warnings, std::size_t hints) {
    // Interleaved so that the sort has work to do; every fifth warning is a missing translation.
    std::vector<Problem> out;
    for (std::size_t i = 0; out.size() < errors + warnings + hints; ++i) {
        // Each round adds the least severe finding first, the reverse of the order expected from
        // sorting. Once a count is used up, later rounds skip that kind until the total is
        // reached.
        if (i < hints) out.push_back(hint(fmt::format("h{}", i), "hint"));
        if (i < warnings) {
            out.push_back(
                warning(fmt::format("w{}", i), "warning",
                        i % 5 == 0 ? ProblemCode::missing_translation : ProblemCode::word_not_in_sentence));
        }
        if (i < errors) out.push_back(error(fmt::format("e{}", i), "error"));
    }
    return out;
}

// With exactly 200 findings nothing is cut and no summary is added. The interleaved input also
// comes back in its original order, so sorting happens only when the list is over the limit.
TEST(CapProblems, KeepsUpTo200Unchanged) {
    const auto findings = mixed_findings(20, 80, 100);
    ASSERT_EQ(findings.size(), 200u);
    EXPECT_EQ(cap_problems(findings), findings);
}

// Of 250 findings, 200 are kept and one summary follows, which makes 201. The kept ones are 50
// errors, 80 ordinary warnings, 20 warnings about a missing translation and the first 50 hints;
// the other 50 hints are dropped.
TEST(CapProblems, SortsCutsAndSummarises) {
    const auto findings = mixed_findings(50, 100, 100);
    const auto capped = cap_problems(findings);
    ASSERT_EQ(capped.size(), 201u);

    std::vector<Problem> expected;
    for (const auto& p : findings) {
        if (p.severity == Severity::error) expected.push_back(p);
    }
    // Warnings about a missing translation come after all other warnings, so they are cut sooner.
    // Within each group the original order is kept.
    for (const bool missing : {false, true}) {
        for (const auto& p : findings) {
            if (p.severity == Severity::warning && (p.code == ProblemCode::missing_translation) == missing) {
                expected.push_back(p);
            }
        }
    }
    for (const auto& p : findings) {
        // The size test stops the list at 200, so only the earliest hints remain, as in the capped
        // result.
        if (p.severity == Severity::hint && expected.size() < 200) expected.push_back(p);
    }
    Problem summary = hint("", "and 50 more like these", ProblemCode::truncated);
    summary.omitted = 50;
    expected.push_back(summary);
    EXPECT_EQ(capped, expected);
}

// Three errors and 197 warnings fill the 200 places, and 103 of the 300 warnings are dropped. The
// first dropped finding is a warning, so the summary is one too, whereas in the test above it was
// a hint.
TEST(CapProblems, SummaryTakesTheSeverityOfTheFirstDroppedFinding) {
    const auto capped = cap_problems(mixed_findings(3, 300, 0));
    // ASSERT ends the test here if the size is wrong, because the checks below index up to 200.
    ASSERT_EQ(capped.size(), 201u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(capped[i].severity, Severity::error);
    EXPECT_EQ(capped[200].severity, Severity::warning);
    EXPECT_EQ(capped[200].message, "and 103 more like these");
    EXPECT_EQ(capped[200].omitted, 103u);
    EXPECT_EQ(capped[200].path, "");
}

// The keys come in a fixed order, and `code` and `omitted` are left out when unset. An empty path
// is still written, as the summary shows. The first message contains quotes and a real tab
// character, which have to appear as escapes in the output.
TEST(ProblemJson, WritesSetFieldsInOrder) {
    Problem summary = hint("", "and 50 more like these", ProblemCode::truncated);
    summary.omitted = 50;
    const std::vector<Problem> problems = {
        error("cards[0].id", "\"A\" is not\tvalid"),
        warning("cards[1].text", "has no Hangul; `text` is the Korean side of the card",
                ProblemCode::text_without_hangul),
        summary,
    };
    std::string out;
    // The writer is built on `out`, which receives the JSON text and is compared once the problems
    // are written.
    json::Writer writer(out);
    write_problems(writer, problems);
    EXPECT_EQ(
        out,
        R"([{"severity":"error","path":"cards[0].id","message":"\"A\" is not\tvalid"},)"
        R"({"severity":"warning","path":"cards[1].text","message":"has no Hangul; `text` is the Korean side of )"
        R"(the card","code":"text_without_hangul"},)"
        R"({"severity":"hint","path":"","message":"and 50 more like these","code":"truncated","omitted":50}])");
}

// The list must follow the order of the card's fields and skip optional values that are not set,
// such as the note of the first word. Within a word the gloss comes first, then the note, then the
// glosses of its parts.
TEST(CardLocalizedFields, ListsEveryLocalizedValueInOrder) {
    Card c = card("a", Kind::phrase, "text", "meaning");
    c.literal = loc({{"en", "literal"}});
    c.note = loc({{"en", "note"}});
    c.words = {word("w0", 2), word("w1")};
    c.words[1].note = loc({{"en", "note"}});
    c.forms = {Form{txt("f"), loc({{"en", "label"}})}};
    c.examples = {example("e0"), example("e1", {word("x", 1)})};
    c.examples[1].words[0].note = loc({{"en", "note"}});
    c.compare = {Compare{txt("c0"), loc({{"en", "m"}}), loc({{"en", "n"}})},
                 Compare{txt("c1"), loc({{"en", "m"}}), {}}};

    // Addresses are compared, not contents, so the function has to point into the card itself and
    // not at copies. The card must not change after this point, since growing one of its vectors
    // could move the elements.
    std::vector<std::pair<std::string, const lang::Localized*>> listed;
    for (const auto& field : card_localized_fields(c)) listed.emplace_back(field.path, field.value);
    const std::vector<std::pair<std::string, const lang::Localized*>> expected = {
        {"meaning", &c.meaning},
        {"literal", &*c.literal},
        {"note", &*c.note},
        {"words[0].gloss", &c.words[0].gloss},
        {"words[0].parts[0].gloss", &c.words[0].parts[0].gloss},
        {"words[0].parts[1].gloss", &c.words[0].parts[1].gloss},
        {"words[1].gloss", &c.words[1].gloss},
        {"words[1].note", &*c.words[1].note},
        {"forms[0].label", &c.forms[0].label},
        {"examples[0].meaning", &c.examples[0].meaning},
        {"examples[1].meaning", &c.examples[1].meaning},
        {"examples[1].words[0].gloss", &c.examples[1].words[0].gloss},
        {"examples[1].words[0].note", &*c.examples[1].words[0].note},
        {"examples[1].words[0].parts[0].gloss", &c.examples[1].words[0].parts[0].gloss},
        {"compare[0].meaning", &c.compare[0].meaning},
        {"compare[0].note", &*c.compare[0].note},
        {"compare[1].meaning", &c.compare[1].meaning},
    };
    EXPECT_EQ(listed, expected);
}

// The expected values mark the ends of the three ranges: U+1100 to U+11FF, U+3130 to U+318F, and
// the syllables from "가" (U+AC00) to U+D7A3. U+3190 and U+ABFF lie just outside. U+A960 and U+D7B0
// belong to the extended jamo blocks, which do not count here. One Hangul character in mixed text
// is enough.
TEST(ContainsHangul, KnowsTheThreeBlocks) {
    const struct {
        std::string text;
        bool hangul;
    } cases[] = {
        {"가", true},      {"\uD7A3", true},     {"\u1100", true},  {"\u11FF", true},  {"\u3130", true},
        {"\u318F", true},  {"apple 사과", true}, {"", false},       {"apple", false},  {"漢字", false},
        {"\uD7B0", false}, {"\uA960", false},    {"\u3190", false}, {"\uABFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(contains_hangul(c.text), c.hangul);
    }
}

}  // namespace
}  // namespace fernwick_core::check
