// Deck summaries, deck views and the card and language revisions.
#include "fernwick_core/library_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick_core::library {
namespace {

// Writes each byte as two lower-case digits, so a byte of 10 gives "0a" and the text is twice as
// long as the digest. Without the zero padding, different digests could give the same text.
std::string sha256_hex(std::string_view bytes) {
    const hash::Sha256Digest digest = hash::sha256_digest(bytes);
    std::string hex;
    hex.reserve(2 * digest.size());
    for (unsigned char byte : digest) fmt::format_to(std::back_inserter(hex), "{:02x}", byte);
    return hex;
}

// The direction depends on the deck as well as the card, so a card must be passed with the deck
// that holds it. Lookups and the overview both build their keys here and so agree on them.
progress::ProgressKey key_of(const model::Deck& deck, const model::Card& card) {
    return progress::ProgressKey{deck.id.str(), card.id.str(), study_direction(deck, card)};
}

// Gives a pointer into `items`, which holds while that map keeps the entry; null stands for a card
// without progress, which state_of takes as fresh.
const progress::Item* find_item(const ProgressItems& items, const progress::ProgressKey& key) {
    if (items.empty()) return nullptr;
    auto found = items.find(key);
    return found == items.end() ? nullptr : &found->second;
}

// The meanings' tags, counted once per card, most used first and ties by the tag's bytes.
std::vector<lang::Lang> meaning_languages(const model::Deck& deck) {
    std::map<lang::Lang, std::uint32_t> counts;
    for (const auto& card : deck.cards) {
        for (const auto& entry : card.meaning) ++counts[entry.lang];
    }
    std::vector<std::pair<lang::Lang, std::uint32_t>> ranked(counts.begin(), counts.end());
    // The map hands over the languages in their own order, and the stable sort keeps that order
    // among equal counts: de 2, en 5, fr 2 becomes en, de, fr.
    std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<lang::Lang> languages;
    languages.reserve(ranked.size());
    for (auto& [language, count] : ranked) languages.push_back(std::move(language));
    return languages;
}

// A card without an item gets a default CardProgress, so callers can pass the result of find_item
// without a test.
CardProgress progress_of(const progress::Item* item) {
    if (item == nullptr) return {};
    return CardProgress{progress::stage_of(*item), item->due, item->reps, item->lapses};
}


}  // namespace

// Hashes the card's compact JSON text, so equal texts give equal revisions wherever the card sits
// in the deck. The padding to 16 digits keeps the length fixed for small hash values too.
std::string card_revision(const model::Card& card) {
    return fmt::format("{:016x}", hash::fnv1a_64(deck_json::card_compact_text(card)));
}

// Hashes a JSON array with four fixed places: language, answer languages, purpose and custom
// languages. A deck with language "fr" and nothing else gives "fr", null, null and an empty
// object. Title, cards and description are left out, so editing them keeps the revision.
std::string deck_language_revision(const model::Deck& deck) {
    std::string text;
    json::Writer writer(text);
    writer.begin_array();
    writer.string(deck.language.view());
    if (deck.answer_languages) {
        deck_json::write_language_list(writer, *deck.answer_languages);
    } else {
        // Null holds the second place, so that the purpose stays third whether or not the deck
        // names its answer languages.
        writer.null();
    }
    if (deck.purpose) {
        deck_json::write_deck_purpose(writer, *deck.purpose);
    } else {
        writer.null();
    }
    writer.begin_object();
    // The definitions are written in the container's own order, so the revision depends on that
    // order as well as on the content.
    for (const auto& [id, definition] : deck.custom_languages) {
        writer.key(id.view());
        deck_json::write_definition(writer, definition);
    }
    writer.end_object();
    writer.end_array();
    return sha256_hex(text);
}

