// Loading a deck file near the 8 MiB limit: read + check, and read + check + pretty write, beside
// the bare pull-reader parse of the same bytes, at 1x, 2x and 4x sizes (linear growth expected).
// Peak memory of the whole run is printed at the end.
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/json.hpp"
#include "peer_comparison.hpp"

namespace {

// A format-3 Korean deck of `cards` word cards with an example each; 10,000 cards is about 8 MiB.
const std::string& deck_text(int cards) {
    static std::map<int, std::string> texts;
    auto& text = texts[cards];
    if (!text.empty()) return text;
    text = R"({"format":3,"id":"bench","title":"Bench","language":"ko","answer_languages":["en","de"],"cards":[)";
    for (int i = 0; i < cards; ++i) {
        text += fmt::format(
            R"({}{{"id":"card-{}","kind":"word","text":"생각하다 {}","meaning":{{"en":"to think {}","de":"denken {}"}},)"
            R"("pos":"verb","romanization":"saenggakhada","examples":[{{"text":"저는 그 문제에 대해 생각하고 있어요 {}.",)"
            R"("meaning":{{"en":"I am thinking about that problem {}.","de":"Ich denke über das Problem {} nach."}},)"
            R"("words":[{{"text":"문제에","gloss":{{"en":"about the problem","de":"über das Problem"}},"lemma":"문제"}},)"
            R"({{"text":"생각하고","gloss":{{"en":"thinking","de":"denkend"}}}}]}}],"tags":["verb","topik-{}"]}})",
            i ? "," : "", i, i, i, i, i, i, i, i % 6);
    }
    text += "]}";
    // Pretty-print it once so the benchmark reads a file as Fernwick writes it.
    text = fernwick_core::deck_file::write_deck_file(fernwick_core::deck_file::read_deck_file(text).value().deck).value();
    return text;
}

void set_bytes(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["MiB"] = static_cast<double>(text.size()) / 1048576.0;
}

void BareParse(benchmark::State& state) {
    const auto& text = deck_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        fernwick_core::json::Reader reader(text);
        benchmark::DoNotOptimize(reader.skip_value());
    }
    set_bytes(state, text);
}

void ReadAndCheck(benchmark::State& state) {
    const auto& text = deck_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto loaded = fernwick_core::deck_file::read_deck_file(text);
        if (!loaded) state.SkipWithError(loaded.error().front().message.c_str());
        benchmark::DoNotOptimize(loaded);
    }
    set_bytes(state, text);
}

// The two parts of ReadAndCheck beside the probe: the second pass alone, and the check alone.
void DeckReaderOnly(benchmark::State& state) {
    const auto& text = deck_text(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(fernwick_core::deck_json::read_deck_object(text));
    set_bytes(state, text);
}

void CheckOnly(benchmark::State& state) {
    const auto& text = deck_text(static_cast<int>(state.range(0)));
    auto deck = fernwick_core::deck_json::read_deck_object(text).value();
    for (auto _ : state) benchmark::DoNotOptimize(fernwick_core::check::validate_deck(deck));
    set_bytes(state, text);
}

void ReadCheckAndWrite(benchmark::State& state) {
    const auto& text = deck_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto loaded = fernwick_core::deck_file::read_deck_file(text);
        auto written = fernwick_core::deck_file::write_deck_file(loaded.value().deck);
        benchmark::DoNotOptimize(written);
    }
    set_bytes(state, text);
}

// 10,000 cards is the most a deck may hold, so larger sizes are only for the growth curve of the
// reader and writer; the check stops early past 10,000 cards.
BENCHMARK(BareParse)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadAndCheck)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(DeckReaderOnly)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(CheckOnly)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadCheckAndWrite)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    fernwick_bench::compare(reporter, "ReadAndCheck/8000", "BareParse/8000", "read + check of the 8,000-card deck",
                            "bare pull-reader parse of the same bytes", 3);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
