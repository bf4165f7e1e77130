// The views the native side writes for the interface: the summary of a deck, one card of a deck
// with its study progress, the deck view made of both, one card of a study session, and the list
// of check findings placed into a JSON value answer.
//
// Views are written straight into the answer's compact text, keys in a fixed order, every key
// always present and an unset value written as null. The values are computed elsewhere (deck
// summaries and card entries by the library, session cards by the study session).
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/check.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/library_view.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/progress.hpp"

namespace fernwick {

/// The values the library computes: the summary of a loaded deck, the study stage of one card
/// direction, and one card of a deck with its revision and study progress.
using fernwick_core::library::CardEntry;
using fernwick_core::library::CardProgress;
using fernwick_core::library::DeckSummary;
using fernwick_core::library::Stage;

/// Whole days until a card would come back if answered hard, good or easy.
struct Intervals {
    std::uint32_t hard = 1;
    std::uint32_t good = 2;
    std::uint32_t easy = 3;
    bool operator==(const Intervals&) const = default;
};

/// The preview of the next intervals (in days, as the scheduler computes them): each rounded to
/// the nearest whole day (halves away from zero), a value that is not finite taken as 1, limited
/// to 1 to 36500; then good raised to at least hard + 1 and easy to at least good + 1.
Intervals interval_preview(double hard_days, double good_days, double easy_days);

/// One card direction of a study session.
struct SessionCard {
    std::string key;  // sent back as the `key` of answer
    fernwick_core::model::Id deck_id;
    fernwick_core::text::Text deck_title;
    fernwick_core::lang::Lang language;
    fernwick_core::lang::CustomLanguages custom_languages;
    fernwick_core::model::Card card;
    fernwick_core::progress::Direction direction = fernwick_core::progress::Direction::Forward;
    Stage stage = Stage::New;
    Intervals intervals;
    bool operator==(const SessionCard&) const = default;
};

std::string_view stage_name(Stage stage);

/// {"id","title","language","answer_languages","purpose","custom_languages","language_revision",
///  "description","file","cards","due","fresh","reverse","languages","warnings"}
void write_deck_summary(fernwick_core::json::Writer& writer, const DeckSummary& summary);
/// {"card","revision","direction","progress":{"stage","due_at","reviews","lapses"}}
void write_card_entry(fernwick_core::json::Writer& writer, const CardEntry& entry);
/// {"summary":<deck summary>,"cards":[<card entries in the deck's order>]}
void write_deck_view(fernwick_core::json::Writer& writer, const DeckSummary& summary, std::span<const CardEntry> cards);
/// {"key","deck_id","deck_title","language","custom_languages","card","direction","stage",
///  "intervals":{"hard","good","easy"}}
void write_session_card(fernwick_core::json::Writer& writer, const SessionCard& card);

/// Puts under `key` ("problems" or "warnings") of a JSON value object an array with one object
/// per finding: `severity`, `path` and `message`, and `code` and `omitted` only when set (never
/// null); once written, the keys of each object stand in byte order.
void put_problems(fernwick_core::json::Value& object, std::string_view key,
                  std::span<const fernwick_core::check::Problem> problems);

}  // namespace fernwick
