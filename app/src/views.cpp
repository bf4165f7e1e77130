/*
 * Serializes library and deck views as JSON. The write functions append one complete object each
 * to the caller's writer, and the larger views are built by calling the smaller ones, so a deck
 * summary has the same shape in the library overview and in a deck view. Absent optional values
 * are written as null there, which keeps the set of keys fixed. put_problems works differently: it
 * adds to a json::Value tree and leaves absent fields out.
 */
#include "fernwick/views.hpp"

#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/schedule.hpp"

namespace fernwick {

namespace json = fernwick_core::json;
namespace deck_json = fernwick_core::deck_json;
namespace progress = fernwick_core::progress;

void write_deck_summary(json::Writer& writer, const DeckSummary& summary) {
    writer.begin_object();
    writer.key("id");
    writer.string(summary.id.view());
    writer.key("title");
    writer.string(summary.title.view());
    writer.key("language");
    writer.string(summary.language.view());
    writer.key("answer_languages");
    // An absent list becomes null, while a list that is present goes to write_language_list even
    // when it is empty, so a reader can tell the two apart.
    if (summary.answer_languages) {
        deck_json::write_language_list(writer, *summary.answer_languages);
    } else {
        writer.null();
    }
    writer.key("purpose");
    if (summary.purpose) {
        deck_json::write_deck_purpose(writer, *summary.purpose);
    } else {
        writer.null();
    }
    writer.key("custom_languages");
    deck_json::write_custom_languages(writer, summary.custom_languages);
    writer.key("language_revision");
    writer.string(summary.language_revision);
    writer.key("description");
    if (summary.description) {
        writer.string(summary.description->view());
    } else {
        writer.null();
    }
    writer.key("file");
    writer.string(summary.file);
    writer.key("cards");
    writer.number(summary.cards);
    writer.key("due");
    writer.number(summary.due);
    writer.key("fresh");
    writer.number(summary.fresh);
    writer.key("reverse");
    writer.boolean(summary.reverse);
    writer.key("languages");
    deck_json::write_language_list(writer, summary.languages);
    writer.key("warnings");
    fernwick_core::check::write_problems(writer, summary.warnings);
    writer.end_object();
}

// Nests a second object under "progress", so the two end_object calls close first that one and
// then the entry. Both are needed to keep the writer balanced for the array that write_deck_view
// has open.
void write_card_entry(json::Writer& writer, const CardEntry& entry) {
    writer.begin_object();
    writer.key("card");
    deck_json::write_card(writer, entry.card);
    writer.key("revision");
    writer.string(entry.revision);
    writer.key("direction");
    writer.string(progress::direction_text(entry.direction));
    writer.key("progress");
    writer.begin_object();
    // No key is written before this call or the next, because these helpers supply their own:
    // write_optional_time gets "due_at" as an argument. Adding a key here would leave two keys in
    // a row.
    progress::write_stage(writer, entry.progress.stage);
    fernwick_core::schedule::write_optional_time(writer, "due_at", entry.progress.due_at);
    writer.key("reviews");
    writer.number(entry.progress.reviews);
    writer.key("lapses");
    writer.number(entry.progress.lapses);
    writer.end_object();
    writer.end_object();
}

// Expects the writer to be where a value may stand. Cards are written in the order of the span,
// and an empty span gives "cards":[] and not null.
void write_deck_view(json::Writer& writer, const DeckSummary& summary, std::span<const CardEntry> cards) {
    writer.begin_object();
    writer.key("summary");
    write_deck_summary(writer, summary);
    writer.key("cards");
    writer.begin_array();
    for (const auto& entry : cards) write_card_entry(writer, entry);
    writer.end_array();
    writer.end_object();
}

// Splits the decks over three arrays: "unavailable" entries carry only id and file, "decks" full
// summaries, and "broken" a file with its problems. Each array is written even when empty, so a
// reader needs no check for a missing key.
void write_library_overview(json::Writer& writer, const LibraryOverview& overview,
                            const fernwick_core::memory::MemoryModel& memory) {
    writer.begin_object();
    writer.key("folder");
    writer.string(overview.folder);
    writer.key("folder_problem");
    if (overview.folder_problem) {
        writer.string(*overview.folder_problem);
    } else {
        writer.null();
    }
    writer.key("unavailable");
    writer.begin_array();
    for (const auto& deck : overview.unavailable) {
        writer.begin_object();
        writer.key("id");
        writer.string(deck.id);
        writer.key("file");
        writer.string(deck.file);
        writer.end_object();
    }
    writer.end_array();
    writer.key("decks");
    writer.begin_array();
    for (const auto& summary : overview.decks) write_deck_summary(writer, summary);
    writer.end_array();
    writer.key("broken");
    writer.begin_array();
    for (const auto& file : overview.broken) {
        writer.begin_object();
        writer.key("file");
        writer.string(file.file);
        writer.key("problems");
        fernwick_core::check::write_problems(writer, file.problems);
        writer.end_object();
    }
    writer.end_array();
    // These two calls stand directly in the outer object without a key, so they write their own
    // keys and must stay before the final end_object.
    fernwick_core::schedule::write_today(writer, overview.today);
    fernwick_core::memory::write_memory_view(writer, memory);
    writer.end_object();
}

// Stores the problems as an array under key. An empty span still stores an empty array, and a
// value already under that key is replaced. The object must be a JSON object or null, since
// indexing another kind of value by a string key throws.
void put_problems(json::Value& object, std::string_view key, std::span<const fernwick_core::check::Problem> problems) {
    auto list = json::Value::array();
    // The value was just made as an array, so the typed reference is valid. Reserving through it
    // avoids regrowing the array while entries are added.
    list.get_ref<json::Value::array_t&>().reserve(problems.size());
    for (const auto& problem : problems) {
        json::Value entry = json::Value::object();
        entry["severity"] = fernwick_core::check::severity_name(problem.severity);
        entry["path"] = problem.path;
        entry["message"] = problem.message;
        // "code" and "omitted" appear only when they are set, so readers must test for the key and
        // not for null.
        if (problem.code) entry["code"] = fernwick_core::check::problem_code_name(*problem.code);
        if (problem.omitted) entry["omitted"] = *problem.omitted;
        list.push_back(std::move(entry));
    }
    object[std::string(key)] = std::move(list);
}

}  // namespace fernwick
