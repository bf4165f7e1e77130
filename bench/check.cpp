// validate_deck on a synthetic Korean deck of 10,000 cards (the most a deck may hold) whose
// size as a pretty deck file is near the 8 MiB file limit at 1x. The 2x and 4x sizes keep the
// card count and double or quadruple each card's sentences and words, so the time per MiB
// stays flat when the check grows linearly with the deck.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>

#include "fernwick_core/check.hpp"

namespace {

using namespace fernwick_core;

text::Text txt(std::string_view s) {
    return *text::Text::make(s);
}
lang::Lang tag(std::string_view s) {
    return *lang::parse_language_tag(s);
}

lang::Localized english(std::string_view en) {
    return *lang::Localized::from_entries({{tag("en"), txt(en)}});
}

// The words of `copies` repetitions of the phrase 집에 가요, each with its gloss.
std::vector<model::Word> phrase_words(std::size_t copies) {
    std::vector<model::Word> words;
    for (std::size_t c = 0; c < copies; ++c) {
        words.push_back({txt("집에"), english("home"), {}, {}, {}, {}});
        words.push_back({txt("가요"), english("go"), {}, {}, {}, {}});
    }
    return words;
}

std::string repeat_phrase(std::size_t copies) {
    std::string out;
    for (std::size_t c = 0; c < copies; ++c) out += c == 0 ? "집에 가요" : " 집에 가요";
    return out;
}

model::Deck synthetic_deck(std::size_t scale) {
    model::Deck deck;
    deck.format = 3;
    deck.id = *model::validate_id("korean-benchmark");
    deck.title = txt("한국어 벤치마크");
    deck.language = tag("ko");
    for (std::size_t i = 0; i < model::max_cards; ++i) {
        model::Card card;
        card.id = *model::validate_id(fmt::format("card-{:05}", i));
        card.kind = model::Kind::phrase;
        card.text = txt(repeat_phrase(scale));
        card.meaning = english(fmt::format("I go home {}", i));
        card.words = phrase_words(scale);
        card.examples.push_back(
            {txt(repeat_phrase(scale)), english(fmt::format("example {}", i)), phrase_words(scale), {}});
        deck.cards.push_back(std::move(card));
    }
    return deck;
}

// The deck as a generic JSON value, only to measure the size of its pretty file form.
nlohmann::json localized_json(const lang::Localized& value) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& entry : value) object[entry.lang.str()] = entry.text.str();
    return object;
}

nlohmann::json words_json(const std::vector<model::Word>& words) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& w : words) {
        nlohmann::json word = {{"text", w.text.str()}, {"gloss", localized_json(w.gloss)}};
        if (w.lemma) word["lemma"] = w.lemma->str();
        if (w.pos) word["pos"] = model::enum_name(*w.pos);
        if (!w.parts.empty()) {
            for (const auto& p : w.parts)
                word["parts"].push_back({{"text", p.text.str()}, {"gloss", localized_json(p.gloss)}});
        }
        list.push_back(std::move(word));
    }
    return list;
}

std::size_t pretty_file_bytes(const model::Deck& deck) {
    nlohmann::json cards = nlohmann::json::array();
    for (const auto& c : deck.cards) {
        nlohmann::json card = {{"id", c.id.str()},
                               {"kind", model::enum_name(c.kind)},
                               {"text", c.text.str()},
                               {"meaning", localized_json(c.meaning)},
                               {"words", words_json(c.words)}};
        for (const auto& e : c.examples) {
            card["examples"].push_back({{"text", e.text.str()},
                                        {"meaning", localized_json(e.meaning)},
                                        {"words", words_json(e.words)}});
        }
        cards.push_back(std::move(card));
    }
    const nlohmann::json root = {{"format", deck.format},
                                 {"id", deck.id.str()},
                                 {"title", deck.title.str()},
                                 {"language", deck.language.str()},
                                 {"cards", std::move(cards)}};
    return root.dump(2).size() + 1;
}

struct Sample {
    model::Deck deck;
    double mib;
};

const Sample& sample(std::size_t scale) {
    static std::map<std::size_t, Sample> samples;
    auto it = samples.find(scale);
    if (it == samples.end()) {
        model::Deck deck = synthetic_deck(scale);
        const double mib = static_cast<double>(pretty_file_bytes(deck)) / (1024.0 * 1024.0);
        it = samples.emplace(scale, Sample{std::move(deck), mib}).first;
    }
    return it->second;
}

void BM_ValidateDeck(benchmark::State& state) {
    const Sample& s = sample(static_cast<std::size_t>(state.range(0)));
    std::size_t findings = 0;
    for (auto _ : state) {
        auto problems = check::validate_deck(s.deck);
        findings = problems.size();
        benchmark::DoNotOptimize(problems);
    }
    state.counters["file_MiB"] = s.mib;
    state.counters["findings"] = static_cast<double>(findings);
    state.counters["s_per_MiB"] = benchmark::Counter(
        s.mib, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ValidateDeck)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