namespace {

enum class CardState { Fresh, Learning, Due, Later };

// A card never studied is fresh; a card in learning counts whatever its due time; another studied
// card is due once its due time is at or before `now_ms`.
CardState state_of(const progress::Item* item, std::int64_t now_ms) {
    if (item == nullptr) return CardState::Fresh;
    // Tested before the due time, because a card in learning counts even when its due time is
    // still ahead.
    if (item->learning) return CardState::Learning;
    return item->due <= now_ms ? CardState::Due : CardState::Later;
}

}  // namespace

// Each list keeps the deck's card order. Cards that are studied and not yet due appear in none of
// the lists, so the three sizes can add up to less than the deck's card count.
CardsByState sort_cards_by_state(const model::Deck& deck, const ProgressItems& items, std::int64_t now_ms) {
    CardsByState sorted;
    for (const auto& card : deck.cards) {
        auto key = key_of(deck, card);
        // The lookup reads the key before a branch moves it into its list, so the key must not be
        // used after the switch.
        switch (state_of(find_item(items, key), now_ms)) {
            case CardState::Fresh: sorted.fresh.push_back(std::move(key)); break;
            case CardState::Learning: sorted.learning.push_back(std::move(key)); break;
            case CardState::Due: sorted.due.push_back(std::move(key)); break;
            case CardState::Later: break;
        }
    }
    return sorted;
}

namespace {

// The summary without its due and new counts.
DeckSummary describe_deck(const DeckRef& ref) {
    // Depends on the deck and its findings alone, not on progress or the time. That lets an
    // OverviewDeck keep the result while the counts are worked out again for each overview.
    const model::Deck& deck = ref.deck;
    DeckSummary summary{
        .id = deck.id,
        .title = deck.title,
        .language = deck.language,
        .answer_languages = deck.answer_languages,
        .purpose = deck.purpose,
        .custom_languages = deck.custom_languages,
        .language_revision = deck_language_revision(deck),
        .description = deck.description,
        .file = ref.file,
        .cards = static_cast<std::uint32_t>(deck.cards.size()),
        .due = 0,
        .fresh = 0,
        .reverse = deck.reverse,
        .languages = meaning_languages(deck),
        .warnings = {},
    };
    // Findings of another severity are left out of the summary.
    std::ranges::copy_if(ref.findings, std::back_inserter(summary.warnings),
                         [](const check::Problem& finding) { return finding.severity == check::Severity::warning; });
    return summary;
}

}  // namespace

DeckSummary summarize_deck(const DeckRef& ref, const ProgressItems& items, std::int64_t now_ms) {
    const CardsByState sorted = sort_cards_by_state(ref.deck, items, now_ms);
    DeckSummary summary = describe_deck(ref);
    // Cards in learning count as due here. With 2 learning, 3 due, 4 fresh and 1 later card, `due`
    // is 5 and `fresh` is 4.
    summary.due = static_cast<std::uint32_t>(sorted.learning.size() + sorted.due.size());
    summary.fresh = static_cast<std::uint32_t>(sorted.fresh.size());
    return summary;
}

// The direction shown and the progress looked up come from one key, so they cannot disagree.
CardEntry card_entry(const model::Deck& deck, const model::Card& card, const ProgressItems& items) {
    auto key = key_of(deck, card);
    return CardEntry{card, card_revision(card), key.direction, progress_of(find_item(items, key))};
}

// Gives none when the index has no deck for the id. The entries follow the deck's card order, and
// the summary is counted from the same items, so both describe one state of the progress.
std::optional<DeckView> build_deck_view(const LibraryIndex& index, const ProgressItems& items, std::string_view deck_id,
                                        std::int64_t now_ms) {
    auto found = find_deck_entry(index, deck_id);
    if (!found) return std::nullopt;
    DeckView view;
    view.cards.reserve(found->deck.cards.size());
    for (const auto& card : found->deck.cards) view.cards.push_back(card_entry(found->deck, card, items));
    view.summary = summarize_deck(*found, items, now_ms);
    return view;
}

