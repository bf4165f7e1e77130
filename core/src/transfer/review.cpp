/*
 * Runs an import as a review that can be revised before anything is stored. open_import_review
 * reads the source, picks starting options and makes revision 1; revise_import_review prepares the
 * source again with other options; apply_import_review writes the cards to a new or an existing
 * deck. The ImportReview carries the state between these calls, and a call whose revision does not
 * fit is refused as stale. With a destination, cards it already holds are dropped and the merge is
 * tried in memory. Applying then insists that the destination still equals the copy kept from the
 * review.
 */
#include "fernwick_core/transfer/review.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "fernwick_core/deck_edits.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick_core::transfer {

namespace {

using library::LibraryError;

std::unexpected<LibraryError> invalid(std::string path, std::string message) {
    return std::unexpected(library::invalid_deck_error(std::move(path), std::move(message)));
}

std::unexpected<LibraryError> conflict(std::string text) {
    return std::unexpected(LibraryError{LibraryError::Conflict{std::move(text)}});
}

std::unexpected<LibraryError> stale() {
    return std::unexpected(stale_import_review());
}

// A shared deck whose place the library holds while its file has not arrived yet.
bool is_pending_shared_deck(const library::LibraryIndex& index, std::string_view id) {
    return library::is_managed_deck(index, id) && !library::find_deck_entry(index, id);
}

library::Result<model::Deck> load_target(const library::LibraryIndex& index, std::string_view target) {
    if (is_pending_shared_deck(index, target)) return std::unexpected(LibraryError{LibraryError::SharedDeck{}});
    return library::load_destination_deck(index, target);
}

// The language of the first translation of the first card that has a meaning.
std::optional<lang::Lang> first_answer_language(const model::Deck& deck) {
    for (const auto& card : deck.cards) {
        if (!card.meaning.entries().empty()) return card.meaning.entries().front().lang;
    }
    return std::nullopt;
}

// The options a new review starts with. A table opened into a target takes the target's languages:
// the target, loaded for that, is kept in `destination` for the first revision.
library::Result<ImportOptions> default_options(const ImportSource& source, const library::LibraryIndex& index,
                                               const settings::Settings& settings, std::string_view name,
                                               const std::optional<std::string>& target,
                                               std::optional<model::Deck>& destination) {
    const lang::Lang default_language =
        settings.languages.empty() ? *lang::parse_language_tag("en") : settings.languages.front();
    ImportOptions options;
    // A loaded deck brings its own title and languages, so the target is not looked at here;
    // revise_review finds out later whether the front languages match. options.table stays empty,
    // as prepare_import requires for this kind of source.
    if (const auto* deck = std::get_if<check::LoadedDeck>(&source)) {
        options.title = deck->deck.title;
        options.language = deck->deck.language;
        options.answer_language = first_answer_language(deck->deck).value_or(default_language);
        options.custom_languages = deck->deck.custom_languages;
        return options;
    }
    const auto& table = std::get<TableSource>(source);
    auto directives = parse_anki_directives(table.text);
    if (!directives) return invalid("", std::move(directives.error()));
    auto detected = detect_table_options(*directives);
    if (!detected) return invalid("", std::move(detected.error()));
    options.title = directives->deck ? *directives->deck : import_title_from_name(name);
    options.language = default_language;
    options.answer_language = default_language;
    options.table = *detected;
    // `destination` is set only on this path. For a loaded deck it stays empty, and revise_review
    // loads the target itself.
    if (target) {
        auto loaded = library::load_destination_deck(index, *target);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        // Only the front language has to match the destination, so the answer language keeps its
        // default.
        options.language = loaded->language;
        options.custom_languages = loaded->custom_languages;
        destination = std::move(*loaded);
    }
    // The target's definitions are already in the set passed first, so they win over the settings
    // where both define the same tag.
    auto custom = adopt_import_language_definitions(std::move(options.custom_languages), settings.custom_languages,
                                                    options.language, options.answer_language);
    if (!custom) return std::unexpected(LibraryError{LibraryError::Lang{std::move(custom.error())}});
    options.custom_languages = std::move(*custom);
    return options;
}

// Drops the prepared cards that the destination holds already, by text first and then by id, and
// points the rows at the cards that stay.
void compare_with_destination(PreparedImport& prepared, const model::Deck& destination) {
    std::unordered_set<std::string_view> ids;
    std::unordered_set<std::string_view> texts;
    for (const auto& card : destination.cards) {
        ids.insert(card.id.view());
        texts.insert(card.text.view());
    }
    // Both vectors are indexed by the old card position, so that the rows can be moved over once
    // the kept cards are known. With cards 0, 1 and 2, of which the destination has card 1,
    // new_index becomes 0, none, 1, and the row that pointed at card 2 then points at 1.
    std::vector<std::optional<std::size_t>> new_index(prepared.deck.cards.size());
    std::vector<std::optional<std::pair<SkipReason, std::optional<std::string>>>> dropped(prepared.deck.cards.size());
    std::vector<model::Card> kept;
    kept.reserve(prepared.deck.cards.size());
    for (std::size_t i = 0; i < prepared.deck.cards.size(); ++i) {
        model::Card& card = prepared.deck.cards[i];
        // The text is tested first, so a card that matches in both text and id is reported as
        // already_in_deck. That leaves existing_id for a card with a new text whose id is taken,
        // and the detail names that id.
        if (texts.contains(card.text.view())) {
            dropped[i].emplace(SkipReason::already_in_deck, std::nullopt);
        } else if (ids.contains(card.id.view())) {
            dropped[i].emplace(SkipReason::existing_id, card.id.str());
        } else {
            new_index[i] = kept.size();
            kept.push_back(std::move(card));
        }
    }
    prepared.deck.cards = std::move(kept);
    for (auto& row : prepared.rows) {
        if (!row.card) continue;
        const std::size_t old = *row.card;
        // A dropped card leaves the row with no index and, just below, with a skip reason. A row
        // thus has either a card or a reason, which the skipped count in build_import_preview
        // relies on.
        row.card = new_index[old];
        if (dropped[old]) {
            row.skip = dropped[old]->first;
            // Each card belongs to one row, so its detail is needed once and can be moved out.
            row.detail = std::move(dropped[old]->second);
        }
    }
}

// The destination with the kept cards appended, written and read back in memory, so that the
// merged deck is known to pass the whole deck check before anything is applied.
library::Result<void> try_merge(const PreparedImport& prepared, const model::Deck& destination) {
    auto custom = adopt_card_language_definitions(destination.custom_languages, prepared.deck.custom_languages,
                                                  prepared.deck.cards);
    if (!custom) return invalid("", custom.error().message());
    model::Deck merged = destination;
    merged.custom_languages = std::move(*custom);
    merged.cards.insert(merged.cards.end(), prepared.deck.cards.begin(), prepared.deck.cards.end());
    merged.format = std::max(merged.format, library::required_deck_format(merged));
    auto bytes = deck_file::write_deck_file(merged);
    if (!bytes) return invalid("", bytes.error().message());
    auto loaded = deck_file::read_deck_file(*bytes);
    if (!loaded) return std::unexpected(LibraryError{LibraryError::Invalid{std::move(loaded.error())}});
    return {};
}

// Revising, with the destination already loaded under the same lock when `loaded` holds it.
library::Result<ImportPreview> revise_review(ImportReview& review, std::uint32_t revision, ImportOptions options,
                                             const library::LibraryIndex& index,
                                             const std::optional<std::string>& target,
                                             std::optional<model::Deck> loaded) {
    // Revisions must rise: once 3 has been handled, a late 2 or a repeated 3 is stale. So is a
    // review that was opened on another library root or has been applied.
    if (revision <= review.revision || index.root != review.library || review.committed) return stale();
    // The old result is cleared before the work starts. If a later step fails, the review keeps
    // the new number and has no `prepared`, so paging and applying answer stale until a higher
    // revision succeeds.
    review.revision = revision;
    review.prepared.reset();
    review.destination.reset();
    review.options = std::move(options);

    std::optional<model::Deck> destination;
    // The deck that default_options loaded is used again, so the starting languages and the
    // comparison come from one reading of the file.
    if (target && loaded) {
        destination = std::move(loaded);
    } else if (target) {
        auto read = load_target(index, *target);
        if (!read) return std::unexpected(std::move(read.error()));
        destination = std::move(*read);
    }
    auto prepared = prepare_import(review.source, review.options);
    if (!prepared) return std::unexpected(LibraryError{LibraryError::Invalid{import_error_problems(prepared.error())}});
    if (destination) {
        if (prepared->deck.language != destination->language) {
            return invalid("", "the front language must match the destination deck");
        }
        compare_with_destination(*prepared, *destination);
        if (auto merged = try_merge(*prepared, *destination); !merged)
            return std::unexpected(std::move(merged.error()));
        // Kept as the snapshot that apply_import_review compares with the file, and stored only
        // after the trial merge has passed.
        review.destination = std::move(destination);
    }
    review.prepared = std::move(*prepared);
    return build_import_preview(review);
}

}  // namespace

