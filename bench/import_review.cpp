// The import review against a large destination: opening a 10,000-row table into a 10,000-card
// deck of a library on disk, revising it, and fetching one page of its rows (goals: open and
// revise each under 300 ms, a page under 1 ms). Every row of the table is a card the deck holds
// already (a deck imported again from its own export), so the trial merge writes and reads back
// the whole 10,000-card deck, the most a deck may hold. Figures are medians of 5 repetitions.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fernwick_core/library.hpp"
#include "fernwick_core/settings.hpp"
#include "fernwick_core/transfer/review.hpp"
#include "peer_comparison.hpp"

namespace transfer = fernwick_core::transfer;
namespace library = fernwick_core::library;

namespace {

constexpr int rows = 10'000;

// A library folder in the temporary folder holding the destination deck "dest".
struct Scene {
    std::filesystem::path folder;
    std::string table;
    std::optional<library::LibraryIndex> index;
    fernwick_core::settings::Settings settings = fernwick_core::settings::Settings::defaults();

    Scene() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fernwick-review-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        std::string deck = R"({"format": 2, "id": "dest", "title": "Spanish", "language": "en", "cards": [)";
        for (int i = 0; i < rows; ++i) {
            deck +=
                fmt::format(R"({}{{"id": "c{}", "kind": "basic", "text": "front {}", "meaning": {{"en": "back {}"}}}})",
                            i == 0 ? "" : ", ", i, i, i);
            table += fmt::format("front {},back {}\n", i, i);
        }
        deck += "]}\n";
        std::ofstream(folder / "dest.json", std::ios::binary) << deck;
        index.emplace(folder);
        library::rescan_library(*index);
    }
    ~Scene() { std::filesystem::remove_all(folder); }
};

Scene& scene() {
    static Scene made;
    return made;
}

void OpenReview(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        std::optional<transfer::ImportReview> review;
        auto preview = transfer::open_import_review(review, *s.index, s.settings, s.table, "spanish.csv", "dest");
        if (!preview || preview->total_rows != rows) state.SkipWithError("the table did not open");
        benchmark::DoNotOptimize(preview);
    }
}

void ReviseReview(benchmark::State& state) {
    Scene& s = scene();
    std::optional<transfer::ImportReview> review;
    if (!transfer::open_import_review(review, *s.index, s.settings, s.table, "spanish.csv", "dest")) {
        state.SkipWithError("the table did not open");
        return;
    }
    std::uint32_t revision = 1;
    for (auto _ : state) {
        auto preview = transfer::revise_import_review(*review, ++revision, review->options, *s.index, "dest");
        if (!preview || preview->skipped != rows) state.SkipWithError("the revision failed");
        benchmark::DoNotOptimize(preview);
    }
}

void ReviewRowsPage(benchmark::State& state) {
    Scene& s = scene();
    std::optional<transfer::ImportReview> review;
    if (!transfer::open_import_review(review, *s.index, s.settings, s.table, "spanish.csv", std::nullopt)) {
        state.SkipWithError("the table did not open");
        return;
    }
    for (auto _ : state) {
        auto page = transfer::import_review_rows(*review, 1, 5000);
        if (!page || page->size() != transfer::preview_page_rows) state.SkipWithError("no page");
        benchmark::DoNotOptimize(page);
    }
}

}  // namespace

BENCHMARK(OpenReview)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(ReviseReview)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(ReviewRowsPage)->Unit(benchmark::kMicrosecond)->Repetitions(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto report = [&](const char* name, const char* what, double scale, const char* unit, double goal) {
        auto found = reporter.medians.find(name);
        if (found == reporter.medians.end()) return;
        const double figure = found->second * scale;
        std::printf("%s: %.3f %s (goal: under %g %s)%s\n", what, figure, unit, goal, unit,
                    figure < goal ? "" : " -- over the goal");
    };
    std::printf("\nmedians of 5:\n");
    report("OpenReview", "open a 10,000-row table into a 10,000-card deck", 1, "ms", 300);
    report("ReviseReview", "revise it", 1, "ms", 300);
    report("ReviewRowsPage", "one page of 50 rows", 0.001, "ms", 1);
    return 0;
}
