// Deck summaries, deck views and the card and language revisions.
#include "fernwick_core/library_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/json.hpp"

namespace fernwick_core::library {
namespace {

std::string sha256_hex(std::string_view bytes) {
    const hash::Sha256Digest digest = hash::sha256_digest(bytes);
    std::string hex;
    hex.reserve(2 * digest.size());
    for (unsigned char byte : digest) fmt::format_to(std::back_inserter(hex), "{:02x}", byte);
    return hex;
}

progress::ProgressKey key_of(const model::Deck& deck, const model::Card& card) {
    return progress::ProgressKey{deck.id.str(), card.id.str(), study_direction(deck, card)};
}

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
    std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<lang::Lang> languages;
    languages.reserve(ranked.size());
    for (auto& [language, count] : ranked) languages.push_back(std::move(language));
    return languages;
}

CardProgress progress_of(const progress::Item* item) {
    if (item == nullptr) return {};
    return CardProgress{progress::stage_of(*item), item->due, item->reps, item->lapses};
}

std::int64_t now_unix_ms() {
    auto since_1970 =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(0, since_1970.count());
}

}  // namespace

std::string card_revision(const model::Card& card) {
    return fmt::format("{:016x}", hash::fnv1a_64(deck_json::card_compact_text(card)));
}

std::string deck_language_revision(const model::Deck& deck) {
    std::string text;
    json::Writer writer(text);
    writer.begin_array();
    writer.string(deck.language.view());
    if (deck.answer_languages) {
        deck_json::write_language_list(writer, *deck.answer_languages);
    } else {
        writer.null();
    }
    if (deck.purpose) {
        deck_json::write_deck_purpose(writer, *deck.purpose);
    } else {
        writer.null();
    }
    writer.begin_object();
    for (const auto& [id, definition] : deck.custom_languages) {
        writer.key(id.view());
        deck_json::write_definition(writer, definition);
    }
    writer.end_object();
    writer.end_array();
    return sha256_hex(text);
}

CardsByState sort_cards_by_state(const model::Deck& deck, const ProgressItems& items, std::int64_t now_ms) {
    CardsByState sorted;
    for (const auto& card : deck.cards) {
        auto key = key_of(deck, card);
        const progress::Item* item = find_item(items, key);
        if (item == nullptr) {
            sorted.fresh.push_back(std::move(key));
        } else if (item->learning) {
            sorted.learning.push_back(std::move(key));
        } else if (item->due <= now_ms) {
            sorted.due.push_back(std::move(key));
        }
    }
    return sorted;
}

DeckSummary summarize_deck(const DeckRef& ref, const ProgressItems& items, std::int64_t now_ms) {
    const model::Deck& deck = ref.deck;
    const CardsByState sorted = sort_cards_by_state(deck, items, now_ms);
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
        .due = static_cast<std::uint32_t>(sorted.learning.size() + sorted.due.size()),
        .fresh = static_cast<std::uint32_t>(sorted.fresh.size()),
        .reverse = deck.reverse,
        .languages = meaning_languages(deck),
        .warnings = {},
    };
    std::ranges::copy_if(ref.findings, std::back_inserter(summary.warnings),
                         [](const check::Problem& finding) { return finding.severity == check::Severity::warning; });
    return summary;
}

CardEntry card_entry(const model::Deck& deck, const model::Card& card, const ProgressItems& items) {
    auto key = key_of(deck, card);
    return CardEntry{card, card_revision(card), key.direction, progress_of(find_item(items, key))};
}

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
    struct Render {
        std::string operator()(const LibraryError& e) const { return e.render(); }
        std::string operator()(const progress::ProgressError& e) const { return e.render(); }
        std::string operator()(const Gone&) const { return "This deck no longer exists."; }
    };
    return std::visit(Render{}, cause);
}

std::expected<DeckView, DeckViewError> load_deck_view(const LibraryIndex& index, sqlite::Connection& progress_db,
                                                      std::string_view deck_id) {
    if (auto editable = find_deck_for_edit(index, deck_id); !editable) {
        return std::unexpected(DeckViewError{std::move(editable.error())});
    }
    auto items = progress::load_progress_items(progress_db);
    if (!items) return std::unexpected(DeckViewError{std::move(items.error())});
    auto view = build_deck_view(index, *items, deck_id, now_unix_ms());
    if (!view) return std::unexpected(DeckViewError{DeckViewError::Gone{}});
    return std::move(*view);
}

}  // namespace fernwick_core::library
