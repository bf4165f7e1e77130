// Shared decks in the library, each beside `write_deck_file` alone on the same decks:
// - placing the service's answer for a 10,000-card deck at a new revision (reading the answer,
//   rendering the projection, the store transaction, reading it back into the library index);
//   goal: at most 150 ms;
// - a refresh of the shared-deck list of 100 listed decks of 1,000 cards, every deck at a new
//   revision, against the loopback double of the service; goal: at most 3 s.
// Figures are medians of the repetitions.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fernwick/account/account.hpp"
#include "fernwick/platform/credential_store.hpp"
#include "fernwick/service/http_client.hpp"
#include "fernwick/setup.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing/placing.hpp"
#include "fernwick/sharing/refresh.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/json_value.hpp"
#include "peer_comparison.hpp"
#include "service_double.hpp"
#include "quiet_app.hpp"

namespace {

using namespace fernwick;
namespace fs = std::filesystem;
namespace json = fernwick_core::json;

constexpr int kPlacedCards = 10'000;
constexpr int kListedDecks = 100;
constexpr int kListedCards = 1'000;
constexpr double kPlaceGoalMs = 150;
constexpr double kRefreshGoalMs = 3000;

// An application without a window that drops its events.
using benchmarks::QuietApp;

std::string remote_id(int deck) { return fmt::format("6f1c2a3b-4d5e-4f60-8a7b-{:012x}", deck); }

// The service's answer for one shared deck of `cards` word cards at `revision`, as text.
std::string deck_answer_text(const std::string& remote, int cards, std::uint64_t revision) {
    std::string list;
    std::string revisions;
    for (int i = 0; i < cards; ++i) {
        list += fmt::format(
            R"({}{{"id":"c{}","kind":"word","text":"palabra {}","meaning":{{"en":"word {} with a short gloss"}},"note":{{"en":"a note that makes the card a little longer"}}}})",
            i ? "," : "", i, i, i);
        revisions += fmt::format(R"({}"c{}":1)", i ? "," : "", i);
    }
    return fmt::format(
        R"({{"id":"{}","deck":{{"format":1,"id":"remote","title":"Shared","language":"es","cards":[{}]}},"revision":{},"card_revisions":{{{}}},"sharing":{{"role":"edit","language_workflow":false}}}})",
        remote, list, revision, revisions);
}

// The deck model of an answer, as `write_deck_file` takes it.
fernwick_core::model::Deck deck_of(const json::Value& answer) {
    auto deck = sharing::shared_deck_from_value(answer["deck"]);
    if (!deck) throw std::runtime_error("the benchmark's deck did not read");
    return std::move(*deck);
}

// A library with the shared-deck store, the sharing service, the loopback double and a signed-in
// session, made once for all benchmarks.
class SharedLibrary {
public:
    SharedLibrary() : root_(fs::temp_directory_path() / ("fernwick-shared-bench-" + std::to_string(::getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_ / "home" / "Documents" / "Fernwick");
        system_ = benchmarks::quiet_context_system(root_);
        auto opened = open_app_context(system_);
        if (!opened) throw std::runtime_error(opened.error());
        library_root_ = opened->library.root;
        app_.states().manage(std::make_shared<Shared>(std::move(opened), nullptr, system_));
        register_sharing_service(app_);
        service_ = *sharing_service(app_);

        accounts_ = std::make_shared<account::AccountService>(
            app_, account::AccountConfig{"dev.fernwick", std::move(*service::HttpClient::build(double_.url(), clock_)),
                                         std::make_shared<platform::MemoryCredentialStore>()});
        {
            auto data = accounts_->lock();
            data->session = account::SavedSession{"tok_0123456789abcdef", {"u1", "ann@example.com", "Ann"}};
        }
        session_ = *account::current_session(accounts_);
    }
    ~SharedLibrary() { fs::remove_all(root_); }

    sharing::Checked<std::string> place(const json::Value& answer) {
        return sharing::place_shared_deck(*service_, app_, session_, library_root_, answer, std::nullopt);
    }

    std::expected<void, CommandError> refresh() {
        std::promise<std::expected<void, CommandError>> done;
        sharing::refresh_shared_decks(service_, app_, session_, library_root_,
                                      [&done](std::expected<void, CommandError> outcome) { done.set_value(outcome); });
        return done.get_future().get();
    }

    // Lists the decks and answers each at `revision`.
    void script_list(std::uint64_t revision) {
        double_.reset();
        json::Value decks = json::Value::array();
        for (int deck = 0; deck < kListedDecks; ++deck) {
            decks.push_back(json::Value{{"id", remote_id(deck)}});
            testing::ScriptedAnswer answer;
            answer.body = deck_answer_text(remote_id(deck), kListedCards, revision);
            double_.script("/api/v1/sharing/decks/" + remote_id(deck), answer);
        }
        testing::ScriptedAnswer list;
        list.body = json::to_text(json::Value{{"decks", decks}});
        double_.script("/api/v1/sharing", list);
    }

private:
    fs::path root_;
    fs::path library_root_;
    ContextSystem system_;
    testing::ServiceDouble double_;
    SystemClock clock_;
    QuietApp app_{clock_};
    std::shared_ptr<SharingService> service_;
    std::shared_ptr<account::AccountService> accounts_;
    account::SessionHandle session_;
};

SharedLibrary& shared_library() {
    static SharedLibrary made;
    return made;
}

const json::Value& placed_answer() {
    static const json::Value answer = *json::parse_value(deck_answer_text(remote_id(9999), kPlacedCards, 1));
    return answer;
}

void PlaceSharedDeck(benchmark::State& state) {
    auto& library = shared_library();
    json::Value answer = placed_answer();
    static std::uint64_t revision = 0;
    for (auto _ : state) {
        answer["revision"] = ++revision;  // every placement stores a new revision
        auto placed = library.place(answer);
        if (!placed) state.SkipWithError(placed.error().message.c_str());
        benchmark::DoNotOptimize(placed);
    }
}

void WriteDeckFile10k(benchmark::State& state) {
    const auto deck = deck_of(placed_answer());
    for (auto _ : state) {
        auto text = fernwick_core::deck_file::write_deck_file(deck);
        if (!text) state.SkipWithError("the deck did not write");
        benchmark::DoNotOptimize(text);
    }
}

void RefreshSharedDecks(benchmark::State& state) {
    auto& library = shared_library();
    static std::uint64_t revision = 0;
    for (auto _ : state) {
        state.PauseTiming();
        library.script_list(++revision);  // every listed deck changed since the last refresh
        state.ResumeTiming();
        auto refreshed = library.refresh();
        if (!refreshed) state.SkipWithError(refreshed.error().message.c_str());
    }
}

void WriteDeckFile100x1k(benchmark::State& state) {
    std::vector<fernwick_core::model::Deck> decks;
    for (int deck = 0; deck < kListedDecks; ++deck) {
        decks.push_back(deck_of(*json::parse_value(deck_answer_text(remote_id(deck), kListedCards, 1))));
    }
    for (auto _ : state) {
        for (const auto& deck : decks) {
            auto text = fernwick_core::deck_file::write_deck_file(deck);
            if (!text) state.SkipWithError("a deck did not write");
            benchmark::DoNotOptimize(text);
        }
    }
}

BENCHMARK(PlaceSharedDeck)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(WriteDeckFile10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(RefreshSharedDecks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(WriteDeckFile100x1k)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto line = [&](const char* ours, const char* peer, double goal_ms) {
        const auto found = reporter.medians.find(ours);
        const auto found_peer = reporter.medians.find(peer);
        if (found == reporter.medians.end() || found_peer == reporter.medians.end()) return;
        std::printf("%s: %.2f ms; %s: %.2f ms; %.2fx (goal: at most %.0f ms)%s\n", ours, found->second, peer,
                    found_peer->second, found->second / found_peer->second, goal_ms,
                    found->second <= goal_ms ? "" : " -- over the goal");
    };
    std::printf("\nmedians:\n");
    line("PlaceSharedDeck", "WriteDeckFile10k", kPlaceGoalMs);
    line("RefreshSharedDecks", "WriteDeckFile100x1k", kRefreshGoalMs);
    return 0;
}
