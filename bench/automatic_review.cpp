// One automatic file-review pass over 200 watched shared deck files of 1 MiB each that have not
// changed since the last pass, beside reading the same files and hashing each with SHA-256 in a
// plain loop. Goal: within 1.5x, and no request reaches the service. Figures are medians of the
// repetitions. The pass also reads each file's base from "sharing.sqlite" (hashing it with the file
// only when the store changed since the last pass; the first pass, printed apart, hashes both), lists
// the watched decks and runs the proof upkeep; the plain loop does none of that. The passes share
// one memory, as the review-apply worker's passes do.
#include "fernwick/sharing/review/automatic_review.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fernwick/account/account.hpp"
#include "fernwick/platform/credential_store.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/managed/file_sync.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "peer_comparison.hpp"
#include "quiet_app.hpp"
#include "service_double.hpp"

namespace {

using namespace fernwick;
namespace managed = fernwick_core::managed;

constexpr int kFiles = 200;
constexpr int kCardsPerFile = 1'000;  // about 1 MiB a file
const std::string kToken = "tok_0123456789abcdef";

using benchmarks::QuietApp;

std::string deck_text(const std::string& local) {
    std::string out = fmt::format(R"({{"format":3,"id":"{}","title":"Deck","language":"ko","cards":[)", local);
    // A text field holds at most 2,000 characters.
    const std::string filler(1'000, 'x');
    for (int i = 0; i < kCardsPerFile; ++i) {
        out += fmt::format(R"({}{{"id":"c{}","kind":"word","text":"단어 {}","meaning":{{"en":"{}"}}}})", i ? "," : "",
                           i, i, filler);
    }
    return out + "]}";
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// A data folder and library of their own, a signed-in account, and 200 shared decks in automatic
// file sharing whose library files equal their bases.
struct Bench {
    testing::ServiceDouble service;
    SystemClock clock;
    QuietApp app{clock};
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / fmt::format("fernwick-automatic-review-bench-{}", ::getpid());
    std::shared_ptr<SharingService> sharing;
    std::vector<std::filesystem::path> files;
    // Kept from one pass to the next, as the review-apply worker keeps it.
    const std::shared_ptr<sharing::review::AutomaticReviewMemory> memory =
        std::make_shared<sharing::review::AutomaticReviewMemory>();

    Bench() {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "home" / "Documents" / "Fernwick");
        const ContextSystem system = benchmarks::quiet_context_system(folder);
        app.states().manage(std::make_shared<Shared>(open_app_context(system), nullptr, system));
        register_sharing_service(app);
        sharing = *sharing_service(app);
        auto accounts = std::make_shared<account::AccountService>(
            app, account::AccountConfig{"dev.fernwick", std::move(*service::HttpClient::build(service.url(), clock)),
                                        std::make_shared<platform::MemoryCredentialStore>()});
        {
            auto data = accounts->lock();
            data->session = account::SavedSession{kToken, {"u1", "ann@example.com", "Ann"}};
        }
        app.states().manage(std::make_shared<Online>(Online{accounts, AccountErrorKind::server}));

        auto guard = app.states().get<Shared>()->context.lock();
        AppContext& context = ***guard;
        for (int n = 0; n < kFiles; ++n) {
            managed::Replica replica;
            replica.account = "u1";
            replica.remote = fmt::format("4b1d6a3e-2c9f-4e8a-9d51-{:012x}", n);
            replica.local = fmt::format("deck-{}", n);
            replica.root = context.library.root;
            replica.path = replica.root / (replica.local + ".json");
            replica.revision = 1;
            replica.view = fernwick_core::json::Value{{"role", "edit"}, {"file_sync", 1}};
            const std::string bytes = deck_text(replica.local);
            if (auto placed = managed::insert_replica(context.sharing_store, replica, bytes, bytes); !placed) {
                fail("replica", placed.error().render());
            }
            if (auto token = managed::switch_file_sync_on(context.sharing_store, replica, std::nullopt); !token) {
                fail("file sync", token.error().render());
            }
            std::ofstream(replica.path, std::ios::binary) << bytes;
            files.push_back(replica.path);
        }
    }
    ~Bench() { std::filesystem::remove_all(folder); }

    // One pass; false when it did not end quietly.
    bool pass() {
        std::promise<std::expected<bool, CommandError>> done;
        sharing::review::run_automatic_file_review(
            app, sharing, [&](std::expected<bool, CommandError> outcome) { done.set_value(std::move(outcome)); }, {},
            memory);
        const auto outcome = done.get_future().get();
        return outcome && !*outcome;
    }
    std::size_t watched() {
        auto watch = sharing->review_watch.lock();
        std::size_t settled = 0;
        for (const auto& item : (*watch)->entries) settled += item.second.last_seen ? 1 : 0;
        return settled;
    }
};

// Made on first use, so a run filtered to other benchmarks never builds it, and let go at the end of
// main: its data folder holds over a gigabyte that must not outlive the run.
std::unique_ptr<Bench> made_bench;

Bench& bench() {
    if (!made_bench) made_bench = std::make_unique<Bench>();
    return *made_bench;
}

// How long the first pass took, which settles every file (each read and compared with its base).
std::optional<double> first_pass_ms;

void AutomaticPassOverUnchangedFiles(benchmark::State& state) {
    auto& b = bench();
    // The first pass settles every file.
    const auto started = std::chrono::steady_clock::now();
    const bool first = b.watched() == 0;
    const bool settled = b.pass();
    if (first) {
        first_pass_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    if (!settled || b.watched() != static_cast<std::size_t>(kFiles)) {
        state.SkipWithError("the files were not all watched");
        return;
    }
    for (auto _ : state) {
        if (!b.pass()) state.SkipWithError("the pass did not end quietly");
    }
    if (!b.service.requests().empty()) state.SkipWithError("a request reached the service");
}

void ReadAndHashInALoop(benchmark::State& state) {
    auto& b = bench();
    for (auto _ : state) {
        for (const auto& path : b.files) {
            std::ifstream in(path, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            benchmark::DoNotOptimize(fernwick_core::hash::sha256_digest(bytes));
        }
    }
}

BENCHMARK(AutomaticPassOverUnchangedFiles)->Unit(benchmark::kMillisecond)->Repetitions(7)->UseRealTime();
BENCHMARK(ReadAndHashInALoop)->Unit(benchmark::kMillisecond)->Repetitions(7)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    fernwick_bench::compare(reporter.medians, "AutomaticPassOverUnchangedFiles", "ReadAndHashInALoop",
                            "automatic pass over 200 unchanged 1 MiB files", "read and hash in a loop", 1.5);
    if (first_pass_ms) std::printf("first pass, settling the 200 files: %.2f ms\n", *first_pass_ms);
    benchmark::Shutdown();
    made_bench.reset();
    return 0;
}
