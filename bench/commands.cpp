// The library commands the interface runs most (`library` after every answer, `deck`), through
// the real dispatcher, context, library index and progress store, on a large library: 1,000 decks
// of 50 cards (50,000 cards), 200,000 progress items (the 50,000 present card directions and
// 150,000 of cards since removed) and 1,000,000 answers over the last 140 days; and `save_card`
// on a deck file of about 8 MiB.
// Goal: every view under 50 ms at that size.
#include "fernwick/commands.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>

#include "fernwick/setup.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/json_value.hpp"
#include "quiet_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace progress = fernwick_core::progress;

constexpr int kDecks = 1000;
constexpr int kCardsPerDeck = 50;
constexpr int kItems = 200'000;
constexpr int kAnswers = 1'000'000;
constexpr std::int64_t kDayMs = 86'400'000;

// An application without a window that drops its events.
using fernwick::benchmarks::QuietApp;

std::string deck_text(int deck, int cards, std::size_t note_bytes = 0) {
    const std::string note(note_bytes, 'n');
    std::string text =
        fmt::format(R"({{"format": 1, "id": "deck-{}", "title": "Deck {}", "language": "es", "cards": [)", deck, deck);
    for (int card = 0; card < cards; ++card) {
        text += fmt::format(R"({}{{"id": "c{}", "kind": "word", "text": "palabra {}", "meaning": {{"en": "word {}"}})",
                            card == 0 ? "" : ",", card, card, card);
        if (note_bytes > 0) text += fmt::format(R"(, "note": {{"en": "{}", "de": "{}"}})", note, note);
        text += "}";
    }
    return text + "]}\n";
}

// The library, the progress store and the running application, made once for all benchmarks.
class LargeLibrary {
public:
    LargeLibrary() : root_(fs::temp_directory_path() / ("fernwick-commands-bench-" + std::to_string(::getpid()))) {
        fs::remove_all(root_);
        const fs::path library = root_ / "home" / "Documents" / "Fernwick";
        fs::create_directories(library);
        for (int deck = 0; deck < kDecks; ++deck) {
            std::ofstream(library / fmt::format("deck-{}.json", deck)) << deck_text(deck, kCardsPerDeck);
        }
        // About 8 MiB once written by the program: 1,900 cards with a note of 2 x 1,990 characters each (a text holds
        // at most 2,000).
        std::ofstream(library / "big.json") << deck_text(kDecks, 1900, 1990);

        system_ = fernwick::benchmarks::quiet_context_system(root_);
        auto opened = fernwick::open_app_context(system_);
        if (!opened) throw std::runtime_error(opened.error());
        fill_progress(opened->progress_store, fernwick::now_unix_ms(clock_));
        app_.states().manage(std::make_shared<fernwick::Shared>(std::move(opened), nullptr, system_));
        fernwick::register_sharing_service(app_);
        fernwick::register_app_commands(table_);
    }
    ~LargeLibrary() { fs::remove_all(root_); }

    fernwick::Reply call(std::string name, std::string arguments) {
        std::promise<fernwick::Reply> promise;
        auto reply = promise.get_future();
        dispatcher_.handle(fernwick::Invocation{std::move(name), std::move(arguments), "main",
                                                [&promise](fernwick::Reply r) { promise.set_value(std::move(r)); }});
        return reply.get();
    }

private:
    static void fill_progress(fernwick_core::sqlite::Connection& db, std::int64_t now) {
        std::mt19937_64 random(17);
        auto run = [&](std::string_view sql) {
            if (!db.execute(sql)) throw std::runtime_error("the progress store refused the benchmark's data");
        };
        run("BEGIN");
        for (int i = 0; i < kItems; ++i) {
            // The first 50,000 are the present cards; the rest belong to cards since removed.
            const int deck = (i / kCardsPerDeck) % kDecks;
            const int card = i < kDecks * kCardsPerDeck ? i % kCardsPerDeck : kCardsPerDeck + i;
            progress::Item item;
            item.stability = 10;
            item.difficulty = 5;
            item.due = now + static_cast<std::int64_t>(random() % (30 * kDayMs)) - 2 * kDayMs;
            item.last_review = now - kDayMs;
            item.reps = 3;
            item.introduced = now - 30 * kDayMs;
            const progress::ProgressKey key{fmt::format("deck-{}", deck), fmt::format("c{}", card)};
            if (!progress::upsert_progress_item(db, key, item)) throw std::runtime_error("item not stored");
        }
        auto insert = db.prepare(
            "INSERT INTO review(deck, card, direction, at, rating, elapsed_ms, previous) VALUES (?1, ?2, ?3, ?4, ?5, "
            "?6, NULL)");
        if (!insert) throw std::runtime_error("review insert not prepared");
        for (int i = 0; i < kAnswers; ++i) {
            const int deck = static_cast<int>(random() % kDecks);
            const bool ok = insert->bind_text(1, fmt::format("deck-{}", deck)) &&
                            insert->bind_text(2, fmt::format("c{}", random() % kCardsPerDeck)) &&
                            insert->bind_text(3, "forward") &&
                            insert->bind_int64(4, now - static_cast<std::int64_t>(random() % (140 * kDayMs))) &&
                            insert->bind_int64(5, 3) && insert->bind_int64(6, 4000) && insert->run();
            if (!ok) throw std::runtime_error("answer not stored");
        }
        run("COMMIT");
    }