LibraryError stale_import_review() {
    return LibraryError{LibraryError::Conflict{"this import review is no longer current; review it again"}};
}

// Walks the languages that the cards' localized fields really use, where
// adopt_import_language_definitions looks at two given ones. A definition already in `target` is
// kept, and a custom language defined in neither set is an error.
std::expected<lang::CustomLanguages, lang::LangError> adopt_card_language_definitions(
    lang::CustomLanguages target, const lang::CustomLanguages& definitions, std::span<const model::Card> cards) {
    for (const auto& card : cards) {
        for (const auto& field : check::card_localized_fields(card)) {
            for (const auto& entry : field.value->entries()) {
                if (!entry.lang.is_custom() || target.contains(entry.lang)) continue;
                auto found = definitions.find(entry.lang);
                if (found == definitions.end()) {
                    return std::unexpected(lang::LangError{lang::LangError::Kind::undefined, entry.lang.str()});
                }
                target.emplace(entry.lang, found->second);
            }
        }
    }
    if (auto checked = lang::check_custom_languages(target); !checked) return std::unexpected(checked.error());
    return target;
}

// `open` is assigned only at the very end, so a failure leaves a review that was open before as it
// is.
library::Result<ImportPreview> open_import_review(std::optional<ImportReview>& open, const library::LibraryIndex& index,
                                                  const settings::Settings& settings, std::string_view bytes,
                                                  std::string_view name, const std::optional<std::string>& target) {
    auto source = read_import_source(bytes, name);
    if (!source) return std::unexpected(LibraryError{LibraryError::Invalid{import_error_problems(source.error())}});
    // Asked here because default_options loads the target directly, without the pending test that
    // load_target makes.
    if (target && is_pending_shared_deck(index, *target)) {
        return std::unexpected(LibraryError{LibraryError::SharedDeck{}});
    }
    std::optional<model::Deck> destination;
    auto options = default_options(*source, index, settings, name, target, destination);
    if (!options) return std::unexpected(std::move(options.error()));

    // The review starts at revision 0, so the first pass with revision 1 meets the rule that
    // revisions must rise. The options are copied here because the next call moves them away.
    ImportReview review{uuid::Uuid::random().hyphenated(), index.root, std::move(*source), *options, {}, {}, {}, 0};
    auto revised = revise_review(review, 1, std::move(*options), index, target, std::move(destination));
    if (!revised) return std::unexpected(std::move(revised.error()));
    open = std::move(review);
    return revised;
}

