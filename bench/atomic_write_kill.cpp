// Kills a process with SIGKILL in the middle of repeated write_file_atomically
// calls, many times over, and checks after each kill that the target holds one
// of the two versions whole, never a mix or a truncated file.
//
// Usage: fernwick-atomic_write_kill-bench [KILLS] [FOLDER]
// (defaults: 300 kills, a new folder under the temporary folder, removed after).
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "fernwick_core/files.hpp"

namespace files = fernwick_core::files;
namespace stdfs = std::filesystem;

namespace {

std::string read_all(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two versions of different lengths and contents, so that any mix shows.
std::string version(char fill, std::size_t size) {
    std::string bytes(size, fill);
    bytes.front() = '[';
    bytes.back() = ']';
    return bytes;
}

[[noreturn]] void keep_writing(const stdfs::path& target, const std::string& a, const std::string& b) {
    for (unsigned long i = 0;; ++i) {
        auto written = files::write_file_atomically(files::linux_file_system(), target, i % 2 ? a : b);
        if (!written) {
            fmt::print(stderr, "write failed: {}\n", written.error().render());
            _exit(2);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int kills = argc > 1 ? std::atoi(argv[1]) : 300;
    bool own_folder = argc <= 2;
    stdfs::path folder;
    if (own_folder) {
        std::string pattern = (stdfs::temp_directory_path() / "fernwick-kill-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return 1;
        folder = pattern;
    } else {
        folder = argv[2];
    }
    const stdfs::path target = folder / "deck.json";
    const std::string a = version('a', 3 << 20);
    const std::string b = version('b', (2 << 20) + 12345);
    if (!files::write_file_atomically(files::linux_file_system(), target, a)) return 1;

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 30'000);
    int whole = 0, leftovers = 0;
    for (int kill = 0; kill < kills; ++kill) {
        pid_t child = fork();
        if (child < 0) return 1;
        if (child == 0) keep_writing(target, a, b);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status)) {
            fmt::print(stderr, "the writer stopped by itself with status {}\n", WEXITSTATUS(status));
            return 1;
        }
        std::string bytes = read_all(target);
        if (bytes != a && bytes != b) {
            fmt::print(stderr, "after kill {} the target holds {} bytes that are neither version\n", kill + 1,
                       bytes.size());
            return 1;
        }
        ++whole;
        // A killed writer leaves its temporary file behind; count and clear them.
        for (const auto& entry : stdfs::directory_iterator(folder)) {
            if (entry.path() != target) {
                stdfs::remove(entry.path());
                ++leftovers;
            }
        }
    }
    fmt::print("{} kills during writes: the target was whole every time; {} temporary files left by killed "
               "writers\n",
               whole, leftovers);
    if (own_folder) stdfs::remove_all(folder);
    return 0;
}
