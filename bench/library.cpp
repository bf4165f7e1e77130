// The library scan beside the bare file-system work it cannot avoid, measured in the same run:
// - a full scan of 1,000 decks of 200 cards (every file read, hashed, parsed and checked) beside
//   `cat` reading the same files to /dev/null;
// - a rescan of 5,000 unchanged deck files (listing and one status call each, nothing read)
//   beside a bare walk that lists the same folders and calls stat on every file.
// Beside the full scan, the floors any scan of the same bytes pays on the same cores: the FNV-1a
// hash of every file (two files side by side, the cheapest way to the same values), and the bare
// pull-reader parse of every file (no deck built), each spread over as many threads as the
// scan's workers, from bytes already in memory.
// Both libraries are written into a new folder under the temporary folder and removed after.
#include "fernwick_core/library.hpp"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../core/src/work_pipeline.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/json.hpp"
#include "peer_comparison.hpp"

extern char** environ;

namespace {

namespace library = fernwick_core::library;
namespace work = fernwick_core::work;
namespace stdfs = std::filesystem;

constexpr int kScanDecks = 1000;
constexpr int kCardsPerDeck = 200;
constexpr int kRescanFiles = 5000;

// A format-3 Korean deck of word cards with an example each, written as Fernwick writes it.
std::string deck_file_text(int cards) {
    std::string text =
        R"({"format":3,"id":"bench-deck","title":"Bench","language":"ko","answer_languages":["en","de"],"cards":[)";
    for (int i = 0; i < cards; ++i) {
        text += fmt::format(
            R"({}{{"id":"card-{}","kind":"word","text":"생각하다 {}","meaning":{{"en":"to think {}","de":"denken {}"}},)"
            R"("pos":"verb","romanization":"saenggakhada","examples":[{{"text":"저는 그 문제에 대해 생각하고 있어요 {}.",)"
            R"("meaning":{{"en":"I am thinking about that problem {}.","de":"Ich denke über das Problem {} nach."}}}}],)"
            R"("tags":["verb"]}})",
            i ? "," : "", i, i, i, i, i, i, i);
    }
    text += "]}";
    auto loaded = fernwick_core::deck_file::read_deck_file(text);
    return fernwick_core::deck_file::write_deck_file(loaded.value().deck).value();
}

// Writes `count` copies of the deck, each with its own id, ten folders of files a level down.
std::vector<std::string> write_library(const stdfs::path& root, int count, const std::string& text) {
    std::vector<std::string> paths;
    const auto id_at = text.find("bench-deck");
    for (int i = 0; i < count; ++i) {
        auto folder = root / fmt::format("part-{}", i % 10);
        stdfs::create_directories(folder);
        auto path = folder / fmt::format("deck-{:05}.json", i);
        std::string bytes = text;
        bytes.replace(id_at, 10, fmt::format("deck-{:05}", i));
        std::ofstream(path, std::ios::binary) << bytes;
        paths.push_back(path.string());
    }
    return paths;
}

struct Libraries {
    stdfs::path folder;
    stdfs::path scan_root;
    stdfs::path rescan_root;
    std::vector<std::string> scan_files;
    std::vector<std::string> scan_texts;  // the bytes of scan_files, for the floors
    std::uint64_t scan_bytes = 0;

