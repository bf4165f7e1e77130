// The views the native side writes for the interface: the summary of a deck, one card of a deck
// with its study progress, the deck view made of both, the library overview, and the list of check findings placed
// into a JSON value answer. (A study session writes its own view and cards.)
//
// Views are written straight into the answer's compact text, keys in a fixed order, every key
// always present and an unset value written as null. The values are computed elsewhere (deck
// summaries and card entries by the library).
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
#include "fernwick_core/memory.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/progress.hpp"

namespace fernwick {

/// The values the library computes: the summary of a loaded deck and one card of a deck with its
/// revision and study progress.
using fernwick_core::library::CardEntry;
using fernwick_core::library::CardProgress;
using fernwick_core::library::DeckSummary;
using fernwick_core::library::LibraryOverview;

/// {"id","title","language","answer_languages","purpose","custom_languages","language_revision",
///  "description","file","cards","due","fresh","reverse","languages","warnings"}
void write_deck_summary(fernwick_core::json::Writer& writer, const DeckSummary& summary);
/// {"card","revision","direction","progress":{"stage","due_at","reviews","lapses"}}
void write_card_entry(fernwick_core::json::Writer& writer, const CardEntry& entry);
/// {"summary":<deck summary>,"cards":[<card entries in the deck's order>]}
void write_deck_view(fernwick_core::json::Writer& writer, const DeckSummary& summary, std::span<const CardEntry> cards);
/// {"folder","folder_problem","unavailable":[{"id","file"}],"decks":[<deck summaries>],
///  "broken":[{"file","problems"}],"today":{...},"memory":{"at","answers"} or null}
void write_library_overview(fernwick_core::json::Writer& writer, const LibraryOverview& overview,
                            const fernwick_core::memory::MemoryModel& memory);
/// Puts under `key` ("problems" or "warnings") of a JSON value object an array with one object
/// per finding: `severity`, `path` and `message`, and `code` and `omitted` only when set (never
/// null); once written, the keys of each object stand in byte order.
void put_problems(fernwick_core::json::Value& object, std::string_view key,
                  std::span<const fernwick_core::check::Problem> problems);

}  // namespace fernwick
