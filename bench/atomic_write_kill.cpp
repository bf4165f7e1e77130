// Kills a process with SIGKILL in the middle of repeated write_file_atomically
// calls, many times over, and checks after each kill that the target holds one
// of the two versions whole, never a mix or a truncated file.
//
// With --deck the writer is the library's card edit instead: it saves the first
// card of a deck of 8,000 cards over and over (re-read, revision check, write-back
// and recording in the index), switching its meaning between two texts, so the
// deck file must always be one of the two whole decks.
//
// Usage: fernwick-atomic_write_kill-bench [--deck] [KILLS] [FOLDER]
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

#include "fernwick_core/deck_edits.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/library_view.hpp"

namespace files = fernwick_core::files;
namespace library = fernwick_core::library;
namespace model = fernwick_core::model;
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

fernwick_core::lang::Localized meaning(std::string_view text) {
    auto tag = fernwick_core::lang::parse_language_tag("en").value();
    return fernwick_core::lang::Localized::from_entries({{tag, fernwick_core::text::Text::make(text).value()}}).value();
}

// The deck "kill" as the library writes it, its first card meaning `first_meaning` in English.
std::string deck_version(std::string_view first_meaning) {
    std::string text = R"({"format":1,"id":"kill","title":"Kill","language":"ko","cards":[)";
    for (int i = 0; i < 8000; ++i) {
        text += fmt::format(R"({}{{"id":"c{}","kind":"word","text":"단어 {}","meaning":{{"en":"word number {}"}}}})",
                            i ? "," : "", i, i, i);
    }
    text += "]}";
    auto deck = fernwick_core::deck_file::read_deck_file(text).value().deck;
    deck.cards[0].meaning = meaning(first_meaning);
    return fernwick_core::deck_file::write_deck_file(deck).value();
}

[[noreturn]] void keep_saving_cards(const stdfs::path& folder) {
    library::LibraryIndex index(folder);
    library::rescan_library(index);
    for (unsigned long i = 0;; ++i) {
        const model::Card& stored = library::find_deck_entry(index, "kill").value().deck.cards[0];
        model::Card card = stored;
        card.meaning = meaning(i % 2 ? "a" : "b");
        auto saved = library::save_card_to_deck(index, "kill", card, library::card_revision(stored), std::nullopt);
        if (!saved) {
            fmt::print(stderr, "save failed: {}\n", saved.error().render());
            _exit(2);
        }
    }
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
    const bool decks = argc > 1 && std::string_view(argv[1]) == "--deck";
    if (decks) {
        --argc;
        ++argv;
    }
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
    const std::string a = decks ? deck_version("a") : version('a', 3 << 20);
    const std::string b = decks ? deck_version("b") : version('b', (2 << 20) + 12345);
    if (!files::write_file_atomically(files::linux_file_system(), target, a)) return 1;

    std::mt19937 random(std::random_device{}());
    // A card save re-reads and re-parses the deck first, so it needs longer before it writes.
    std::uniform_int_distribution<int> delay_us(0, decks ? 300'000 : 30'000);
    int whole = 0, second_version = 0, leftovers = 0;
    for (int kill = 0; kill < kills; ++kill) {
        pid_t child = fork();
        if (child < 0) return 1;
        if (child == 0) {
            if (decks) keep_saving_cards(folder);
            keep_writing(target, a, b);
        }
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
        if (bytes == b) ++second_version;
        // A killed writer leaves its temporary file behind; count and clear them.
        for (const auto& entry : stdfs::directory_iterator(folder)) {
            if (entry.path() != target) {
                stdfs::remove(entry.path());
                ++leftovers;
            }
        }
    }
    fmt::print(
        "{} kills during {}: the target was whole every time ({} times the second version); {} temporary "
        "files left by killed writers\n",
        whole, decks ? "card saves" : "writes", second_version, leftovers);
    if (own_folder) stdfs::remove_all(folder);
    return 0;
}