library::Result<ImportPreview> revise_import_review(ImportReview& review, std::uint32_t revision, ImportOptions options,
                                                    const library::LibraryIndex& index,
                                                    const std::optional<std::string>& target) {
    // No loaded deck is passed, so the target is read again and the new preview reflects its
    // present content.
    return revise_review(review, revision, std::move(options), index, target, std::nullopt);
}

library::Result<std::vector<PreviewRow>> import_review_rows(const ImportReview& review, std::uint32_t revision,
                                                            std::size_t offset) {
    // The revision must be equal here and not higher, as a page belongs to the result on show.
    // `prepared` is tested as well, because a failed revision has a number but no result.
    if (revision != review.revision || !review.prepared) return stale();
    return preview_rows(*review.prepared, offset);
}

library::Result<ImportPreview> build_import_preview(const ImportReview& review) {
    if (!review.prepared) return stale();
    const PreparedImport& prepared = *review.prepared;
    auto columns = preview_columns(review.source, review.options);
    if (!columns) return invalid("", std::move(columns.error()));
    ImportPreview preview;
    preview.handle = review.handle;
    preview.revision = review.revision;
    preview.options = review.options;
    if (review.destination) preview.target = review.destination->id;
    preview.total_rows = static_cast<std::uint32_t>(prepared.rows.size());
    preview.added = static_cast<std::uint32_t>(prepared.deck.cards.size());
    // Each row has a card or a skip reason, and each card comes from one row, so the difference is
    // the number of skipped rows: 10 rows and 7 cards give 3.
    preview.skipped = preview.total_rows - preview.added;
    preview.conversions = notice_groups(prepared);
    preview.skips = skip_groups(prepared);
    preview.rows = preview_rows(prepared, 0);
    preview.columns = std::move(*columns);
    preview.problems = prepared.problems;
    return preview;
}

