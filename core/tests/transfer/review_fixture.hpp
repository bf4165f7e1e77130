// A temporary library with an index and settings for tests of import reviews, and short ways to
// describe their answers.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "../library_fixture.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/settings.hpp"
#include "fernwick_core/transfer/review.hpp"

namespace fernwick_test {

// "conflict: <text>", "invalid: <message> | <message>", or the case's own text otherwise.
inline std::string describe_error(const fernwick_core::library::LibraryError& error) {
    using fernwick_core::library::LibraryError;
    // Two problems with the messages a and b become "invalid: a | b"; an empty list leaves just
    // "invalid:".
    if (const auto* invalid = error.get<LibraryError::Invalid>()) {
        std::string text = "invalid:";
        for (std::size_t i = 0; i < invalid->problems.size(); ++i) {
            text += (i == 0 ? " " : " | ") + invalid->problems[i].message;
        }
        return text;
    }
    if (error.is<LibraryError::Conflict>()) return "conflict: " + error.render();
    if (error.is<LibraryError::NotFound>()) return "not found: " + error.render();
    if (error.is<LibraryError::SharedDeck>()) return "shared deck";
    if (error.is<LibraryError::SharedUnavailable>()) return "shared unavailable";
    if (error.is<LibraryError::Lang>()) return "language: " + error.render();
    if (error.is<LibraryError::BrokenDeck>()) return "broken deck";
    // The fallback: a case not tested for above is described as an io error.
    return "io: " + error.render();
}

// Reduces success or failure to one string, so a test can compare either with a single EXPECT_EQ.
// The value itself is dropped on success.
template <class T>
std::string outcome(const fernwick_core::library::Result<T>& result) {
    return result ? "ok" : describe_error(result.error());
}

// Holds the prefix that describe_error puts before a conflict as well as the message, so the two
// must change together.
inline constexpr std::string_view kStale = "conflict: this import review is no longer current; review it again";

// A format-2 Spanish deck of basic cards; `cards` is the JSON text of its card list.
inline std::string spanish_deck(std::string_view id, std::string_view cards, std::string_view language = "es",
                                int format = 2) {
    // Doubled braces are how fmt writes a literal brace. The arguments go in unescaped, so a quote
    // or backslash in them would change the JSON.
    return fmt::format(R"({{"format": {}, "id": "{}", "title": "Spanish", "language": "{}", "cards": [{}]}})"
                       "\n",
                       format, id, language, cards);
}

// The card has no comma after it; a list of several is joined by the caller. The meaning is filed
// under "en".
inline std::string basic_card(std::string_view id, std::string_view front, std::string_view back) {
    return fmt::format(R"({{"id": "{}", "kind": "basic", "text": "{}", "meaning": {{"en": "{}"}}}})", id, front, back);
}

// Tests write decks into the folder or change the settings first, then call open, and read the
// outcome from review.
class ReviewLibrary : public ::testing::Test {
protected:
    // Members are initialized in the order of their declaration, so folder and file_system must
    // stay declared before index, which is built from them.
    ReviewLibrary() : index(folder.root(), file_system) {}

    // Reads the folder again, so that decks a test has written since can be found as targets.
    fernwick_core::library::LibraryIndex& rescanned() {
        fernwick_core::library::rescan_library(index);
        return index;
    }

    // On success the review is placed in the member of that name; a failed call leaves the earlier
    // one there. The default name has no extension, so the content decides between table and deck.
    fernwick_core::library::Result<fernwick_core::transfer::ImportPreview> open(
        std::string_view bytes, std::optional<std::string> target = std::nullopt,
        std::string_view name = "Imported cards") {
        return fernwick_core::transfer::open_import_review(review, rescanned(), settings, bytes, name, target);
    }

    LibraryFolder folder;
    fernwick_core::files::FaultInjectingFileSystem file_system{fernwick_core::files::linux_file_system()};
    fernwick_core::library::LibraryIndex index;
    fernwick_core::settings::Settings settings = fernwick_core::settings::Settings::defaults();
    // Empty until an open succeeds, so a test asserts that before it dereferences this.
    std::optional<fernwick_core::transfer::ImportReview> review;
};

}  // namespace fernwick_test
