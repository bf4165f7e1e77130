// Study at scale: a progress store of 200,000 card directions and 1,000,000
// answers, and a library folder of 10,000 cards in 20 deck files (30% of them
// due, half due later, the rest new), read into the library index as the
// program holds it.
//
// - Answer: one answer in an open session as the `answer` command does it
//   (schedule, record in one transaction, advance the queue, build and write
//   the session view). Beside it, the peer figure: the same two writes (item
//   upsert and answer insert in one transaction) through the bare sqlite3 API
//   with statements prepared once, which is the floor of any answer.
// - RecordAnswerOnly / SessionViewOnly: the two halves of an answer.
// - StartSession: `start_session` over the library, with the whole store and
//   with a store holding only the library's card directions.
//
// Usage: fernwick-study-bench [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../core/tests/scratch_folder.hpp"
#include "../testing/study_decks.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/progress.hpp"
#include "fernwick_core/schedule.hpp"
#include "fernwick_core/session.hpp"

namespace progress = fernwick_core::progress;
namespace schedule = fernwick_core::schedule;
namespace session = fernwick_core::session;
namespace sqlite = fernwick_core::sqlite;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kDayMs = schedule::kDayMs;
constexpr int kLibraryDecks = 20;
constexpr int kCardsPerDeck = 500;

template <typename T>
T must(std::expected<T, progress::ProgressError> result) {
    if (!result) throw std::runtime_error(result.error().render());
    return std::move(*result);
}

void must_execute(sqlite::Connection& db, std::string_view sql) {
    if (auto done = db.execute(sql); !done) throw std::runtime_error(done.error().render());
}

// A progress store in a folder of its own.
struct Store {
    fernwick_test::ScratchFolder folder;
    sqlite::Connection db =
        must(progress::open_progress_store(fernwick_core::files::linux_file_system(), folder.path()));
};

// Items for the library's cards (`library_items`: 30% due, 50% due later,
// 20% new) and, when `full`, for 190,000 more card directions of other decks,
// with five answers each up to 1,000,000.
std::unique_ptr<Store> make_store(bool full) {
    auto store = std::make_unique<Store>();
    must_execute(store->db, "BEGIN");
    must_execute(store->db,
                 fmt::format(R"(
        WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {cards} - 1)
        INSERT INTO item SELECT 'deck-' || (i / {per_deck}), 'c' || (i % {per_deck}), 'forward', 8.0, 5.0,
            CASE WHEN i % 10 < 3 THEN {now} - 3600000 ELSE {now} + (i % 30 + 1) * {day} END,
            {now} - 5 * {day}, 4, 0, 0, {now} - 60 * {day}
        FROM n WHERE i % 10 < 8;)",
                             fmt::arg("cards", kLibraryDecks * kCardsPerDeck), fmt::arg("per_deck", kCardsPerDeck),
                             fmt::arg("now", kNow), fmt::arg("day", kDayMs)));
    if (full) {
        must_execute(store->db, fmt::format(R"(
            WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 190000 - 1)
            INSERT INTO item SELECT 'other-' || (i / 1000), 'card-' || (i % 1000), 'forward', 8.0, 5.0,
                {now} + (i % 30) * {day}, {now} - 5 * {day}, 5, 0, 0, {now} - (i % 400) * {day} FROM n;
            WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000 - 1)
            INSERT INTO review (deck, card, direction, at, rating, elapsed_ms, previous)
                SELECT 'other-' || (i / 5 / 1000), 'card-' || (i / 5 % 1000), 'forward',
                    {now} - (i % 400) * {day} + (i % 5) * {day}, 1 + i % 4, 6000, NULL FROM n;)",
                                            fmt::arg("now", kNow), fmt::arg("day", kDayMs)));
    }
    must_execute(store->db, "COMMIT");
    return store;
}

Store& full_store() {
    static std::unique_ptr<Store> store = make_store(true);
    return *store;
}

// The decks written as files into a library folder of their own and scanned.
struct Library {
    fernwick_test::ScratchFolder folder;
    fernwick_core::library::LibraryIndex index{folder.path()};
};

const fernwick_core::library::LibraryIndex& library_index() {
    static const std::unique_ptr<Library> library = [] {
        auto made = std::make_unique<Library>();
        for (int i = 0; i < kLibraryDecks; ++i) {
            const auto deck =
                fernwick_testing::study_deck(fmt::format("deck-{}", i), fmt::format("Deck {}", i), kCardsPerDeck);
            const auto bytes = fernwick_core::deck_file::write_deck_file(deck);
            if (!bytes) throw std::runtime_error("deck too large");
            fernwick_test::write_bytes(made->folder / fmt::format("deck-{}.json", i), *bytes);
        }
        fernwick_core::library::rescan_library(made->index);
        if (made->index.ids.size() != kLibraryDecks) throw std::runtime_error("the decks did not load");
        return made;
    }();
    return library->index;
}

schedule::StudyClock study_clock() {
    return schedule::make_study_clock(schedule::local_time_zone(), 4, 0.9f, {});
}

