/*
 * Checks a deck against the rules it must keep and gathers the results as problems, each with a
 * severity, a path such as cards[3].meaning.en and a message. validate_deck drives it: deck-wide
 * checks first, then each card in turn, then the search across cards for meanings that clash in
 * reverse. The checks share one vector that they only append to, and none of them changes the
 * deck, so their sets and keys can hold views into its strings. cap_problems shortens a finished
 * list, and the write functions turn problems into JSON.
 */
#include "fernwick_core/check.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include "fernwick_core/json.hpp"

#include <algorithm>
#include <deque>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>

namespace fernwick_core::check {
namespace {

using model::Card;
using model::Deck;
using model::Kind;
using model::Word;

constexpr std::string_view detail_of_language_card =
    "this detail belongs to a language card; keep that kind or remove the detail explicitly";
constexpr std::string_view repeats_text = "repeats `text`; leave it out";

// Problem::make leaves the code unset, so it is filled in afterwards; a finding added without one
// is later written without a "code" key.
void add(std::vector<Problem>& problems, Severity severity, std::string path, std::string message,
         std::optional<ProblemCode> code = std::nullopt) {
    Problem problem = Problem::make(severity, std::move(path), std::move(message));
    problem.code = code;
    problems.push_back(std::move(problem));
}

// Walks every Localized value of a card in the order of card_localized_fields. `visit`
// receives the value and a callable that builds its path relative to the card, so callers
// that rarely need the path do not pay for formatting it.
template <typename Visit>
void visit_localized(const Card& card, Visit&& visit) {
    // Gives a constant path the same callable form as the indexed ones, so a visitor can treat
    // both alike. The captured view stays valid because every argument is a string literal.
    const auto fixed = [](std::string_view path) { return [path] { return std::string(path); }; };
    visit(card.meaning, fixed("meaning"));
    if (card.pattern) visit(*card.pattern, fixed("pattern"));
    if (card.literal) visit(*card.literal, fixed("literal"));
    if (card.note) visit(*card.note, fixed("note"));
    // Glosses, notes and parts' glosses of a list of words under `prefix`.
    const auto visit_words = [&](const std::vector<Word>& words, const auto& prefix) {
        // The prefix carries its own trailing dot: it is empty for the card's words and
        // "examples[2]." for the third example, giving words[0].gloss and
        // examples[2].words[0].gloss. These callables capture the index and the prefix by
        // reference, so a visitor must build the path before it returns and must not keep the
        // callable.
        for (std::size_t j = 0; j < words.size(); ++j) {
            const Word& word = words[j];
            visit(word.gloss, [&] { return fmt::format("{}words[{}].gloss", prefix(), j); });
            if (word.note) visit(*word.note, [&] { return fmt::format("{}words[{}].note", prefix(), j); });
            for (std::size_t p = 0; p < word.parts.size(); ++p) {
                visit(word.parts[p].gloss,
                      [&] { return fmt::format("{}words[{}].parts[{}].gloss", prefix(), j, p); });
            }
        }
    };
    visit_words(card.words, [] { return std::string(); });
    for (std::size_t f = 0; f < card.forms.size(); ++f) {
        visit(card.forms[f].label, [f] { return fmt::format("forms[{}].label", f); });
    }
    for (std::size_t k = 0; k < card.examples.size(); ++k) {
        visit(card.examples[k].meaning, [k] { return fmt::format("examples[{}].meaning", k); });
        visit_words(card.examples[k].words, [k] { return fmt::format("examples[{}].", k); });
    }
    for (std::size_t c = 0; c < card.compare.size(); ++c) {
        visit(card.compare[c].meaning, [c] { return fmt::format("compare[{}].meaning", c); });
        if (card.compare[c].note)
            visit(*card.compare[c].note, [c] { return fmt::format("compare[{}].note", c); });
    }
}

// Whether the language-tag rules would report anything for this tag in this deck.
bool tag_has_findings(const Deck& deck, const lang::Lang& tag) {
    // Has to be true wherever check_language_tag_at would add a finding. check_card asks here
    // first and skips that call on false, so a rule added only there would go unreported for a
    // card's localized texts.
    const bool too_new = deck.format < model::language_settings_format && !lang::is_format2_language_tag(tag);
    // The same test as lang::check_custom_language_defined, without building its result.
    return too_new || (tag.is_custom() && !deck.custom_languages.contains(tag));
}

// The non-empty pieces of a meaning split at ',', ';' and '/', each trimmed of White_Space.
std::size_t count_senses(std::string_view meaning) {
    // "run, walk; " splits into "run", " walk" and " ", and counts 2 because the last piece trims
    // to nothing. Doubled separators add nothing for the same reason, and an empty meaning counts
    // 0. The piece after the last separator is counted before the loop returns.
    std::size_t senses = 0;
    while (true) {
        const auto separator = meaning.find_first_of(",;/");
        if (!text::trim_white_space(meaning.substr(0, separator)).empty()) ++senses;
        if (separator == std::string_view::npos) return senses;
        meaning.remove_prefix(separator + 1);
    }
}

// Calls visit(word, path prefix) for the card's words, then each example's words; the prefix
// is built only when asked for.
template <typename Visit>
void visit_all_words(const Card& card, const std::string& card_path, Visit&& visit) {
    // Unlike the prefix in visit_localized, this one starts with the card's path and ends without
    // a dot, as in cards[4].examples[0].words[1]; callers append ".parts" or ".lemma" themselves.
    for (std::size_t j = 0; j < card.words.size(); ++j) {
        visit(card.words[j], [&] { return fmt::format("{}.words[{}]", card_path, j); });
    }
    for (std::size_t k = 0; k < card.examples.size(); ++k) {
        const auto& words = card.examples[k].words;
        for (std::size_t j = 0; j < words.size(); ++j) {
            visit(words[j], [&] { return fmt::format("{}.examples[{}].words[{}]", card_path, k, j); });
        }
    }
}

void check_deck_settings(const Deck& deck, std::vector<Problem>& problems) {
    if (deck.format < model::language_settings_format && model::has_language_settings(deck)) {
        add(problems, Severity::error, "format",
            "deck language defaults and custom definitions require format 3");
    }
    if (deck.answer_languages) {
        if (auto checked = lang::check_answer_languages(*deck.answer_languages); !checked) {
            add(problems, Severity::error, "answer_languages", checked.error().message());
        }
        // The check above judges the list as a whole; this loop adds the rules that depend on the
        // deck, namely its format and its custom definitions. All findings share the list's path,
        // without an index.
        for (const lang::Lang& tag : *deck.answer_languages)
            check_language_tag_at(deck, tag, "answer_languages", problems);
    }
    if (auto checked = lang::check_custom_languages(deck.custom_languages); !checked) {
        add(problems, Severity::error, "custom_languages", checked.error().message());
    }
    check_language_tag_at(deck, deck.language, "language", problems);
}

// The first card to use an id keeps it and each later one is reported: ids a, b, a, a give errors
// at cards[2].id and cards[3].id.
void check_unique_ids(const Deck& deck, std::vector<Problem>& problems) {
    // One node per card, all freed together at the end: taken from one growing buffer.
    std::pmr::monotonic_buffer_resource nodes;
    // Declared after the buffer so that it is destroyed before the memory its nodes live in. The
    // buffer reclaims nothing until then, which suits a set that only grows; reserving up front
    // also keeps outgrown bucket arrays from piling up in it.
    std::pmr::unordered_set<std::string_view> seen(&nodes);
    seen.reserve(deck.cards.size());
    for (std::size_t i = 0; i < deck.cards.size(); ++i) {
        const std::string_view id = deck.cards[i].id.view();
        if (!seen.insert(id).second) {
            add(problems, Severity::error, fmt::format("cards[{}].id", i),
                fmt::format("\"{}\" is used by an earlier card; ids must be unique in a deck", id));
        }
    }
}

// Counts distinct tags over the cards' meanings and the deck's answer languages; languages that
// appear only in notes, glosses or example translations do not count. Meanings in en and de with
// answer languages en and fr make 3.
std::size_t count_deck_languages(const Deck& deck) {
    std::unordered_set<std::string_view> languages;
    for (const Card& card : deck.cards) {
        for (const auto& entry : card.meaning) languages.insert(entry.lang.view());
    }
    if (deck.answer_languages) {
        for (const lang::Lang& tag : *deck.answer_languages) languages.insert(tag.view());
    }
    return languages.size();
}

void check_basic_card(const Deck& deck, const Card& card, const std::string& path,
                      std::vector<Problem>& problems) {
    if (deck.format < model::basic_cards_format) {
        add(problems, Severity::error, path + ".kind", "basic cards need deck format 2");
    }
    // Each detail present gets its own error, so one basic card can yield several. Note and tags
    // are absent from the table because a basic card may carry them; a new card field meant only
    // for language cards needs a row here.
    const std::pair<bool, std::string_view> details[] = {
        {card.pos.has_value(), "pos"},
        {card.lemma.has_value(), "lemma"},
        {card.romanization.has_value(), "romanization"},
        {card.hanja.has_value(), "hanja"},
        {card.register_.has_value(), "register"},
        {card.pattern.has_value(), "pattern"},
        {card.literal.has_value(), "literal"},
        {!card.words.empty(), "words"},
        {!card.forms.empty(), "forms"},
        {!card.examples.empty(), "examples"},
        {!card.compare.empty(), "compare"},
    };
    for (const auto& [present, field] : details) {
        if (present)
            add(problems, Severity::error, fmt::format("{}.{}", path, field),
                std::string(detail_of_language_card));
    }
}

// Runs only for cards that are not basic in a deck whose language is exactly "ko". One Hangul
// character is enough for a text to pass, so mixed text raises nothing, while a single one in the
// romanization is reported. These are warnings, not errors.
void check_korean(const Card& card, const std::string& path, std::vector<Problem>& problems) {
    if (!contains_hangul(card.text.view())) {
        add(problems, Severity::warning, path + ".text",
            "has no Hangul; `text` is the Korean side of the card", ProblemCode::text_without_hangul);
    }
    if (card.romanization && contains_hangul(card.romanization->view())) {
        add(problems, Severity::warning, path + ".romanization",
            "contains Hangul; write it in Latin letters, e.g. \"saenggak\"",
            ProblemCode::romanization_hangul);
    }
    for (std::size_t k = 0; k < card.examples.size(); ++k) {
        if (!contains_hangul(card.examples[k].text.view())) {
            add(problems, Severity::warning, fmt::format("{}.examples[{}].text", path, k),
                "has no Hangul; `text` is the Korean sentence", ProblemCode::example_without_hangul);
        }
    }
}

void check_word_meanings(const Card& card, const std::string& path, std::vector<Problem>& problems) {
    for (const auto& entry : card.meaning) {
        // The limit itself still passes. A meaning that is too long gets only this hint: its
        // senses are not counted as well, so each translation yields at most one finding here.
        if (text::count_characters(entry.text.view()) > max_word_meaning_characters) {
            add(problems, Severity::hint, fmt::format("{}.meaning.{}", path, entry.lang.view()),
                "long for a word; keep the meaning to a few words and put explanations in `note`");
        } else if (count_senses(entry.text.view()) > max_word_senses) {
            add(problems, Severity::hint, fmt::format("{}.meaning.{}", path, entry.lang.view()),
                "lists more senses than can be recalled as one answer; keep the core one or two, or make a card for "
                "each sense");
        }
    }
}

// Findings are appended in a fixed order, and cap_problems sorts stably, so the order of the calls
// below is also the order in which findings of equal rank are listed.
void check_card(const Deck& deck, std::size_t i, std::vector<Problem>& problems) {
    const Card& card = deck.cards[i];
    // Built for every card, so the format string is parsed at compile time.
    const std::string path = fmt::format(FMT_COMPILE("cards[{}]"), i);

    if (card.kind == Kind::basic) check_basic_card(deck, card, path, problems);

    check_list_length(problems, path, "words", card.words.size(), max_words);
    check_list_length(problems, path, "forms", card.forms.size(), max_forms);
    check_list_length(problems, path, "examples", card.examples.size(), max_examples);
    check_list_length(problems, path, "compare", card.compare.size(), max_compare);
    check_list_length(problems, path, "tags", card.tags.size(), max_tags);

    visit_all_words(card, path, [&](const Word& word, const auto& word_path) {
        if (word.parts.size() > max_parts) {
            add(problems, Severity::error, word_path() + ".parts",
                fmt::format("{} parts; at most {}", word.parts.size(), max_parts));
        }
    });

    // The card's own words are matched against its text, and each example's words against that
    // example's text, each search starting afresh at the front of its sentence.
    check_words_in_sentence(card.text.view(), card.words, path, problems);
    for (std::size_t k = 0; k < card.examples.size(); ++k) {
        const auto& example = card.examples[k];
        // Without words the check could find nothing, so skipping it here saves formatting a path
        // for each such example.
        if (example.words.empty()) continue;
        check_words_in_sentence(example.text.view(), example.words, fmt::format("{}.examples[{}]", path, k),
                                problems);
    }

    visit_localized(card, [&](const lang::Localized& value, const auto& field_path) {
        for (const auto& entry : value) {
            // The cheap test comes first because the path is formatted only as an argument of the
            // call; a card whose tags are all in order builds none.
            if (tag_has_findings(deck, entry.lang)) {
                check_language_tag_at(deck, entry.lang, fmt::format("{}.{}", path, field_path()), problems);
            }
        }
    });

    // Compares the whole tag, so a longer tag that merely begins with "ko" does not bring in the
    // Korean checks.
    if (deck.language.view() == "ko" && card.kind != Kind::basic) check_korean(card, path, problems);

    if (card.kind == Kind::word) check_word_meanings(card, path, problems);
    if (card.forms.size() > hinted_forms) {
        add(problems, Severity::hint, path + ".forms",
            "more than three forms read as a table; keep the most useful, and show an irregular form in an example");
    }
    if (card.note) {
        for (const auto& entry : *card.note) {
            if (text::count_characters(entry.text.view()) > max_note_characters) {
                add(problems, Severity::hint, fmt::format("{}.note.{}", path, entry.lang.view()),
                    "long; one or two short sentences read best");
            }
        }
    }
    if (card.examples.size() > hinted_examples) {
        add(problems, Severity::hint, path + ".examples",
            "more than three examples; keep the best one or two");
    }
    // The path names a list that is empty, so whoever shows the finding must not expect an entry
    // there. The same holds for the phrase hint below.
    if (card.kind == Kind::grammar && card.examples.empty()) {
        add(problems, Severity::hint, path + ".examples", "a grammar card needs an example to be learnable");
    }
    if (card.kind == Kind::phrase && card.words.empty()) {
        add(problems, Severity::hint, path + ".words", "add the phrase's words so each one can be looked up");
    }
    // An unset lemma passes, and the comparison is exact: only a lemma identical to the text adds
    // nothing. The same rule is then applied to every word of the card and its examples.
    if (card.lemma && *card.lemma == card.text)
        add(problems, Severity::hint, path + ".lemma", std::string(repeats_text));
    visit_all_words(card, path, [&](const Word& word, const auto& word_path) {
        if (word.lemma && *word.lemma == word.text) {
            add(problems, Severity::hint, word_path() + ".lemma", std::string(repeats_text));
        }
    });
}

// What makes two meanings ask the same question in reverse: the language, the lower-cased text,
// and the card's kind, part of speech and register (-1 when unset).
struct MeaningKey {
    std::string_view lang;
    std::string_view text;
    int kind;
    int pos;
    int register_;
    bool operator==(const MeaningKey&) const = default;
};

// Must use no field that equality ignores, or equal keys could land in different buckets. An unset
// part of speech or register arrives as -1, which wraps to the largest size_t; that is well
// defined and just another value to mix in.
struct MeaningKeyHash {
    std::size_t operator()(const MeaningKey& key) const {
        std::size_t hash = std::hash<std::string_view>{}(key.text);
        for (const std::size_t part : {std::hash<std::string_view>{}(key.lang), static_cast<std::size_t>(key.kind),
                                       static_cast<std::size_t>(key.pos), static_cast<std::size_t>(key.register_)}) {
            hash = hash * 31 + part;
        }
        return hash;
    }
};

// Whether full lower-casing leaves the text as it is without asking ICU: ASCII without capitals.
bool is_lower_ascii(std::string_view text) {
    // The cast matters where char is signed: bytes of non-ASCII characters would be negative there
    // and slip past the 0x80 test. Empty text counts as lower-case.
    return std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z');
    });
}

