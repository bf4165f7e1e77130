// The live store's hot methods, each beside raw SQLite running the same statements on a copy of
// the same store in the same run:
// - `load` of a 16 MiB document (4,000 rows, each charged 4 KiB: 3,840 bytes and the 256 of its
//   row) (goal: at most 150 ms);
// - a local `append` and an `acknowledge` on a store of 100,000 rows, on tmpfs (goal: at most
//   2 ms each) and on disk (printed only);
// - `deckUnsent` over 100,000 unsent rows in 1,000 documents of 10 decks (goal: at most 50 ms);
// - opening a store filled near its 512 MiB cap, on disk, with the file in the page cache (warm)
//   and evicted from it before each opening (cold), beside raw SQLite opening the same file and
//   reading its version (printed only: the opening checks every page, so it grows with the file).
// Each request runs as the storage thread runs it: decoded, checked, in one immediate
// transaction, committed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "fernwick/live/live_database.hpp"
#include "fernwick/live/live_executor.hpp"
#include "fernwick_core/json_value.hpp"
#include "peer_comparison.hpp"

namespace {

using fernwick_core::json::Value;
namespace sqlite = fernwick_core::sqlite;

std::filesystem::path bench_folder(const char* base, const char* name) {
    auto folder = std::filesystem::path(base) / fmt::format("fernwick-live-bench-{}", name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

sqlite::Connection open_store(const std::filesystem::path& folder) {
    auto connection = fernwick::live_store::open_live_database(folder / "live.sqlite");
    if (!connection) {
        std::fprintf(stderr, "fernwick: the live store did not open in %s\n", folder.c_str());
        std::exit(1);
    }
    return std::move(*connection);
}

// One request as the storage thread runs it; false when it failed.
bool request(sqlite::Connection& connection, std::string_view method, Value args, Value* answer = nullptr) {
    auto decoded = fernwick::live_store::parse_live_store_request(method, std::move(args));
    if (!decoded) return false;
    auto transaction = sqlite::Transaction::begin(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return false;
    auto result = fernwick::live_store::execute_live_store_request(connection, std::move(*decoded));
    if (!result || !transaction->commit()) return false;
    if (answer) *answer = std::move(*result);
    return true;
}

// Rows written straight into the file: `documents` documents of `per_document` rows each.
void fill(sqlite::Connection& connection, int documents, int per_document, std::size_t bytes, const char* kind,
          const char* document_format) {
    connection.execute("BEGIN");
    auto record = connection.prepare(
        "INSERT INTO documents(account,instance,document,generation,data) VALUES('a','i',?1,'g',"
        "json_object('account','a','instance','i','document',?1,'generation','g','allocation','al',"
        "'replica',NULL,'base',''))");
    auto row = connection.prepare(
        "INSERT INTO rows(account,instance,document,generation,kind,bytes) VALUES('a','i',?1,'g',?2,?3)");
    const std::string blob(bytes, 'x');
    for (int d = 0; d < documents; ++d) {
        const std::string document = fmt::format(fmt::runtime(document_format), d % 10, d);
        record->bind_text(1, document);
        record->run();
        for (int r = 0; r < per_document; ++r) {
            row->bind_text(1, document);
            row->bind_text(2, kind);
            row->bind_blob(3, blob);
            row->run();
        }
    }
    connection.execute("COMMIT");
}

Value key(std::string_view document) { return Value{{"account", "a"}, {"instance", "i"}, {"document", document}}; }

struct Store {
    sqlite::Connection ours;
    sqlite::Connection peer;
};

// Two copies of one store: one for the methods, one for raw SQLite.
Store make_store(const char* base, const char* name, int documents, int per_document, std::size_t bytes,
                 const char* kind, const char* document_format) {
    const auto ours = bench_folder(base, name);
    const auto peer = bench_folder(base, (std::string(name) + "-peer").c_str());
    Store store{open_store(ours), open_store(peer)};
    fill(store.ours, documents, per_document, bytes, kind, document_format);
    fill(store.peer, documents, per_document, bytes, kind, document_format);
    return store;
}

Store& load_store() {
    static Store store = make_store("/dev/shm", "load", 1, 4000, 3840, "remote", "deck{}/c{}");
    return store;
}

void Load(benchmark::State& state) {
    auto& connection = load_store().ours;
    for (auto _ : state) {
        Value answer;
        if (!request(connection, "load", Value::array({key("deck0/c0")}), &answer) || answer["rows"].size() != 4000) {
            state.SkipWithError("load failed");
        }
        benchmark::DoNotOptimize(answer);
    }
}

void LoadRawSqlite(benchmark::State& state) {
    auto& connection = load_store().peer;
    for (auto _ : state) {
        connection.execute("BEGIN IMMEDIATE");
        std::size_t read = 0;
        for (const char* sql :
             {"SELECT data FROM documents WHERE account='a' AND instance='i' AND document='deck0/c0'",
              "SELECT COALESCE(SUM(length(bytes)+256),0) FROM rows WHERE account='a' AND instance='i' AND "
              "document='deck0/c0'",
              "SELECT seq,generation,kind,bytes,revision FROM rows WHERE account='a' AND instance='i' AND "
              "document='deck0/c0' ORDER BY seq",
              "SELECT data FROM commands WHERE account='a' AND instance='i' AND document='deck0/c0' ORDER BY "
              "created,operation",
              "SELECT data FROM pending WHERE account='a' AND instance='i' AND document='deck0/c0' ORDER BY "
              "updated,row,field,language"}) {
            auto statement = connection.prepare(sql);
            while (statement->step().value_or(false)) read += statement->column_blob(0).size();
        }
        connection.execute("COMMIT");
        benchmark::DoNotOptimize(read);
    }
}

// 100,000 acknowledged rows in 100 documents, on tmpfs or on disk.
Store& rows_store(bool disk) {
    static Store tmpfs = make_store("/dev/shm", "rows", 100, 1000, 64, "remote", "deck{}/c{}");
    static Store on_disk = make_store(std::filesystem::temp_directory_path().c_str(), "rows-disk", 100, 1000, 64,
                                      "remote", "deck{}/c{}");
    return disk ? on_disk : tmpfs;
}

void Append(benchmark::State& state) {
    auto& connection = rows_store(state.range(0) != 0).ours;
    for (auto _ : state) {
        if (!request(connection, "append", Value::array({key("deck0/c0"), "g", "local", "QUJD"}))) {
            state.SkipWithError("append failed");
        }
    }
}

void AppendRawSqlite(benchmark::State& state) {
    auto& connection = rows_store(state.range(0) != 0).peer;
    for (auto _ : state) {
        connection.execute("BEGIN IMMEDIATE");
        auto record = connection.prepare(
            "SELECT data FROM documents WHERE account='a' AND instance='i' AND document='deck0/c0'");
        record->step();
        auto unsent = connection.prepare(
            "SELECT COALESCE(SUM(length(bytes)),0) FROM rows WHERE account='a' AND instance='i' AND "
            "document='deck0/c0' AND kind='local' AND revision IS NULL");
        unsent->step();
        connection.execute(
            "INSERT INTO rows(account,instance,document,generation,kind,bytes) VALUES('a','i','deck0/c0','g',"
            "'local',x'414243')");
        connection.execute("COMMIT");
    }
}

void Acknowledge(benchmark::State& state) {
    auto& connection = rows_store(state.range(0) != 0).ours;
    std::int64_t seq = 1;
    for (auto _ : state) {
        if (!request(connection, "acknowledge", Value::array({Value::array({seq}), "rev"}))) {
            state.SkipWithError("acknowledge failed");
        }
        seq = seq % 100'000 + 1;
    }
}

void AcknowledgeRawSqlite(benchmark::State& state) {
    auto& connection = rows_store(state.range(0) != 0).peer;
    std::int64_t seq = 1;
    for (auto _ : state) {
        connection.execute("BEGIN IMMEDIATE");
        connection.execute(fmt::format("UPDATE rows SET revision='rev' WHERE seq={}", seq));
        connection.execute("COMMIT");
        seq = seq % 100'000 + 1;
    }
}

Store& unsent_store() {
    static Store store = make_store("/dev/shm", "unsent", 1000, 100, 16, "local", "deck{}/c{}");
    return store;
}

void DeckUnsent(benchmark::State& state) {
    auto& connection = unsent_store().ours;
    for (auto _ : state) {
        Value answer;
        if (!request(connection, "deckUnsent", Value::array({"a", "deck3"}), &answer) ||
            answer["changes"] != 10'000) {
            state.SkipWithError("deckUnsent failed");
        }
        benchmark::DoNotOptimize(answer);
    }
}

void DeckUnsentRawSqlite(benchmark::State& state) {
    auto& connection = unsent_store().peer;
    for (auto _ : state) {
        connection.execute("BEGIN IMMEDIATE");
        std::int64_t seen = 0;
        for (const char* sql :
             {"SELECT (SELECT COUNT(*) FROM rows WHERE account='a' AND substr(document,1,6)='deck3/' AND "
              "kind='local' AND revision IS NULL)+(SELECT COUNT(*) FROM commands WHERE account='a' AND "
              "substr(document,1,6)='deck3/')+(SELECT COUNT(*) FROM pending WHERE account='a' AND "
              "substr(document,1,6)='deck3/'),(SELECT COUNT(*) FROM drafts WHERE account='a' AND "
              "substr(document,1,6)='deck3/')",
              "SELECT document FROM rows WHERE account='a' AND substr(document,1,6)='deck3/' AND kind='local' AND "
              "revision IS NULL UNION SELECT document FROM commands WHERE account='a' AND "
              "substr(document,1,6)='deck3/' UNION SELECT document FROM pending WHERE account='a' AND "
              "substr(document,1,6)='deck3/' ORDER BY document"}) {
            auto statement = connection.prepare(sql);
            while (statement->step().value_or(false)) ++seen;
        }
        connection.execute("COMMIT");
        benchmark::DoNotOptimize(seen);
    }
}

// One store near the cap, on disk: 124 documents of 1,000 rows of 4,000 bytes, about 500 MiB.
const std::filesystem::path& capped_store() {
    static const std::filesystem::path file = [] {
        const auto folder = bench_folder(std::filesystem::temp_directory_path().c_str(), "capped");
        auto connection = open_store(folder);
        fill(connection, 124, 1000, 4000, "remote", "deck{}/c{}");
        return folder / "live.sqlite";
    }();
    return file;
}

// Drops the store's pages from the page cache, as after a restart of the machine.
void evict(const std::filesystem::path& file) {
    for (const auto& path : {file, std::filesystem::path(file.string() + "-wal")}) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) continue;
        ::fdatasync(descriptor);
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
        ::close(descriptor);
    }
}

// Times `open` on the capped store, evicting the file first when the benchmark's argument is 1.
template <class Open>
void time_openings(benchmark::State& state, Open open) {
    const auto& file = capped_store();
    for (auto _ : state) {
        if (state.range(0) != 0) {
            state.PauseTiming();
            evict(file);
            state.ResumeTiming();
        }
        if (!open(file)) state.SkipWithError("the store did not open");
    }
}

void OpenAtTheCap(benchmark::State& state) {
    time_openings(state, [](const std::filesystem::path& file) {
        return fernwick::live_store::open_live_database(file).has_value();
    });
}

void OpenAtTheCapRawSqlite(benchmark::State& state) {
    time_openings(state, [](const std::filesystem::path& file) {
        auto connection = sqlite::Connection::open(file.string());
        return connection && connection->user_version().has_value();
    });
}

BENCHMARK(Load)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(LoadRawSqlite)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(Append)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AppendRawSqlite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Acknowledge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AcknowledgeRawSqlite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DeckUnsent)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(DeckUnsentRawSqlite)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(OpenAtTheCap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OpenAtTheCapRawSqlite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints ours beside the peer with the goal in milliseconds.
void against_goal(const fernwick_bench::KeepingReporter& reporter, const std::string& ours, const std::string& peer,
                  const char* what, double goal_ms) {
    const auto pick = [&](const std::string& name) {
        if (auto found = reporter.medians.find(name); found != reporter.medians.end()) return found->second;
        if (auto found = reporter.milliseconds.find(name); found != reporter.milliseconds.end()) return found->second;
        return -1.0;
    };
    const double mine = pick(ours), theirs = pick(peer);
    if (mine < 0 || theirs < 0) return;
    const std::string goal = goal_ms <= 0 ? std::string(" (on disk, printed only)")
                             : fmt::format(" (goal: at most {} ms){}", goal_ms, mine <= goal_ms ? "" : " -- over the goal");
    std::printf("%s: %.3f ms; raw SQLite: %.3f ms; %.2fx%s\n", what, mine, theirs, mine / theirs, goal.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    against_goal(reporter, "Load", "LoadRawSqlite", "load of a 16 MiB document", 150);
    against_goal(reporter, "Append/0", "AppendRawSqlite/0", "local append, 100,000 rows, tmpfs", 2);
    against_goal(reporter, "Append/1", "AppendRawSqlite/1", "local append, 100,000 rows, disk", 0);
    against_goal(reporter, "Acknowledge/0", "AcknowledgeRawSqlite/0", "acknowledge, 100,000 rows, tmpfs", 2);
    against_goal(reporter, "Acknowledge/1", "AcknowledgeRawSqlite/1", "acknowledge, 100,000 rows, disk", 0);
    against_goal(reporter, "DeckUnsent", "DeckUnsentRawSqlite", "deckUnsent, 100,000 rows in 1,000 documents", 50);
    against_goal(reporter, "OpenAtTheCap/0", "OpenAtTheCapRawSqlite/0", "opening at the cap, warm", 0);
    against_goal(reporter, "OpenAtTheCap/1", "OpenAtTheCapRawSqlite/1", "opening at the cap, cold", 0);
    for (const char* name : {"load", "rows", "rows-disk", "unsent", "capped"}) {
        for (const char* suffix : {"", "-peer"}) {
            for (const auto& base : {std::filesystem::path("/dev/shm"),
                                                      std::filesystem::temp_directory_path()}) {
                std::filesystem::remove_all(base /
                                            fmt::format("fernwick-live-bench-{}{}", name, suffix));
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