std::string DeckViewError::render() const {
    // std::visit needs an overload for each alternative of `cause`, so an alternative added later
    // does not compile until it has a text here.
    struct Render {
        std::string operator()(const LibraryError& e) const { return e.render(); }
        std::string operator()(const progress::ProgressError& e) const { return e.render(); }
        std::string operator()(const Gone&) const { return "This deck no longer exists."; }
    };
    return std::visit(Render{}, cause);
}

std::expected<DeckView, DeckViewError> load_deck_view(const LibraryIndex& index, sqlite::Connection& progress_db,
                                                      std::string_view deck_id, std::int64_t now_ms) {
    // Runs before the database is read, so an id the library refuses comes back with the library's
    // own reason. Just the error is used; the deck is looked up again when the view is built.
    if (auto editable = find_deck_for_edit(index, deck_id); !editable) {
        return std::unexpected(DeckViewError{std::move(editable.error())});
    }
    // Only this deck's items matter: one range of the item table's key.
    const std::string decks[] = {std::string(deck_id)};
    auto items = progress::load_progress_items_of_decks(progress_db, decks);
    if (!items) return std::unexpected(DeckViewError{std::move(items.error())});
    auto view = build_deck_view(index, *items, deck_id, now_ms);
    // Reached when the lookup for editing accepted the id but the view's own lookup finds no deck.
    if (!view) return std::unexpected(DeckViewError{DeckViewError::Gone{}});
    return std::move(*view);
}

namespace {

// Caps instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t saturated(std::uint64_t count) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// Every deck's summary, by the title in lower case (byte order), equal titles by id; and the due
// times of the decks' items.
std::vector<DeckSummary> summarize_decks(std::span<const OverviewDeck* const> decks, std::int64_t now,
                                         std::vector<std::int64_t>& due_times) {
    // Sorts pointers, so the callers' decks stay in place and no deck is copied while sorting.
    std::vector<const OverviewDeck*> by_title(decks.begin(), decks.end());
    // The decks come in id order, which the stable sort keeps among equal titles.
    std::ranges::stable_sort(by_title, {}, &OverviewDeck::sort_title);
    std::vector<DeckSummary> summaries;
    summaries.reserve(by_title.size());
    for (const OverviewDeck* deck : by_title) {
        // A copy of the stored description, whose counts are still zero. Counting in the copy
        // leaves the OverviewDeck usable for the next overview at another time.
        DeckSummary& summary = summaries.emplace_back(deck->described);
        for (const auto& item : deck->items) {
            switch (state_of(item ? &*item : nullptr, now)) {
                // `continue` goes on to the next item, while `break` leaves just the switch. A
                // fresh card has no item, so it must not reach the line below that reads its due
                // time.
                case CardState::Fresh: ++summary.fresh; continue;
                case CardState::Learning:
                case CardState::Due: ++summary.due; break;
                case CardState::Later: break;
            }
            // Cards due later are recorded too, since the next due time and the forecast are
            // worked out from them.
            due_times.push_back(item->due);
        }
    }
    return summaries;
}

std::vector<UnavailableDeck> unavailable_decks(const LibraryIndex& index) {
    std::vector<UnavailableDeck> unavailable;
    for (const auto& [id, path] : index.managed) {
        auto entry = index.entries.find(path);
        // A managed deck is listed when its file has an entry in the Unconfirmed state; one whose
        // path has no entry is passed over.
        if (entry == index.entries.end() || !std::holds_alternative<Unconfirmed>(entry->second.state)) continue;
        unavailable.push_back({id.str(), display_path_in_library(index.root, path)});
    }
    std::ranges::sort(unavailable, {}, &UnavailableDeck::file);
    return unavailable;
}

// The files that failed, and the files that lost their deck id to another file.
std::vector<BrokenFile> broken_files(const LibraryIndex& index) {
    std::vector<BrokenFile> broken;
    for (const auto& [path, entry] : index.entries) {
        if (const auto* failed = std::get_if<Failed>(&entry.state)) {
            broken.push_back({display_path_in_library(index.root, path), failed->problems});
        }
    }
    for (const auto& [path, problems] : index.conflicts) {
        broken.push_back({display_path_in_library(index.root, path), problems});
    }
    // Stable, so if a file comes from both loops, its failure stays ahead of its conflict.
    std::ranges::stable_sort(broken, {}, &BrokenFile::file);
    return broken;
}

}  // namespace

