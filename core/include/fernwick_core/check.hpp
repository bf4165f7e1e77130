// The deck check: everything wrong with or worth improving in one deck, as findings
// (errors, warnings and hints) located by a JSON path inside the deck file, and the cap that
// keeps a long list of findings readable. LoadedDeck pairs a deck with its findings.
//
// Paths start at a top-level deck field, add ".key" and "[index]": cards[3].examples[0].text,
// and ".<tag>" for one entry of a Localized value: cards[3].meaning.en.
//
// Every function is pure and never fails; decks may be checked on several threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick_core::json {
class Writer;
}

namespace fernwick_core::check {

// Declaration order is the sorting order: errors first.
enum class Severity : std::uint8_t { error, warning, hint };
inline constexpr std::array<std::string_view, 3> severity_names{"error", "warning", "hint"};

enum class ProblemCode : std::uint8_t {
    missing_translation,
    word_not_in_sentence,
    reverse_duplicate,
    text_without_hangul,
    romanization_hangul,
    example_without_hangul,
    truncated,
};
inline constexpr std::array<std::string_view, 7> problem_code_names{
    "missing_translation", "word_not_in_sentence",   "reverse_duplicate", "text_without_hangul",
    "romanization_hangul", "example_without_hangul", "truncated"};

constexpr std::string_view severity_name(Severity s) {
    return severity_names[static_cast<std::size_t>(s)];
}
constexpr std::string_view problem_code_name(ProblemCode c) {
    return problem_code_names[static_cast<std::size_t>(c)];
}

// One finding.
struct Problem {
    Severity severity = Severity::error;
    std::string path;  // empty only for the summary finding of cap_problems
    std::string message;
    std::optional<ProblemCode> code;
    std::optional<std::uint32_t> omitted;  // only on the summary finding: how many it stands for

    // A finding with no code and no omitted count.
    static Problem make(Severity severity, std::string path, std::string message);
    bool operator==(const Problem&) const = default;
};

// The JSON form of a finding: an object with "severity", "path" and "message", then "code"
// and "omitted" only when set, in this order.
void write_problem(json::Writer& writer, const Problem& problem);
// A list of findings as a JSON array of those objects.
void write_problems(json::Writer& writer, std::span<const Problem> problems);

// A deck file that loaded: the deck and its findings (warnings and hints only, at most 200
// plus one summary finding).
struct LoadedDeck {
    model::Deck deck;
    std::vector<Problem> findings;
    bool operator==(const LoadedDeck&) const = default;
};

// How many findings cap_problems keeps before it adds the summary finding.
inline constexpr std::size_t max_findings = 200;
// Limits of the lists of one card, of one word's parts, and the thresholds of the hints.
inline constexpr std::size_t max_words = 40;
inline constexpr std::size_t max_forms = 12;
inline constexpr std::size_t max_examples = 8;
inline constexpr std::size_t max_compare = 6;
inline constexpr std::size_t max_tags = 16;
inline constexpr std::size_t max_parts = 8;
inline constexpr std::size_t max_word_meaning_characters = 60;
inline constexpr std::size_t max_word_senses = 3;
inline constexpr std::size_t max_note_characters = 280;
inline constexpr std::size_t hinted_forms = 3;
inline constexpr std::size_t hinted_examples = 3;

// All findings of the deck, in the fixed production order of the rules.
std::vector<Problem> validate_deck(const model::Deck& deck);

// At most 200 findings come back unchanged; a longer list is sorted stably (errors, warnings,
// hints; missing_translation last within a severity), cut to 200 and closed by one summary
// finding that counts the rest.
std::vector<Problem> cap_problems(std::vector<Problem> problems);

// The language-tag rules for one tag of the deck: a tag newer than the deck's format, then a
// custom id without a definition; findings at `path`.
void check_language_tag_at(const model::Deck& deck, const lang::Lang& tag, std::string_view path,
                           std::vector<Problem>& problems);

// "{length} entries; at most {limit} fit on a card" at card_path.field when length > limit.
void check_list_length(std::vector<Problem>& problems, std::string_view card_path, std::string_view field,
                       std::size_t length, std::size_t limit);

// Warns for each word not found in the sentence after the previous found word, at
// base_path.words[j].text.
void check_words_in_sentence(std::string_view sentence, std::span<const model::Word> words,
                             std::string_view base_path, std::vector<Problem>& problems);

// One Localized value of a card and its path relative to the card ("examples[0].meaning").
// `value` points into the card, which must outlive the list.
struct LocalizedField {
    std::string path;
    const lang::Localized* value;
};

// Every Localized value of the card in a fixed order: meaning, pattern, literal, note, then
// per word gloss, note, parts' glosses; forms' labels; per example meaning and its words;
// per compare entry meaning and note. Unset optional values are skipped.
std::vector<LocalizedField> card_localized_fields(const model::Card& card);

// True when the text holds a Hangul syllable, jamo or compatibility jamo.
bool contains_hangul(std::string_view utf8);

}  // namespace fernwick_core::check