    fs::path root_;
    fernwick::ContextSystem system_;
    fernwick::SystemClock clock_;
    QuietApp app_{clock_};
    fernwick::CommandTable table_;
    fernwick::Dispatcher dispatcher_{app_, table_};
};

LargeLibrary& library() {
    static LargeLibrary instance;
    return instance;
}

void expect_ok(benchmark::State& state, const fernwick::Reply& reply) {
    if (!reply.ok) state.SkipWithError(reply.json.c_str());
}

void BM_LibraryView(benchmark::State& state) {
    auto& large = library();
    for (auto _ : state) expect_ok(state, large.call("library", "{}"));
}
BENCHMARK(BM_LibraryView)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeckView(benchmark::State& state) {
    auto& large = library();
    for (auto _ : state) expect_ok(state, large.call("deck", R"({"id": "deck-500"})"));
}
BENCHMARK(BM_DeckView)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveCardIn8MiBDeck(benchmark::State& state) {
    auto& large = library();
    static std::string revision = "null";  // the card stays between runs of this function
    static int round = 0;
    for (auto _ : state) {
        const auto reply =
            large.call("save_card",
                       fmt::format(R"({{"deck": "deck-{}", "card": {{"id": "bench-card", "kind": "word", "text": "otra",
                "meaning": {{"en": "round {}"}}}}, "revision": {}}})",
                                   kDecks, ++round, revision));
        if (!reply.ok) {
            state.SkipWithError(reply.json.c_str());
            break;
        }
        const auto at = reply.json.find("\"revision\":\"");
        revision = "\"" + reply.json.substr(at + 12, 16) + "\"";
    }
}
BENCHMARK(BM_SaveCardIn8MiBDeck)->Unit(benchmark::kMillisecond)->UseRealTime();

// One answer to the head of a session over all decks, with the library view that the interface
// reads after every answer when `with_library_view` is set. Each answer is taken back untimed, so
// every round answers the same card against the same store. Goal: both together under 30 ms.
void answer_rounds(benchmark::State& state, bool with_library_view) {
    auto& large = library();
    const auto started = large.call("start_session", R"({"scope": {"kind": "all"}, "extraNew": 0})");
    const auto view = fernwick_core::json::parse_value(started.json);
    if (!started.ok || !view) {
        state.SkipWithError(started.json.c_str());
        return;
    }
    const auto id = (*view)["id"].get<std::uint32_t>();
    const std::string answer = fmt::format(R"({{"session": {}, "key": "k1", "rating": "good", "elapsedMs": 4000}})", id);
    const std::string undo = fmt::format(R"({{"session": {}}})", id);
    for (auto _ : state) {
        const auto answered = large.call("answer", answer);
        expect_ok(state, answered);
        if (with_library_view) expect_ok(state, large.call("library", "{}"));
        state.PauseTiming();
        if (answered.json.find(R"("answered":1,)") == std::string::npos) {
            state.SkipWithError("the answer did not count: the session has no card to answer");
            break;
        }
        expect_ok(state, large.call("undo", undo));
        state.ResumeTiming();
    }
    // The session stays open: ending it would start a fit of the memory model on a million answers.
}

void BM_Answer(benchmark::State& state) { answer_rounds(state, false); }
BENCHMARK(BM_Answer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnswerThenLibraryView(benchmark::State& state) { answer_rounds(state, true); }
BENCHMARK(BM_AnswerThenLibraryView)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
