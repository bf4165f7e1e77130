// Reading the service's answer to a restore from the trash: the whole shared deck, here 10,000
// cards and just under 8 MiB as compact JSON, checked to the key by read_recovery_answer, beside
// read_deck_file of the same deck text (the deck check the reader runs once inside). Medians of 5.
#include <cstdio>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "fernwick/sharing/history_trash.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/json.hpp"
#include "peer_comparison.hpp"

namespace {

namespace json = fernwick_core::json;
using json::Value;

constexpr int kCards = 10'000;
constexpr std::size_t kDeckBytes = 8 * 1024 * 1024 - 4096;
constexpr std::string_view kRemote = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";

struct Workload {
    Value answer;           // the service's answer to "restore-card"
    std::string deck_text;  // its deck as compact JSON text
};

// A deck of word cards with an example each, padded so the compact text is just under kDeckBytes.
Value deck_of(std::size_t padding) {
    Value cards = Value::array();
    for (int i = 0; i < kCards; ++i) {
        cards.push_back(Value{
            {"id", fmt::format("card-{}", i)},
            {"kind", "word"},
            {"text", fmt::format("생각하다 {}", i)},
            {"meaning", Value{{"en", fmt::format("to think {}", i)}, {"de", fmt::format("denken {}", i)}}},
            {"examples", Value::array({Value{{"text", fmt::format("저는 그 문제에 대해 생각하고 있어요 {}.", i)},
                                             {"meaning", Value{{"en", std::string(padding, 'e')}}}}})},
            {"tags", Value::array({"verb", fmt::format("topik-{}", i % 6)})}});
    }
    return Value{{"format", 3}, {"id", "bench"}, {"title", "Bench"}, {"language", "ko"},
                 {"answer_languages", Value::array({"en", "de"})}, {"cards", std::move(cards)}};
}

const Workload& workload() {
    static const Workload built = [] {
        const auto unpadded = json::to_text(deck_of(0)).size();
        Value deck = deck_of((kDeckBytes - unpadded) / kCards);
        Value revisions = Value::object();
        for (const auto& card : deck["cards"]) revisions[card["id"].get<std::string>()] = 1;
        Workload w;
        w.deck_text = json::to_text(deck);
        w.answer = Value{{"id", kRemote},
                         {"deck", std::move(deck)},
                         {"sharing", Value{{"role", "edit"}}},
                         {"card_revisions", std::move(revisions)},
                         {"revision", 7}};
        return w;
    }();
    return built;
}

void ReadRecoveryAnswer(benchmark::State& state) {
    const Workload& w = workload();
    std::optional<fernwick::sharing::Checked<fernwick::sharing::RecoveryAnswer>> read;
    for (auto _ : state) {
        // The reader takes the answer and hands it back for the local refresh: its copy before and
        // its release after are the caller's, outside the timing.
        state.PauseTiming();
        read.reset();
        Value answer = w.answer;
        state.ResumeTiming();
        read.emplace(fernwick::sharing::read_recovery_answer(fernwick::sharing::trash_restore, kRemote, "[1]",
                                                             std::move(answer)));
        if (!*read || (**read).answer["cards"].size() != kCards) state.SkipWithError("answer refused");
        benchmark::DoNotOptimize(read);
    }
    state.counters["MiB"] = static_cast<double>(w.deck_text.size()) / 1048576.0;
}

void ReadDeckFile(benchmark::State& state) {
    const Workload& w = workload();
    for (auto _ : state) {
        auto loaded = fernwick_core::deck_file::read_deck_file(w.deck_text);
        if (!loaded) state.SkipWithError("deck refused");
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["MiB"] = static_cast<double>(w.deck_text.size()) / 1048576.0;
}

BENCHMARK(ReadRecoveryAnswer)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ReadDeckFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nmedians of 5:\n");
    fernwick_bench::compare(reporter.medians, "ReadRecoveryAnswer", "ReadDeckFile",
                            "read_recovery_answer of a 10,000-card restore answer", "read_deck_file of its deck", 2);
    return 0;
}
