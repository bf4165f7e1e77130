// Reading one deck-sized JSON document (~8 MiB): Fernwick's pull reader against nlohmann's own
// parser, in the same run. bytes_per_second is the figure to compare.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"

namespace {

// A deck-shaped document: many small objects with short Korean and Latin strings.
const std::string& document() {
    // Built once and shared, so all three benchmarks read the same bytes. Each fetches it before
    // its loop, which keeps the building untimed.
    static const std::string text = [] {
        std::string out = "{\n  \"format\": 3,\n  \"id\": \"bench\",\n  \"title\": \"Bench\",\n  \"language\": \"ko\",\n  \"cards\": [\n";
        // The size is tested before each card, so the text ends with the first card that reaches
        // 8,000,000 bytes, plus the closing brackets.
        for (int i = 0; out.size() < 8'000'000; ++i) {
            if (i > 0) out += ",\n";
            // Doubled braces come out as single ones. The arguments vary the cards: i = 7 gives
            // the tag topik-1 and the number 1.75.
            out += fmt::format(
                "    {{\n      \"id\": \"card-{0}\",\n      \"kind\": \"word\",\n      \"text\": \"생각하다 {0}\",\n"
                "      \"meaning\": {{\n        \"en\": \"to think \\\"{0}\\\"\",\n        \"de\": \"denken {0}\"\n      }},\n"
                "      \"examples\": [\n        {{\n          \"text\": \"저는 그 문제에 대해 생각하고 있어요.\",\n"
                "          \"meaning\": {{\n            \"en\": \"I am thinking about that problem.\"\n          }}\n        }}\n"
                "      ],\n      \"tags\": [\"verb\", \"topik-{1}\"],\n      \"reverse\": false,\n      \"n\": {2}\n    }}",
                i, i % 6, i * 0.25);
        }
        out += "\n  ]\n}\n";
        return out;
    }();
    return text;
}

// Measures reading alone: the top-level value is walked to its end and no tree is built. A reader
// moves forward through its text, so each iteration needs a new one.
void PullReaderSkip(benchmark::State& state) {
    const auto& text = document();
    for (auto _ : state) {
        fernwick_core::json::Reader reader(text);
        auto ok = reader.skip_value();
        if (!ok) state.SkipWithError(ok.error().to_string().c_str());
        // Using the final offset keeps the compiler from dropping the read as unused work.
        benchmark::DoNotOptimize(reader.offset());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Builds a whole value from the text, which makes this the like-for-like figure beside
// NlohmannParse. Freeing the value falls inside the timed loop in both.
void PullReaderIntoValue(benchmark::State& state) {
    const auto& text = document();
    for (auto _ : state) {
        auto value = fernwick_core::json::parse_value(text);
        if (!value) state.SkipWithError(value.error().to_string().c_str());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// There is no error check here because this parse call throws on malformed input.
void NlohmannParse(benchmark::State& state) {
    const auto& text = document();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(PullReaderSkip)->Unit(benchmark::kMillisecond);
BENCHMARK(PullReaderIntoValue)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
