// The shared-file worker's pass over 200 shared decks of 1 MiB each, every library file already
// current, beside a plain loop that reads the same 200 files; goal: within 3x of the loop.
// Figures are medians of the repetitions. The passes come more than two seconds after the files
// were written, with nothing committed to the store since the pass before: the state of a library
// between two changes, where a pass recognises each file by its stamp. Beside them, without a
// goal, a pass that follows a commit to the store by another connection and so reads everything.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fernwick/setup.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing/files.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/store.hpp"
#include "peer_comparison.hpp"
#include "quiet_app.hpp"

namespace {

using namespace fernwick;
namespace fs = std::filesystem;
namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

constexpr int kDecks = 200;
constexpr std::size_t kDeckBytes = 1 << 20;
constexpr double kGoal = 3.0;

std::string local_id(int deck) { return fmt::format("0b9a2c4e-1f3d-4e5a-8b6c-{:012x}", deck); }

// A deck file of word cards of at least `size` bytes, and the revisions of its cards.
std::string deck_text(const std::string& id, std::size_t size, std::map<std::string, std::uint64_t>& cards) {
    std::string list;
    for (int card = 0; list.size() < size; ++card) {
        list += fmt::format(
            R"({}{{"id":"c{}","kind":"word","text":"palabra {}","meaning":{{"en":"word {} with a short gloss"}},)"
            R"("note":{{"en":"a note that makes the card a little longer than a bare word and its gloss"}}}})",
            card ? "," : "", card, card, card);
        cards[fmt::format("c{}", card)] = 1;
    }
    return fmt::format(R"({{"format":3,"id":"{}","title":"Shared","language":"es","cards":[{}]}})", id, list);
}

// A library whose shared-deck store holds 200 replicas of 1 MiB, with their library files written
// by a first pass, made once for both benchmarks.
class SharedFiles {
public:
    SharedFiles() : root_(fs::temp_directory_path() / ("fernwick-shared-files-bench-" + std::to_string(::getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_ / "home" / "Documents" / "Fernwick");
        system_ = benchmarks::quiet_context_system(root_);
        auto opened = open_app_context(system_);
        if (!opened) throw std::runtime_error(opened.error());
        const fs::path library_root = opened->library.root;
        for (int deck = 0; deck < kDecks; ++deck) {
            managed::Replica replica;
            replica.account = "u1";
            replica.remote = fmt::format("remote-{}", deck);
            replica.local = local_id(deck);
            replica.root = library_root;
            replica.path = library_root / "Shared" / (replica.local + ".json");
            replica.revision = 1;
            replica.view = json::Value{{"role", "edit"}};
            const auto text = deck_text(replica.local, kDeckBytes, replica.cards);
            if (!managed::upsert_replica(opened->sharing_store, replica, text)) {
                throw std::runtime_error("a replica was not stored");
            }
            files_.push_back(replica.path);
        }
        app_.states().manage(std::make_shared<Shared>(std::move(opened), nullptr, system_));
        register_sharing_service(app_);
        service_ = *sharing_service(app_);
        // The first pass writes every library file; later passes find them current. A file's
        // stamp vouches for its bytes once it is two seconds old, from the pass after that on.
        if (!pass()) throw std::runtime_error("the first pass failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(2'100));
        if (!pass()) throw std::runtime_error("the second pass failed");
        if (!all_current()) throw std::runtime_error("a deck is not current");
    }
    ~SharedFiles() { fs::remove_all(root_); }

    sharing::Checked<void> pass() { return sharing::sync_shared_files(*service_, app_); }
    // Adds or takes away white space after one replica's metadata, through the application's
    // connection: a commit that changes nothing the pass reports.
    bool commit() {
        auto done = with_context(*app_.states().get<Shared>(), [](AppContext& context) {
            return context.sharing_store
                .execute(
                    "UPDATE replica SET metadata=CASE WHEN metadata LIKE '% ' THEN rtrim(metadata) "
                    "ELSE metadata || ' ' END WHERE local=(SELECT min(local) FROM replica)")
                .has_value();
        });
        return done && *done;
    }
    // Whether the last pass reported every deck, each one current.
    bool all_current() {
        const auto states = **service_->file_states.lock();
        if (states.size() != static_cast<std::size_t>(kDecks)) return false;
        return std::all_of(states.begin(), states.end(),
                           [](const auto& entry) { return json::to_text(entry.second) == R"({"state":"current"})"; });
    }
    const std::vector<fs::path>& files() const { return files_; }

private:
    fs::path root_;
    ContextSystem system_;
    SystemClock clock_;
    benchmarks::QuietApp app_{clock_};
    std::shared_ptr<SharingService> service_;
    std::vector<fs::path> files_;
};

SharedFiles& shared_files() {
    static SharedFiles made;
    return made;
}

void SharedFilesPass(benchmark::State& state) {
    auto& library = shared_files();
    for (auto _ : state) {
        auto done = library.pass();
        if (!done) state.SkipWithError(done.error().message.c_str());
    }
    if (!library.all_current()) state.SkipWithError("a pass did not find every deck current");
}

void SharedFilesPassAfterACommit(benchmark::State& state) {
    auto& library = shared_files();
    for (auto _ : state) {
        state.PauseTiming();
        if (!library.commit()) state.SkipWithError("nothing was committed");
        state.ResumeTiming();
        auto done = library.pass();
        if (!done) state.SkipWithError(done.error().message.c_str());
    }
    if (!library.all_current()) state.SkipWithError("a pass did not find every deck current");
}

// Opens and reads each file whole, as a program that only looks at the files would.
void ReadFilesLoop(benchmark::State& state) {
    auto& library = shared_files();
    std::array<char, 1 << 16> buffer{};
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& path : library.files()) {
            const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor < 0) {
                state.SkipWithError("a file did not open");
                break;
            }
            for (ssize_t got = 0; (got = ::read(descriptor, buffer.data(), buffer.size())) > 0;) {
                total += static_cast<std::size_t>(got);
            }
            ::close(descriptor);
        }
        benchmark::DoNotOptimize(total);
    }
}

BENCHMARK(SharedFilesPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(SharedFilesPassAfterACommit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(ReadFilesLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nmedians:\n");
    fernwick_bench::compare(reporter.medians, "SharedFilesPass", "ReadFilesLoop",
                            "a pass over 200 current shared decks of 1 MiB", "reading the same files", kGoal);
    return 0;
}
