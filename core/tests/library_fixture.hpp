// A scratch library folder for tests of the library index and the deck edits: deck files
// written as text, and short ways to look at what the index holds.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "fernwick_core/library.hpp"
#include "scratch_folder.hpp"

namespace fernwick_test {

// A format-1 Korean deck with `cards` word cards "c1", "c2", ... meaning "one", "two", ...
inline std::string deck_text(std::string_view id, int cards = 1, int format = 1) {
    std::string text =
        fmt::format(R"({{"format": {}, "id": "{}", "title": "Deck {}", "language": "ko", "cards": [)", format, id, id);
    for (int i = 1; i <= cards; ++i) {
        text += fmt::format(R"({}{{"id": "c{}", "kind": "word", "text": "단어 {}", "meaning": {{"en": "word {}"}}}})",
                            i == 1 ? "" : ", ", i, i, i);
    }
    return text + "]}\n";
}

class LibraryFolder {
public:
    LibraryFolder() : root_(folder_ / "library") { std::filesystem::create_directories(root_); }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return root_ / relative; }

    // Writes a file below the root, creating its folders.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& bytes) const {
        auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        write_bytes(path, bytes);
        return path;
    }
    std::string read(const std::filesystem::path& relative) const { return read_bytes(root_ / relative); }
    // A folder beside the library, for moving the library away.
    std::filesystem::path outside(const std::filesystem::path& name) const { return folder_ / name; }

private:
    ScratchFolder folder_;
    std::filesystem::path root_;
};

// "loaded <id>", "unconfirmed <id>" or "failed: <first problem's message>".
inline std::string describe(const fernwick_core::library::LibraryEntry& entry) {
    using namespace fernwick_core;
    if (const auto* loaded = library::loaded_deck(entry)) return "loaded " + loaded->deck.id.str();
    if (const auto* unconfirmed = std::get_if<library::Unconfirmed>(&entry.state)) {
        return "unconfirmed " + unconfirmed->id.str();
    }
    return "failed: " + std::get<library::Failed>(entry.state).problems.front().message;
}

// Every entry by its display path, described.
inline std::map<std::string, std::string> describe_entries(const fernwick_core::library::LibraryIndex& index) {
    std::map<std::string, std::string> described;
    for (const auto& [path, entry] : index.entries) {
        described[fernwick_core::library::display_path_in_library(index.root, path)] = describe(entry);
    }
    return described;
}

}  // namespace fernwick_test