// Prepares the part of the overview that needs neither progress nor the time. The lower-case title
// is kept for summarize_decks to sort by.
OverviewDeck describe_overview_deck(const DeckRef& ref) {
    OverviewDeck described{describe_deck(ref), text::to_lower_case(ref.deck.title.str()), {}, {}};
    auto& keys = described.keys;
    keys.reserve(ref.deck.cards.size());
    for (const auto& card : ref.deck.cards) keys.push_back(key_of(ref.deck, card));
    // Within one deck only the card and the direction tell keys apart.
    std::ranges::sort(keys, [](const progress::ProgressKey& a, const progress::ProgressKey& b) {
        // One comparison tells less, equal and greater apart; the direction decides just between
        // keys of the same card. Equal keys end up side by side, which std::unique needs to drop
        // them.
        if (const int order = a.card.compare(b.card); order != 0) return order < 0;
        return a.direction < b.direction;
    });
    // A card id that the deck repeats gives the same key.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Sized after the repeated keys are gone, so there is one slot per key. A slot left empty
    // counts as a fresh card in summarize_decks.
    described.items.resize(keys.size());
    return described;
}

// `decks` must come in id order, as summarize_decks relies on it for equal titles. That call also
// fills `due_times`, so it has to run before the next due time and the forecast are worked out.
LibraryOverview build_library_overview(const LibraryIndex& index, std::span<const OverviewDeck* const> decks,
                                       const schedule::StudyClock& clock, const StudyRecord& record,
                                       std::int64_t now) {
    LibraryOverview overview;
    // A path may hold bytes that are not valid UTF-8, so it is converted before it is used as
    // text.
    overview.folder = text::to_valid_utf8(index.root.string());
    if (index.folder_error) overview.folder_problem = index.folder_error->render();
    overview.unavailable = unavailable_decks(index);
    std::vector<std::int64_t> due_times;
    overview.decks = summarize_decks(decks, now, due_times);
    overview.broken = broken_files(index);

    schedule::TodayView& today = overview.today;
    // Summed in 64 bits, because the 32-bit counts of several decks can add up to more than 32
    // bits hold.
    std::uint64_t due = 0;
    std::uint64_t fresh = 0;
    for (const DeckSummary& deck : overview.decks) {
        due += deck.due;
        fresh += deck.fresh;
    }
    today.due = saturated(due);
    // The new cards still allowed today, not below 0. With 20 a day and 5 introduced, 15 are left,
    // and 8 fresh cards then give 8; with 25 introduced, 0 are left and no fresh card is offered.
    const std::int64_t left_today = std::max<std::int64_t>(0, std::int64_t{record.new_per_day} - record.introduced_today);
    today.fresh = saturated(std::min<std::uint64_t>(static_cast<std::uint64_t>(left_today), fresh));
    today.activity = record.activity;
    // The last entry of `activity` is taken as today's, so the record must hold at least one
    // entry.
    today.reviewed = record.activity.back();
    today.streak = record.streak;

    // Set just when nothing is due now, as the earliest time ahead: at 100, the times 250 and 180
    // give 180. It stays empty when no card has been studied.
    if (due == 0) {
        for (const std::int64_t at : due_times) {
            if (at > now && (!today.next_due_at || at < *today.next_due_at)) today.next_due_at = at;
        }
    }
    today.forecast = schedule::count_forecast(clock, due_times, now);
    return overview;
}

}  // namespace fernwick_core::library
