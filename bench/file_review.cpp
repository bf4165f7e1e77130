// A file review of a 10,000-card deck file of nearly 8 MiB whose library copy edits 5,000 cards:
// one page of the review (which works the whole comparison out again) beside one comparison, and
// the check of a selection of every eligible change beside one reading of the candidate file.
// The rules: a page within 2x the comparison, the selection check within 3x the read. Each figure
// is the median of 5 repetitions.
#include "fernwick/sharing/review/file_review.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fernwick/sharing/review/review_selection.hpp"
#include "fernwick_core/deck_file.hpp"
#include "peer_comparison.hpp"

namespace {

namespace managed = fernwick_core::managed;
namespace deck_file = fernwick_core::deck_file;
namespace review = fernwick::sharing::review;

// Must stay even: the edited half is then exactly kCards / 2 = 5,000 cards, the count
// DiffReviewCards insists on.
constexpr int kCards = 10'000;

// Every second card's meaning is "changed" in the candidate.
std::string deck_text(std::size_t meaning_length, bool edited) {
    std::vector<std::string> cards;
    for (int i = 0; i < kCards; ++i) {
        // Ids and card order do not depend on `edited`, so a pair of texts with one meaning length
        // differs only in the meanings of c0, c2, ... c9998.
        const bool changed = edited && i % 2 == 0;
        cards.push_back(fmt::format(R"({{"id":"c{}","kind":"word","text":"사과","meaning":{{"en":"{}{}"}}}})", i,
                                    changed ? "changed " : "", std::string(meaning_length, 'm')));
    }
    return fmt::format(R"({{"format":3,"id":"deck-1","title":"Deck","language":"ko","cards":[{}]}})",
                       fmt::join(cards, ","));
}

// The candidate text, the review made from it and the ids of its changed cards belong together; a
// change to the edit pattern in deck_text has to be followed in `eligible`.
struct Workload {
    std::string candidate;
    std::shared_ptr<const review::FileReview> held;
    std::vector<std::string> eligible;

    Workload() {
        // The largest meanings that keep the candidate within the deck file limit.
        std::size_t meaning = 900;
        // The length drops before each try, so the first text uses 899, and after the loop
        // `meaning` is the length that fitted. One step takes 10,000 bytes off the file. The base
        // must use the same length, or all cards would differ instead of half; without the 5,000
        // "changed " prefixes it is 40,000 bytes shorter, so it fits too.
        do {
            candidate = deck_text(--meaning, true);
        } while (candidate.size() > deck_file::max_deck_file_bytes);
        const std::string base = deck_text(meaning, false);

        managed::ReviewSource source;
        source.replica.account = "acc";
        source.replica.remote = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
        source.replica.local = "deck-1";
        source.replica.root = "/lib";
        source.replica.path = source.source = "/lib/deck.json";
        source.bytes = candidate;
        // The same base text serves as the common ancestor here and as the shared deck in the
        // answer below, so the candidate is the one side with edits.
        source.base = base;
        auto decks = review::load_review_decks(std::move(source)).value();

        fernwick::account::Wire answer;
        answer.revision = 9;
        answer.role = fernwick::account::MemberRole::edit;
        answer.deck = base;
        // Reads the card ids from `decks`, so it has to run before the call below moves `decks`
        // away.
        for (const auto& card : decks.base->deck.cards)
            answer.active.emplace(card.id, fernwick::account::Active{1, {}});
        auto built = review::parse_review_answer(std::move(decks), std::move(answer), 1);
        if (!built) {
            // No benchmark state is at hand here to report to, so a workload that cannot be built
            // ends the run instead of giving figures for other work.
            std::fprintf(stderr, "%s\n", built.error().to_json_text().c_str());
            std::abort();
        }
        held = std::make_shared<const review::FileReview>(std::move(*built));
        // The step of 2 follows the even indexes deck_text edits: c0 to c9998, 5,000 ids.
        for (int i = 0; i < kCards; i += 2) eligible.push_back(fmt::format("c{}", i));
    }
};

const Workload& workload() {
    // Built on the first call. Each benchmark calls this before its timed loop, so the setup is
    // not in any figure.
    static const Workload w;
    return w;
}

void ReviewPage(benchmark::State& state) {
    const Workload& w = workload();
    for (auto _ : state) {
        auto page = review::review_page(*w.held, 0);
        if (!page) state.SkipWithError(page.error().message.c_str());
        benchmark::DoNotOptimize(page);
    }
}

void DiffReviewCards(benchmark::State& state) {
    const Workload& w = workload();
    const auto& decks = w.held->decks;
    for (auto _ : state) {
        auto diff =
            managed::diff_review_cards(decks.candidate.deck, w.held->current, &decks.base->deck, w.held->states);
        // A different number of entries would mean the comparison did other work than the goal
        // assumes, so the run is marked as failed.
        if (!diff || diff->entries.size() != kCards / 2) state.SkipWithError("unexpected comparison");
        benchmark::DoNotOptimize(diff);
    }
}

void CheckReviewSelection(benchmark::State& state) {
    const Workload& w = workload();
    for (auto _ : state) {
        auto packet = review::check_review_selection(*w.held, w.eligible);
        if (!packet) state.SkipWithError(packet.error().to_json_text().c_str());
        benchmark::DoNotOptimize(packet);
    }
}

void ReadCandidate(benchmark::State& state) {
    const Workload& w = workload();
    for (auto _ : state) {
        auto loaded = deck_file::read_deck_file(w.candidate);
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["candidate_bytes"] = static_cast<double>(w.candidate.size());
}

// Without repetitions Google Benchmark works out no median, and `main` compares medians. These
// names are also the keys it looks up.
BENCHMARK(ReviewPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DiffReviewCards)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(CheckReviewSelection)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ReadCandidate)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Prints nothing when either median is absent, as when a filter leaves one benchmark out. Both
    // figures must share a unit: 30 ms beside 20 ms gives 1.50x, within a goal of 2.
    auto ratio = [&](const char* ours, const char* peer, double goal) {
        auto found = reporter.medians.find(ours);
        auto found_peer = reporter.medians.find(peer);
        if (found == reporter.medians.end() || found_peer == reporter.medians.end()) return;
        const double times = found->second / found_peer->second;
        std::printf("%s: %.2f ms; %s: %.2f ms; %.2fx (goal: within %.0fx)%s\n", ours, found->second, peer,
                    found_peer->second, times, goal, times <= goal ? "" : " -- over the goal");
    };
    std::printf("\nmedians of 5:\n");
    ratio("ReviewPage", "DiffReviewCards", 2);
    ratio("CheckReviewSelection", "ReadCandidate", 3);
    // A missed goal shows only in the printed text; the exit status stays 0.
    return 0;
}
