// `fernctl list`: one line per deck of the library as the desktop application shows it.
#include <algorithm>
#include <ostream>

#include "fernctl.hpp"
#include "library_loading.hpp"

namespace fernctl {

namespace library = fernwick_core::library;

namespace {

constexpr std::size_t kPathColumn = 32;
constexpr std::size_t kIdColumn = 28;

// Escaping comes before padding so that the width counts what is really shown: a newline in a file
// name takes two columns, as \n. `rest` is written as given, so pass only text built here.
std::string deck_line(std::string_view path, std::string_view id, std::string_view rest) {
    return pad_right(printable(path), kPathColumn) + " " + pad_right(printable(id), kIdColumn) + " " + std::string(rest);
}

}  // namespace

Outcome list_decks(Context& context) {
    auto view = load_library_view(context);
    if (!view) return Failure{std::move(view.error())};
    const auto& index = view->index;

    struct Line {
        std::string path;
        std::string text;
    };
    // Two lists, so that files without a usable deck follow the loaded ones whatever their paths.
    std::vector<Line> loaded, not_loaded;
    for (const auto& [path, entry] : index.entries) {
        auto shown = library::display_path_in_library(index.root, path);
        if (not_loaded_problems(index, path)) {
            not_loaded.push_back({shown, deck_line(shown, "-", "not loaded (run fernctl check)")});
        } else if (const auto* deck = library::loaded_deck(entry)) {
            // Right-aligned in five columns: 2 becomes four spaces and "2", 12 three spaces and
            // "12".
            auto count = pad_left(std::to_string(deck->deck.cards.size()), 5);
            auto reversed = deck->deck.reverse ? ", reversed" : "";
            loaded.push_back({shown, deck_line(shown, deck->deck.id.str(), count + " cards" + reversed)});
        }
    }
    // Compares the unescaped, unpadded path, since padding and escapes in `text` would disturb the
    // order.
    auto by_path = [](const Line& a, const Line& b) { return a.path < b.path; };
    std::ranges::stable_sort(loaded, by_path);
    std::ranges::stable_sort(not_loaded, by_path);
    for (const auto& line : loaded) context.out << line.text << "\n";
    for (const auto& line : not_loaded) context.out << line.text << "\n";

    auto unconfirmed = unconfirmed_shared_decks(index);
    for (const auto& deck : unconfirmed) {
        context.out << deck_line(shared_deck_display_path(index, deck.path), deck.local, "shared, no confirmed copy yet")
                    << "\n";
    }
    if (index.folder_error) {
        context.err << "fernctl: the library folder could not be read: " << printable(index.folder_error->render())
                    << "; only confirmed shared decks are listed\n";
    }
    // 1 means the list is incomplete. Files that are merely not loaded have their own lines and
    // leave the code at 0.
    return !unconfirmed.empty() || index.folder_error ? 1 : 0;
}

}  // namespace fernctl