// Two cards whose meanings, in one language and lower-cased, are the same, with the same kind,
// part of speech and register, ask the same question in reverse.
void check_reverse_duplicates(const Deck& deck, std::vector<Problem>& problems) {
    // A node per meaning, all freed together at the end: taken from one growing buffer.
    std::pmr::monotonic_buffer_resource nodes;
    std::pmr::unordered_map<MeaningKey, std::size_t, MeaningKeyHash> owners(&nodes);
    // Room for two meanings per card; a deck with more only costs a rehash.
    owners.reserve(deck.cards.size() * 2);
    // Lower-cased meanings that differ from the card's own text; a deque keeps the views stable.
    std::deque<std::string> lowered;
    std::vector<std::size_t> reported;  // owners already reported for the current card
    for (std::size_t i = 0; i < deck.cards.size(); ++i) {
        const Card& card = deck.cards[i];
        // Cleared for each card, so the list suppresses repeats within one card only. If the en
        // and de meanings both match those of cards[2], just the first match is reported.
        reported.clear();
        for (const auto& entry : card.meaning) {
            std::string_view text = entry.text.view();
            if (!is_lower_ascii(text)) {
                std::string lower = text::to_lower_case(text);
                // Text without case, such as Hangul, comes back unchanged and keeps its view into
                // the deck; only a changed copy is stored, and the key then points at that copy.
                if (lower != text) text = lowered.emplace_back(std::move(lower));
            }
            const MeaningKey key{entry.lang.view(), text, static_cast<int>(card.kind),
                                 card.pos ? static_cast<int>(*card.pos) : -1,
                                 card.register_ ? static_cast<int>(*card.register_) : -1};
            // try_emplace leaves an existing entry alone, so the first card stays the owner. If
            // cards 0, 4 and 7 share a key, 4 and 7 are both reported against 0, never against
            // each other.
            const auto [it, inserted] = owners.try_emplace(key, i);
            if (inserted) continue;
            const std::size_t owner = it->second;
            if (std::find(reported.begin(), reported.end(), owner) != reported.end()) continue;
            reported.push_back(owner);
            // The clash is a warning only when both cards are really asked in reverse; if either
            // is not, the question cannot come up twice yet and a hint is enough. The message
            // quotes the meaning as written, not its lower-cased form.
            const bool both_reversed =
                model::studied_in_reverse(deck, deck.cards[owner]) && model::studied_in_reverse(deck, card);
            add(problems, both_reversed ? Severity::warning : Severity::hint,
                fmt::format("cards[{}].meaning.{}", i, entry.lang.view()),
                fmt::format(
                    "\"{}\" is also the meaning of cards[{}] ({}), so in reverse both ask the same question; make "
                    "each meaning say which word it is, or set \"reverse\": false on one",
                    entry.text.view(), owner, deck.cards[owner].text.view()),
                ProblemCode::reverse_duplicate);
        }
    }
}

}  // namespace

