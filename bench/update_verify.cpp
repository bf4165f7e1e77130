// Checking the minisign signature of a 128 MiB release archive (prehashed form), beside Debian's
// `minisign -V` on the same file in the same run (the peer's figure includes starting it).
// - VerifyInMemory: the check the download makes of the bytes it holds; the goal, within 1.5x of
//   the peer's median, is measured on it.
// - ReadAndVerify: the file read whole into memory first, as a kept download is; printed beside
//   it, with the read alone, because the updater keeps the archive in memory (it unpacks exactly
//   the bytes it checked) while minisign streams the file through a small buffer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

#include "fernwick/updates/minisign.hpp"
#include "fernwick/updates/updates.hpp"
#include "fernwick_core/files.hpp"
#include "peer_comparison.hpp"
#include "release_kit.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kArchiveSize = 128u * 1024 * 1024;

struct Fixture {
    fs::path folder = fs::temp_directory_path() / ("fernwick-verify-bench-" + std::to_string(::getpid()));
    fs::path archive = folder / "Fernwick-0.7.0-linux-x64.tar.gz";
    std::string key_setting;
    std::string signature_setting;

    Fixture() {
        fs::create_directories(folder);
        std::string bytes(kArchiveSize, '\0');
        std::mt19937_64 generator(11);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const auto word = generator();
            std::memcpy(bytes.data() + i, &word, 8);
        }
        const auto key = fernwick::testing::SigningKey::generate();
        const auto signature = fernwick::testing::sign_release(key, bytes);
        std::ofstream(archive, std::ios::binary) << bytes;
        std::ofstream(folder / "key.pub", std::ios::binary) << key.public_key_file();
        std::ofstream(fs::path(archive.string() + ".minisig"), std::ios::binary) << signature;
        key_setting = key.public_key_setting();
        signature_setting = fernwick::testing::base64(signature);
    }
    ~Fixture() { fs::remove_all(folder); }
};

Fixture& fixture() {
    static Fixture made;
    return made;
}

void ReadAndVerify(benchmark::State& state) {
    auto& f = fixture();
    auto& file_system = fernwick_core::files::linux_file_system();
    for (auto _ : state) {
        const auto key = fernwick::updates::parse_minisign_key(f.key_setting);
        const auto bytes = fernwick::updates::read_file_limited(file_system, f.archive, fernwick::updates::kInstallerLimit);
        if (!key || !bytes || !fernwick::updates::verify_minisign(*key, f.signature_setting, *bytes)) {
            state.SkipWithError("the archive did not verify");
        }
    }
}

// The parts of ours: the check of bytes already in memory (what the download does), and the read.
void VerifyInMemory(benchmark::State& state) {
    auto& f = fixture();
    const auto bytes = fernwick_core::files::linux_file_system().read_file(f.archive, fernwick::updates::kInstallerLimit + 1);
    const auto key = fernwick::updates::parse_minisign_key(f.key_setting);
    for (auto _ : state) {
        if (!bytes || !key || !fernwick::updates::verify_minisign(*key, f.signature_setting, *bytes)) {
            state.SkipWithError("the archive did not verify");
        }
    }
}

void ReadOnly(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto bytes = fernwick_core::files::linux_file_system().read_file(f.archive, fernwick::updates::kInstallerLimit + 1);
        benchmark::DoNotOptimize(bytes);
    }
}

void MinisignVerify(benchmark::State& state) {
    auto& f = fixture();
    const std::string pub = (f.folder / "key.pub").string();
    const std::string file = f.archive.string();
    for (auto _ : state) {
        if (!fernwick_bench::run_peer_command(state, {"minisign", "-V", "-q", "-p", pub.c_str(), "-m", file.c_str()})) {
            break;
        }
    }
}

BENCHMARK(ReadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->Iterations(1);
BENCHMARK(VerifyInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->Iterations(1);
BENCHMARK(ReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->Iterations(1);
BENCHMARK(MinisignVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    fernwick_bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& medians = reporter.medians;
    const auto peer = medians.find("MinisignVerify");
    if (peer == medians.end()) return 0;
    for (const auto& [name, what, goal] : {std::tuple{"VerifyInMemory", "the check of the bytes in memory", true},
                                           std::tuple{"ReadAndVerify", "read whole, then checked", false},
                                           std::tuple{"ReadOnly", "the read alone", false}}) {
        const auto ours = medians.find(name);
        if (ours == medians.end()) continue;
        const double ratio = ours->second / peer->second;
        std::printf("128 MiB prehashed archive, %s: %.1f ms (median); minisign -V: %.1f ms (median); %.2fx%s\n", what,
                    ours->second, peer->second, ratio,
                    goal ? (ratio <= 1.5 ? " (goal: within 1.5x)" : " (goal: within 1.5x) -- over the goal") : "");
    }
    return 0;
}