    Libraries() {
        std::string pattern = (stdfs::temp_directory_path() / "fernwick-library-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        scan_root = folder / "scan";
        rescan_root = folder / "rescan";
        const std::string big = deck_file_text(kCardsPerDeck);
        scan_files = write_library(scan_root, kScanDecks, big);
        scan_bytes = static_cast<std::uint64_t>(big.size()) * kScanDecks;
        for (const auto& path : scan_files) {
            std::ifstream in(path, std::ios::binary);
            scan_texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        write_library(rescan_root, kRescanFiles, deck_file_text(5));
    }
    ~Libraries() { stdfs::remove_all(folder); }
};

Libraries& libraries() {
    static Libraries made;
    return made;
}

void FullScan(benchmark::State& state) {
    auto& made = libraries();
    std::optional<library::LibraryIndex> index;
    for (auto _ : state) {
        index.emplace(made.scan_root);
        library::rescan_library(*index);
        if (index->ids.size() != kScanDecks) state.SkipWithError("not every deck loaded");
        benchmark::DoNotOptimize(*index);
        // Freeing the index is not part of a scan: the program keeps it.
        state.PauseTiming();
        index.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * made.scan_bytes));
}

// Runs `each` on every file's bytes, spread over as many threads as a scan's workers.
template <typename Each>
void on_every_file(const std::vector<std::string>& texts, Each each) {
    work::BoundedPipeline workers(work::usable_cpus(), SIZE_MAX);
    for (const auto& text : texts) workers.submit(0, [&text, &each] { each(text); });
    workers.wait_for_all();
}

void HashEveryFile(benchmark::State& state) {
    auto& made = libraries();
    std::atomic<std::uint64_t> sum{0};
    for (auto _ : state) {
        work::BoundedPipeline workers(work::usable_cpus(), SIZE_MAX);
        const auto& texts = made.scan_texts;
        for (std::size_t i = 0; i < texts.size(); i += 2) {
            const std::string_view second = i + 1 < texts.size() ? std::string_view(texts[i + 1]) : "";
            workers.submit(0, [&sum, first = std::string_view(texts[i]), second] {
                auto [a, b] = fernwick_core::hash::fnv1a_64_pair(first, second);
                sum += a + b;
            });
        }
        workers.wait_for_all();
    }
    benchmark::DoNotOptimize(sum.load());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * made.scan_bytes));
    state.counters["threads"] = static_cast<double>(work::usable_cpus());
}

// The pull reader walking every value of every file, as the deck-file benchmark's bare parse does.
void BareParseEveryFile(benchmark::State& state) {
    auto& made = libraries();
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        on_every_file(made.scan_texts, [&](const std::string& text) {
            fernwick_core::json::Reader reader(text);
            if (!reader.skip_value()) failed = true;
        });
    }
    if (failed) state.SkipWithError("a file did not parse");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * made.scan_bytes));
    state.counters["threads"] = static_cast<double>(work::usable_cpus());
}

// `cat` reading every file of the full scan into /dev/null, process start included.
void CatSameFiles(benchmark::State& state) {
    auto& made = libraries();
    std::vector<char*> argv{const_cast<char*>("cat")};
    for (auto& path : made.scan_files) argv.push_back(path.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawnp(&child, "cat", &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cat could not be started");
            break;
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("cat failed");
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * made.scan_bytes));
}

void UnchangedRescan(benchmark::State& state) {
    auto& made = libraries();
    library::LibraryIndex index(made.rescan_root);
    library::rescan_library(index);
    for (auto _ : state) {
        if (library::rescan_library(index)) state.SkipWithError("an unchanged library changed");
    }
    state.counters["files"] = static_cast<double>(index.entries.size());
}

// Lists every folder and calls stat on every entry that is not a folder: the least a rescan
// must do to see that nothing changed.
int bare_stat_walk(const std::string& folder) {
    int files = 0;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return 0;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        std::string path = folder + "/" + entry->d_name;
        if (entry->d_type == DT_DIR) {
            files += bare_stat_walk(path);
        } else {
            struct stat info {};
            if (stat(path.c_str(), &info) == 0) ++files;
        }
    }
    closedir(listing);
    return files;
}

void BareStatWalk(benchmark::State& state) {
    auto& made = libraries();
    for (auto _ : state) {
        if (bare_stat_walk(made.rescan_root.string()) != kRescanFiles) state.SkipWithError("files missing");
    }
}

BENCHMARK(FullScan)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(CatSameFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(HashEveryFile)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BareParseEveryFile)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(UnchangedRescan)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BareStatWalk)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    libraries();  // written before any timing starts
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    fernwick_bench::compare(reporter, "FullScan", "CatSameFiles",
            fmt::format("full scan of {} decks x {} cards", kScanDecks, kCardsPerDeck).c_str(), "cat of the same files",
            1.5);
    const auto& times = reporter.milliseconds;
    if (times.contains("FullScan") && times.contains("HashEveryFile") && times.contains("BareParseEveryFile")) {
        std::printf("floors of the full scan on %zu threads: FNV-1a of every file %.2f ms, bare parse of every file "
                    "%.2f ms (scan: %.2fx the parse floor)\n",
                    work::usable_cpus(), times.at("HashEveryFile"), times.at("BareParseEveryFile"),
                    times.at("FullScan") / times.at("BareParseEveryFile"));
    }
    fernwick_bench::compare(reporter, "UnchangedRescan", "BareStatWalk",
            fmt::format("rescan of {} unchanged files", kRescanFiles).c_str(), "bare stat walk of the same files", 2);
    return 0;
}
