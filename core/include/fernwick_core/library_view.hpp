// What the interface is shown about the decks of the library: the summary of a loaded deck
// (counts of due and new cards, the languages its meanings use, its warnings), the view of one
// deck (the summary and every card with its revision and study progress), the overview of the
// whole library (every deck, the files that cannot be used, today's study figures), and the two
// revisions by which an edit notices that someone else changed the same thing meanwhile.
//
// Values only; writing them as JSON belongs to the interface records.
//
// Thread-safety: pure functions over the index and the progress items, and loaders that read the
// progress store through a connection their caller holds exclusively; callers hold the lock of
// the shared state that owns the index and the connection, as for every library operation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fernwick_core/check.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/progress.hpp"
#include "fernwick_core/schedule.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::library {

using ProgressItems = std::map<progress::ProgressKey, progress::Item>;

struct DeckSummary {
    model::Id id;
    text::Text title;
    lang::Lang language;
    std::optional<std::vector<lang::Lang>> answer_languages;
    std::optional<model::DeckPurpose> purpose;
    lang::CustomLanguages custom_languages;
    std::string language_revision;
    std::optional<text::Text> description;
    std::string file;  // as display_path_in_library renders it
    std::uint32_t cards = 0;
    std::uint32_t due = 0;    // in learning, or due by now
    std::uint32_t fresh = 0;  // never studied
    bool reverse = false;
    // The tags of the cards' meanings, most used first, ties in byte order.
    std::vector<lang::Lang> languages;
    // The deck's findings of severity warning, in order.
    std::vector<check::Problem> warnings;

    bool operator==(const DeckSummary&) const = default;
};

struct CardProgress {
    progress::Stage stage = progress::Stage::New;
    std::optional<std::int64_t> due_at;  // milliseconds since 1970; none without progress
    std::uint32_t reviews = 0;
    std::uint32_t lapses = 0;

    bool operator==(const CardProgress&) const = default;
};

struct CardEntry {
    model::Card card;
    std::string revision;
    progress::Direction direction = progress::Direction::Forward;
    CardProgress progress;

    bool operator==(const CardEntry&) const = default;
};

struct DeckView {
    DeckSummary summary;
    std::vector<CardEntry> cards;  // in the deck's order

    bool operator==(const DeckView&) const = default;
};

// The keys of a deck's cards by study state, each list in card order.
struct CardsByState {
    std::vector<progress::ProgressKey> learning;
    std::vector<progress::ProgressKey> due;
    std::vector<progress::ProgressKey> fresh;
};

// FNV-1a of the card's compact JSON as 16 lower-case hexadecimal digits.
std::string card_revision(const model::Card& card);

// SHA-256, as 64 lower-case hexadecimal digits, of the compact JSON array
// [language, answer_languages or null, purpose or null, {custom id: {"name": ...}}].
std::string deck_language_revision(const model::Deck& deck);

// A card in learning counts whatever its due time; another studied card counts as due once its
// due time is at or before `now_ms`; a card never studied is fresh.
CardsByState sort_cards_by_state(const model::Deck& deck, const ProgressItems& items, std::int64_t now_ms);

DeckSummary summarize_deck(const DeckRef& deck, const ProgressItems& items, std::int64_t now_ms);

// One card of a deck with its revision, study direction and the progress of that direction.
CardEntry card_entry(const model::Deck& deck, const model::Card& card, const ProgressItems& items);

// None when the index holds no loaded deck with the id.
std::optional<DeckView> build_deck_view(const LibraryIndex& index, const ProgressItems& items, std::string_view deck_id,
                                        std::int64_t now_ms);

// Why load_deck_view gave no view: the deck cannot be shown (`LibraryError`), the progress
// could not be read, or the deck vanished between the lookup and the view.
struct DeckViewError {
    struct Gone {};
    std::variant<LibraryError, progress::ProgressError, Gone> cause;

    // The library's or the progress store's text; "This deck no longer exists." for Gone.
    std::string render() const;
};

// The view of one deck as of `now_ms`, with the progress of that deck alone read from the
// progress store's connection.
std::expected<DeckView, DeckViewError> load_deck_view(const LibraryIndex& index, sqlite::Connection& progress_db,
                                                      std::string_view deck_id, std::int64_t now_ms);

// The library overview

// A shared deck whose place the library holds while its file has not arrived yet.
struct UnavailableDeck {
    std::string id;
    std::string file;  // as display_path_in_library renders it

    bool operator==(const UnavailableDeck&) const = default;
};

// A file that cannot be used as a deck, and why.
struct BrokenFile {
    std::string file;  // as display_path_in_library renders it
    std::vector<check::Problem> problems;

    bool operator==(const BrokenFile&) const = default;
};

struct LibraryOverview {
    std::string folder;                         // the library folder's path as text
    std::optional<std::string> folder_problem;  // why the folder could not be listed last time
    std::vector<UnavailableDeck> unavailable;   // by file
    std::vector<DeckSummary> decks;             // by lower-cased title, then by id
    std::vector<BrokenFile> broken;             // by file
    schedule::TodayView today;

    bool operator==(const LibraryOverview&) const = default;
};

// What the progress store tells about the learner's days, beside the items.
struct StudyRecord {
    std::uint32_t new_per_day = 0;      // the daily limit of new cards
    std::int64_t introduced_today = 0;  // card directions first answered since today began
    std::array<std::uint32_t, schedule::kActivityDays> activity{};  // answers per study day, today last
    std::uint32_t streak = 0;
};

// One loaded deck as the overview counts it: its summary without the due and new counts, the
// title it sorts by, and the keys its cards are studied under now (ascending, each once) with the
// progress item of each where the store holds one.
struct OverviewDeck {
    DeckSummary described;
    std::string sort_title;  // the title in lower case
    std::vector<progress::ProgressKey> keys;
    std::vector<std::optional<progress::Item>> items;  // beside `keys`
};

// The overview deck of `ref`, with no item read yet.
OverviewDeck describe_overview_deck(const DeckRef& ref);

// The overview as of `now`, from the index's loaded decks in id order. Only the items under the
// decks' keys count for the next due time and the forecast: progress of removed cards, or of the
// other direction of a card, is left out.
LibraryOverview build_library_overview(const LibraryIndex& index, std::span<const OverviewDeck* const> decks,
                                       const schedule::StudyClock& clock, const StudyRecord& record,
                                       std::int64_t now);

}  // namespace fernwick_core::library
