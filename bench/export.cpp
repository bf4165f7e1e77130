// Deck export and assistant answers. Exporting a 10,000-card deck as CSV and as Anki text (goal:
// under 100 ms each). Reading an 8 MiB assistant answer that holds 16 different decks in fenced
// blocks between paragraphs of prose: the line walk, the object scans and the checks of all 16
// decks (goal: under 100 ms), beside the peer, nlohmann's parser building a tree of each of the
// same 16 deck texts, already cut out (no scan, no deck check). Figures are medians of 5
// repetitions.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/transfer/answer.hpp"
#include "fernwick_core/transfer/export.hpp"
#include "peer_comparison.hpp"

namespace transfer = fernwick_core::transfer;

namespace {

constexpr int kExportCards = 10'000;
constexpr int kAnswerDecks = 16;

// The JSON text of a format-3 Korean deck of `cards` word cards with a reading, a note, an example
// and two tags each; `tag` makes decks differ.
std::string deck_json(int cards, int tag) {
    std::string text = fmt::format(
        R"({{"format":3,"id":"bench-{}","title":"Bench {}","language":"ko","answer_languages":["en","de"],"cards":[)", tag,
        tag);
    for (int i = 0; i < cards; ++i) {
        text += fmt::format(
            R"({}{{"id":"card-{}","kind":"word","text":"생각하다 {}","meaning":{{"en":"to think, {}","de":"denken {}"}},)"
            R"("romanization":"saenggakhada","note":{{"en":"a \"hada\" verb\nregular"}},)"
            R"("examples":[{{"text":"저는 그 문제에 대해 생각하고 있어요 {}.","meaning":{{"en":"I am thinking about it {}.","de":"Ich denke {}."}}}}],)"
            R"("tags":["spoken language","topik-{}"]}})",
            i ? "," : "", i, i, i, i, i, i, i, i % 6);
    }
    text += "]}";
    return text;
}

const fernwick_core::model::Deck& export_deck() {
    static const auto deck = fernwick_core::deck_file::read_deck_file(deck_json(kExportCards, 0)).value().deck;
    return deck;
}

struct Answer {
    std::string text;
    std::vector<std::string> decks;
};

// 16 decks of about 400 KiB in ```json blocks, each after a paragraph of prose, the whole padded
// with prose to just under 8 MiB.
const Answer& answer() {
    static const Answer made = [] {
        Answer out;
        const std::string prose =
            "Here is another deck for you. Each card has a reading, a note and an example sentence; "
            "feel free to ask for more cards or a different level of difficulty.\n\n";
        for (int d = 0; d < kAnswerDecks; ++d) {
            // Pretty, as an assistant writes it.
            std::string deck = fernwick_core::deck_file::write_deck_file(
                                   fernwick_core::deck_file::read_deck_file(deck_json(700, d + 1)).value().deck)
                                   .value();
            while (!deck.empty() && deck.back() == '\n') deck.pop_back();
            out.text += prose + "```json\n" + deck + "\n```\n\n";
            out.decks.push_back(std::move(deck));
        }
        while (out.text.size() + prose.size() < transfer::max_answer_bytes) out.text += prose;
        return out;
    }();
    return made;
}

void ExportCsv(benchmark::State& state) {
    const transfer::ExportOptions options{transfer::ExportFormat::csv, *fernwick_core::lang::parse_language_tag("en"),
                                          false};
    for (auto _ : state) {
        auto content = transfer::export_content(export_deck(), options);
        if (!content) state.SkipWithError("the deck did not export");
        benchmark::DoNotOptimize(content);
    }
}

void ExportAnki(benchmark::State& state) {
    const transfer::ExportOptions options{transfer::ExportFormat::anki, *fernwick_core::lang::parse_language_tag("en"),
                                          true};
    for (auto _ : state) {
        auto content = transfer::export_content(export_deck(), options);
        if (!content) state.SkipWithError("the deck did not export");
        benchmark::DoNotOptimize(content);
    }
}

void ReadAnswer(benchmark::State& state) {
    const auto& text = answer().text;
    for (auto _ : state) {
        auto result = transfer::read_assistant_answer(text);
        if (result.kind != transfer::AnswerKind::choose || result.decks.size() != kAnswerDecks) {
            state.SkipWithError("the answer did not give 16 decks");
        }
        benchmark::DoNotOptimize(result);
    }
    state.counters["MiB"] = static_cast<double>(text.size()) / 1048576.0;
}

// The line walk and the object scans alone, without the deck checks.
void FindCandidates(benchmark::State& state) {
    const auto& text = answer().text;
    for (auto _ : state) benchmark::DoNotOptimize(transfer::find_deck_candidates(text));
}

// The peer: a tree of each deck text, parsed by nlohmann.
void NlohmannParseDecks(benchmark::State& state) {
    const auto& decks = answer().decks;
    for (auto _ : state) {
        for (const auto& deck : decks) benchmark::DoNotOptimize(nlohmann::json::parse(deck));
    }
}

}  // namespace

BENCHMARK(ExportCsv)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(ExportAnki)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(ReadAnswer)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(FindCandidates)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(NlohmannParseDecks)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto figure = [&](const std::string& name) {
        auto found = reporter.medians.find(name);
        return found == reporter.medians.end() ? -1.0 : found->second;
    };
    auto goal = [](const char* what, double ms, double limit) {
        if (ms >= 0) std::printf("%s: %.1f ms (goal: under %.0f ms)%s\n", what, ms, limit, ms < limit ? "" : " -- over the goal");
    };
    std::printf("\nmedians of 5:\n");
    goal("export 10,000 cards as CSV", figure("ExportCsv"), 100);
    goal("export 10,000 cards as Anki text with details", figure("ExportAnki"), 100);
    const double ours = figure("ReadAnswer");
    goal("read an 8 MiB answer with 16 decks", ours, 100);
    if (double scan = figure("FindCandidates"); scan >= 0) std::printf("of which the scan alone: %.1f ms\n", scan);
    const double peer = figure("NlohmannParseDecks");
    if (ours >= 0 && peer >= 0) {
        std::printf("nlohmann tree of the same 16 deck texts (no scan, no check): %.1f ms; ours %.2fx of it\n", peer,
                    ours / peer);
    }
    return 0;
}
