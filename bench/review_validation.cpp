// Validating a review packet of 20,000 changes (10,000 cards sent, 10,000 removed) against a
// candidate deck file just under the 8 MiB limit, beside reading that deck file twice, which is
// the goal to stay under. The request is about as large as the candidate; the validation reads it
// on the caller's thread while the request's encoding check and the deck files' reads run on
// threads of their own, so the candidate's one read is the longest part. "Time" is the wall-clock
// figure to compare; "CPU" counts the caller's thread only.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/managed/review_packet.hpp"
#include "fernwick_core/managed/review_request.hpp"

namespace {

namespace managed = fernwick_core::managed;
namespace deck_file = fernwick_core::deck_file;
namespace model = fernwick_core::model;

constexpr int kCards = 10'000;

std::string deck_text(std::string_view prefix, std::size_t meaning_length) {
    std::vector<std::string> cards;
    for (int i = 0; i < kCards; ++i) {
        cards.push_back(fmt::format(R"({{"id":"{}{}","kind":"word","text":"사과","meaning":{{"en":"{}"}}}})", prefix, i,
                                    std::string(meaning_length, 'm')));
    }
    return fmt::format(R"({{"format":3,"id":"deck-1","title":"Deck","language":"ko","cards":[{}]}})",
                       fmt::join(cards, ","));
}

struct Workload {
    std::string candidate;
    std::string base;
    std::string request;
    managed::ReviewIdentity identity{"/lib",           "deck-1",        "acc", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
                                     "/lib/deck.json", "/lib/deck.json"};

    Workload() {
        // The largest meanings that keep the candidate within the deck file limit.
        std::size_t meaning = 900;
        do {
            candidate = deck_text("c", --meaning);
        } while (candidate.size() > deck_file::max_deck_file_bytes);
        base = deck_text("r", 20);
        managed::Request parsed;
        parsed.operation_id = "11111111-2222-4333-8444-000000000001";
        parsed.format = 3;
        auto deck = deck_file::read_deck_file(candidate).value().deck;
        parsed.language = deck.language;
        for (int i = 0; i < kCards; ++i) {
            parsed.changes.push_back({deck.cards[i].id, std::nullopt, deck.cards[i]});
            parsed.changes.push_back(
                {model::validate_id(fmt::format("r{}", i)).value(), managed::Expected{1}, std::nullopt});
        }
        request = managed::encode_review_request(parsed);
    }
};

const Workload& workload() {
    static const Workload w;
    return w;
}

void BM_ValidateReviewPayload(benchmark::State& state) {
    const Workload& w = workload();
    for (auto _ : state) {
        // The journal hands its bytes over; the copies are not part of the validation.
        state.PauseTiming();
        std::string request = w.request;
        std::string candidate = w.candidate;
        std::string base = w.base;
        state.ResumeTiming();
        auto packet =
            managed::validate_review_payload(w.identity, std::move(request), std::move(candidate), std::move(base));
        if (!packet) state.SkipWithError(packet.error().render().c_str());
        benchmark::DoNotOptimize(packet);
    }
    state.counters["candidate_bytes"] = static_cast<double>(w.candidate.size());
    state.counters["request_bytes"] = static_cast<double>(w.request.size());
}

void BM_ReadCandidateDeckTwice(benchmark::State& state) {
    const Workload& w = workload();
    for (auto _ : state) {
        auto first = deck_file::read_deck_file(w.candidate);
        auto second = deck_file::read_deck_file(w.candidate);
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(second);
    }
}

BENCHMARK(BM_ValidateReviewPayload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCandidateDeckTwice)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