Problem Problem::make(Severity severity, std::string path, std::string message) {
    return Problem{severity, std::move(path), std::move(message), std::nullopt, std::nullopt};
}

void write_problem(json::Writer& writer, const Problem& problem) {
    writer.begin_object();
    writer.key("severity");
    writer.string(severity_name(problem.severity));
    writer.key("path");
    writer.string(problem.path);
    writer.key("message");
    writer.string(problem.message);
    // The optional keys are left out when unset rather than written as null, so a reader must
    // accept their absence.
    if (problem.code) {
        writer.key("code");
        writer.string(problem_code_name(*problem.code));
    }
    if (problem.omitted) {
        writer.key("omitted");
        writer.number(*problem.omitted);
    }
    writer.end_object();
}

void write_problems(json::Writer& writer, std::span<const Problem> problems) {
    writer.begin_array();
    for (const Problem& problem : problems) write_problem(writer, problem);
    writer.end_array();
}

// Returns the full list, uncapped. A format outside the range does not end the run, so later
// checks must cope with any format number.
std::vector<Problem> validate_deck(const Deck& deck) {
    std::vector<Problem> problems;
    if (deck.format < model::oldest_format || deck.format > model::newest_format) {
        add(problems, Severity::error, "format",
            fmt::format("must be between 1 and {}", model::newest_format));
    }
    if (deck.cards.size() > model::max_cards) {
        add(problems, Severity::error, "cards",
            fmt::format("{} cards; a deck holds at most {}, so split it", deck.cards.size(),
                        model::max_cards));
        // Stops before any per-card work, so the cost and the number of findings stay bounded for
        // an oversized deck. Too many languages likewise end the run below, leaving out the card
        // and reverse checks.
        return problems;
    }
    check_deck_settings(deck, problems);
    if (deck.cards.empty()) add(problems, Severity::hint, "cards", "the deck has no cards yet");
    check_unique_ids(deck, problems);
    if (const std::size_t languages = count_deck_languages(deck); languages > model::max_deck_languages) {
        add(problems, Severity::error, "cards",
            fmt::format("the cards use {} languages; a deck holds at most {}", languages,
                        model::max_deck_languages));
        return problems;
    }
    for (std::size_t i = 0; i < deck.cards.size(); ++i) check_card(deck, i, problems);
    check_reverse_duplicates(deck, problems);
    return problems;
}

