// Installing a 100 MiB release archive into a versions folder (unpack from memory, fsync every
// file and folder, rename into place, switch `current`), beside `tar -xzf` of the same archive
// file into an empty folder in the same run (tar does not fsync). Goal: within 2x of tar's median.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "fernwick/platform/self_install.hpp"
#include "peer_comparison.hpp"
#include "release_kit.hpp"

namespace {

namespace fs = std::filesystem;

struct Fixture {
    fs::path folder = fs::temp_directory_path() / ("fernwick-install-bench-" + std::to_string(::getpid()));
    fs::path archive_file = folder / "Fernwick-0.7.0-linux-x64.tar.gz";
    std::string archive;

    Fixture() {
        fs::create_directories(folder);
        std::mt19937_64 generator(5);
        const auto random_file = [&](std::size_t size) {
            std::string bytes(size, '\0');
            for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
                const auto word = generator();
                std::memcpy(bytes.data() + i, &word, 8);
            }
            return bytes;
        };
        std::vector<std::pair<std::string, std::string>> files = {{"fernwick", random_file(30u << 20)},
                                                                  {"fernctl", random_file(10u << 20)}};
        for (int i = 0; i < 60; ++i) files.emplace_back("share/part-" + std::to_string(i), random_file(1u << 20));
        archive = fernwick::testing::tar_gz(files);
        std::ofstream(archive_file, std::ios::binary) << archive;
    }
    ~Fixture() { fs::remove_all(folder); }

    // A fresh versions folder holding the running version and `current`.
    fs::path fresh_versions() {
        const fs::path versions = folder / "prefix" / "lib" / "fernwick";
        fs::remove_all(folder / "prefix");
        fs::create_directories(versions / "0.6.27");
        fs::create_directory_symlink("0.6.27", versions / "current");
        return versions;
    }
};

Fixture& fixture() {
    static Fixture made;
    return made;
}

void InstallRelease(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path versions = f.fresh_versions();
        state.ResumeTiming();
        if (!fernwick::platform::place_release(f.archive, versions, "0.7.0")) {
            state.SkipWithError("the release was not placed");
        }
    }
}

void TarExtract(benchmark::State& state) {
    auto& f = fixture();
    const std::string file = f.archive_file.string();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path target = f.fresh_versions() / "0.7.0";
        fs::create_directories(target);
        const std::string into = target.string();
        state.ResumeTiming();
        if (!fernwick_bench::run_peer_command(state, {"tar", "-xzf", file.c_str(), "-C", into.c_str()})) break;
    }
}

BENCHMARK(InstallRelease)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->Iterations(1);
BENCHMARK(TarExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.medians.find("InstallRelease");
    const auto peer = reporter.medians.find("TarExtract");
    if (ours == reporter.medians.end() || peer == reporter.medians.end()) return 0;
    const double ratio = ours->second / peer->second;
    std::printf("100 MiB release, unpack + fsync + switch: %.1f ms (median); tar -xzf: %.1f ms (median); %.2fx "
                "(goal: within 2x)%s\n",
                ours->second, peer->second, ratio, ratio <= 2.0 ? "" : " -- over the goal");
    return 0;
}