// Every answer commits, as in use; the store grows by the answers given.
void answer(benchmark::State& state) {
    Store& store = full_store();
    session::LibraryDecks library(library_index());
    const auto clock = study_clock();
    const session::StudyContext context{store.db, library, clock};
    session::OpenSessions open;
    std::int64_t now = kNow;
    auto view = session::start_study_session(open, context, {session::Scope::All{}}, 20, 0, now);
    std::uint32_t id = view->id;
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (!view->current) {
            // Everything due was answered: study again once all of it is due.
            state.PauseTiming();
            now += 60 * kDayMs;
            open.remove(id);
            view = session::start_study_session(open, context, {session::Scope::All{}}, 20, 0, now);
            id = view->id;
            state.ResumeTiming();
        }
        now += 4000;
        view = session::answer_in_session(open, context, id, view->current->key, progress::Rating::Good, 4000, now);
        if (!view) throw std::runtime_error(view.error().message());
        bytes += session::write_session_view(*view).size();
    }
    state.counters["queue"] = static_cast<double>(view->remaining);
    benchmark::DoNotOptimize(bytes);
}

// The peer: the answer's two writes through the bare API, statements
// prepared once.
void bare_sqlite_answer(benchmark::State& state) {
    Store& store = full_store();
    sqlite3* db = store.db.handle();
    sqlite3_stmt* upsert = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO item (deck, card, direction, stability, difficulty, due, last_review, reps, "
                       "lapses, learning, introduced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
                       "ON CONFLICT (deck, card, direction) DO UPDATE SET stability = excluded.stability, "
                       "difficulty = excluded.difficulty, due = excluded.due, last_review = excluded.last_review, "
                       "reps = excluded.reps, lapses = excluded.lapses, learning = excluded.learning, "
                       "introduced = excluded.introduced",
                       -1, &upsert, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO review (deck, card, direction, at, rating, elapsed_ms, previous) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       -1, &insert, nullptr);
    std::int64_t i = 0;
    for (auto _ : state) {
        const std::string card = fmt::format("c{}", i % kCardsPerDeck);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_text(upsert, 1, "deck-3", -1, SQLITE_STATIC);
        sqlite3_bind_text(upsert, 2, card.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(upsert, 3, "forward", -1, SQLITE_STATIC);
        sqlite3_bind_double(upsert, 4, 8.5);
        sqlite3_bind_double(upsert, 5, 5.0);
        sqlite3_bind_int64(upsert, 6, kNow + i + kDayMs);
        sqlite3_bind_int64(upsert, 7, kNow + i);
        sqlite3_bind_int64(upsert, 8, 5);
        sqlite3_bind_int64(upsert, 9, 0);
        sqlite3_bind_int64(upsert, 10, 0);
        sqlite3_bind_int64(upsert, 11, kNow);
        sqlite3_step(upsert);
        sqlite3_reset(upsert);
        sqlite3_bind_text(insert, 1, "deck-3", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, card.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, "forward", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 4, kNow + i);
        sqlite3_bind_int64(insert, 5, 3);
        sqlite3_bind_int64(insert, 6, 4000);
        sqlite3_bind_text(insert, 7,
                          R"({"stability":8.0,"difficulty":5.0,"due":1,"last_review":1,"reps":4,"lapses":0,)"
                          R"("learning":false,"introduced":1})",
                          -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        ++i;
    }
    sqlite3_finalize(upsert);
    sqlite3_finalize(insert);
}

void record_answer_only(benchmark::State& state) {
    Store& store = full_store();
    const auto clock = study_clock();
    std::int64_t i = 0;
    for (auto _ : state) {
        const progress::ProgressKey key{"deck-3", fmt::format("c{}", i % kCardsPerDeck), progress::Direction::Forward};
        const auto previous = must(progress::read_progress_item(store.db, key));
        const auto next = schedule::schedule_answer(clock, key, previous, progress::Rating::Good, kNow + i);
        must(progress::record_answer(store.db, {key, previous, next, progress::Rating::Good, kNow + i, 4000}));
        ++i;
    }
}

void session_view_only(benchmark::State& state) {
    Store& store = full_store();
    session::LibraryDecks library(library_index());
    const auto clock = study_clock();
    const session::StudyContext context{store.db, library, clock};
    session::OpenSessions open;
    const auto view = session::start_study_session(open, context, {session::Scope::All{}}, 20, 0, kNow);
    for (auto _ : state) {
        auto again = session::study_session_view(open, context, view->id, kNow);
        benchmark::DoNotOptimize(session::write_session_view(*again));
    }
    state.counters["queue"] = static_cast<double>(view->remaining);
}

void start_session(benchmark::State& state) {
    std::unique_ptr<Store> own;
    Store* store = &full_store();
    if (state.range(0) == 0) {
        own = make_store(false);
        store = own.get();
    }
    session::LibraryDecks library(library_index());
    const auto clock = study_clock();
    const session::StudyContext context{store->db, library, clock};
    session::OpenSessions open;
    std::uint32_t queue = 0;
    for (auto _ : state) {
        auto view = session::start_study_session(open, context, {session::Scope::All{}}, 20, 0, kNow);
        queue = view->remaining;
    }
    state.counters["queue"] = queue;
    state.SetLabel(state.range(0) == 0 ? "10k items" : "200k items, 1M answers");
}

}  // namespace

// Registered in this order so that the benchmarks that only read run on the
// store as it was made; the answering ones add to it.
BENCHMARK(start_session)->Name("StartSession")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(session_view_only)->Name("SessionViewOnly")->Unit(benchmark::kMicrosecond);
BENCHMARK(answer)->Name("Answer")->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_sqlite_answer)->Name("Answer/peer:bare-sqlite-writes")->Unit(benchmark::kMicrosecond);
BENCHMARK(record_answer_only)->Name("RecordAnswerOnly")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