// With five findings over the limit, the list is cut to max_findings and closed by "and 5 more
// like these", with omitted set to 5. The result is therefore one longer than the limit, and a
// second pass would cut it again, so apply this once. A list within the limit comes back in its
// original order.
std::vector<Problem> cap_problems(std::vector<Problem> problems) {
    if (problems.size() <= max_findings) return problems;
    const auto rank = [](const Problem& p) {
        // Orders by severity, then puts missing translations last within it because false sorts
        // before true; they are thus the first of their severity to be dropped.
        return std::pair(p.severity, p.code == ProblemCode::missing_translation);
    };
    std::stable_sort(problems.begin(), problems.end(),
                     [&](const Problem& a, const Problem& b) { return rank(a) < rank(b); });
    // Read before the resize discards it. After the sort this is the foremost of the dropped
    // findings, so the summary is as severe as the worst one it stands for.
    const Severity first_dropped = problems[max_findings].severity;
    const auto dropped = static_cast<std::uint32_t>(problems.size() - max_findings);
    problems.resize(max_findings);
    Problem summary = Problem::make(first_dropped, "", fmt::format("and {} more like these", dropped));
    summary.code = ProblemCode::truncated;
    summary.omitted = dropped;
    problems.push_back(std::move(summary));
    return problems;
}