library::Result<AppliedImport> apply_import_review(ImportReview& review, library::LibraryIndex& index,
                                                   std::uint32_t revision) {
    // Comes first because it refuses a review without a prepared result, which the code below
    // dereferences. Its count and problems also go into the answer.
    auto preview = build_import_preview(review);
    if (!preview) return std::unexpected(std::move(preview.error()));
    if (revision != review.revision || index.root != review.library) return stale();
    // Applying the same revision again returns the deck id from the first time and writes nothing,
    // so a repeated call does not import the cards twice.
    if (review.committed) return AppliedImport{*review.committed, preview->added, std::move(preview->problems)};

    const PreparedImport& prepared = *review.prepared;
    if (prepared.deck.cards.empty()) return conflict("there are no new cards to import");
    if (!review.destination) {
        auto created = library::create_deck_with_new_id(index, prepared.deck);
        if (!created) return std::unexpected(std::move(created.error()));
        // Set only after the deck has been created, so an attempt that failed can be made again
        // with the same revision.
        review.committed = std::move(*created);
        return AppliedImport{*review.committed, preview->added, std::move(preview->problems)};
    }

    const model::Deck& snapshot = *review.destination;
    if (prepared.deck.language != snapshot.language) {
        return conflict("the source and destination use different front languages");
    }
    // The deck may have become pending since the preview, so the question is asked again just
    // before the edit.
    if (is_pending_shared_deck(index, snapshot.id.view())) {
        return std::unexpected(LibraryError{LibraryError::SharedDeck{}});
    }
    // The file is read again under the same lock as the write: whatever changed it since the
    // review (the learner, an agent, a sync) is kept and the import is refused.
    auto edited = library::edit_deck_file(index, snapshot.id.view(), [&](model::Deck& deck) -> library::Result<void> {
        if (deck != snapshot) return conflict("the destination deck changed; review the import again");
        std::unordered_set<std::string_view> ids;
        std::unordered_set<std::string_view> texts;
        for (const auto& card : deck.cards) {
            ids.insert(card.id.view());
            texts.insert(card.text.view());
        }
        for (const auto& card : prepared.deck.cards) {
            // The sets hold destination cards only. Imported cards that share a front with each
            // other pass, as they did in the preview, where they carry the duplicate_front notice.
            if (ids.contains(card.id.view()) || texts.contains(card.text.view())) {
                return conflict("these additions include a card already in the destination");
            }
        }
        auto custom =
            adopt_card_language_definitions(deck.custom_languages, prepared.deck.custom_languages, prepared.deck.cards);
        if (!custom) return invalid("custom_languages", custom.error().message());
        // `deck` is changed only from here on, after the last check that can refuse the import.
        deck.custom_languages = std::move(*custom);
        // Appending can move the cards in memory and invalidate the views in `ids` and `texts`, so
        // it has to follow the last lookup.
        deck.cards.insert(deck.cards.end(), prepared.deck.cards.begin(), prepared.deck.cards.end());
        return {};
    });
    if (!edited) return std::unexpected(std::move(edited.error()));
    // From now on revising this review is stale, and applying it again returns this id.
    review.committed = snapshot.id;
    return AppliedImport{*review.committed, preview->added, std::move(preview->problems)};
}

}  // namespace fernwick_core::transfer