// The two rules are independent, so one tag can yield two findings at the same path: a custom tag
// that an older format does not allow and that has no definition either.
void check_language_tag_at(const Deck& deck, const lang::Lang& tag, std::string_view path,
                           std::vector<Problem>& problems) {
    if (deck.format < model::language_settings_format && !lang::is_format2_language_tag(tag)) {
        add(problems, Severity::error, std::string(path),
            "script, numeric-region and custom language tags require format 3");
    }
    if (auto defined = lang::check_custom_language_defined(tag, deck.custom_languages); !defined) {
        add(problems, Severity::error, std::string(path), defined.error().message());
    }
}

void check_list_length(std::vector<Problem>& problems, std::string_view card_path, std::string_view field,
                       std::size_t length, std::size_t limit) {
    if (length <= limit) return;
    add(problems, Severity::error, fmt::format("{}.{}", card_path, field),
        fmt::format("{} entries; at most {} fit on a card", length, limit));
}

void check_words_in_sentence(std::string_view sentence, std::span<const Word> words,
                             std::string_view base_path, std::vector<Problem>& problems) {
    // The search resumes after the last match, so order counts: in "the red car", the words "car",
    // "red" match car at 8, move on to 11, and report red although it is there. A missing word
    // leaves the position alone, so the words after it are still matched. Matches need not fall on
    // word boundaries.
    std::size_t from = 0;
    for (std::size_t j = 0; j < words.size(); ++j) {
        const std::string_view word = words[j].text.view();
        // Byte search is character search: both texts are valid UTF-8, which is self-synchronising.
        const auto found = sentence.find(word, from);
        if (found != std::string_view::npos) {
            from = found + word.size();
            continue;
        }
        add(problems, Severity::warning, fmt::format("{}.words[{}].text", base_path, j),
            fmt::format(
                "\"{}\" does not appear in \"{}\" after the previous word; list words in order, exactly as written",
                word, sentence),
            ProblemCode::word_not_in_sentence);
    }
}

// Each entry owns its path but only points at its value inside the card, so the card must outlive
// the list and stay unmodified while it is used.
std::vector<LocalizedField> card_localized_fields(const Card& card) {
    std::vector<LocalizedField> fields;
    visit_localized(card, [&](const lang::Localized& value, const auto& path) {
        fields.push_back(LocalizedField{path(), &value});
    });
    return fields;
}

bool contains_hangul(std::string_view utf8) {
    // All three blocks lie in the three-byte range of UTF-8.
    for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
        // Stepping byte by byte is enough: continuation bytes run from 0x80 to 0xBF and never pass
        // for a three-byte lead. For EA B0 80 the three parts are 0xA000, 0xC00 and 0, which add
        // up to 0xAC00, the first Hangul syllable.
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if ((lead & 0xF0) != 0xE0) continue;
        const char32_t c = (static_cast<char32_t>(lead & 0x0F) << 12) |
                           (static_cast<char32_t>(static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
                           static_cast<char32_t>(static_cast<unsigned char>(utf8[i + 2]) & 0x3F);
        if ((c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F))
            return true;
    }
    return false;
}

}  // namespace fernwick_core::check
