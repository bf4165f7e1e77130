// The review of an import: an opened source held with its current options, destination deck and
// prepared cards, named to the page by a random handle and a revision number that the page raises
// with every change. Nothing reaches the library until a review is applied: then the cards go into
// a new deck, or are appended to the destination only while its file still holds exactly the deck
// that was reviewed. A review is applied at most once.
//
// Thread-safety: a review belongs to the program's shared state and every operation here runs
// under that state's lock, together with the library index it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/check.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/settings.hpp"
#include "fernwick_core/transfer/options.hpp"
#include "fernwick_core/transfer/preparation.hpp"
#include "fernwick_core/transfer/preview.hpp"
#include "fernwick_core/transfer/source.hpp"

namespace fernwick_core::transfer {

struct ImportReview {
    std::string handle;             // a random version-4 UUID, lower-case and hyphenated
    std::filesystem::path library;  // the library folder when the review was opened
    ImportSource source;
    ImportOptions options;
    std::optional<model::Deck> destination;  // as loaded for the current revision, without the import
    std::optional<PreparedImport> prepared;  // of the current revision, compared with the destination
    std::optional<model::Id> committed;      // the deck that received the cards
    std::uint32_t revision = 0;
};

/// What applying a review answers: the deck that received the cards, and the preview's count of
/// added cards and its findings.
struct AppliedImport {
    model::Id deck;
    std::uint32_t added = 0;
    std::vector<check::Problem> problems;
};

/// Conflict "this import review is no longer current; review it again".
library::LibraryError stale_import_review();

/// Opens `bytes` (named `name`, "Imported cards" for pasted text) as a new review at revision 1,
/// optionally into the deck `target`, and puts it into `open` in place of the review there. A
/// failure leaves `open` as it was.
library::Result<ImportPreview> open_import_review(std::optional<ImportReview>& open, const library::LibraryIndex& index,
                                                  const settings::Settings& settings, std::string_view bytes,
                                                  std::string_view name, const std::optional<std::string>& target);

/// Prepares the review again with new options and target. Only a revision above the review's
/// is taken, and only while the library folder is the review's and nothing was applied. Once
/// taken, a later failure leaves the review at the new revision with nothing prepared.
library::Result<ImportPreview> revise_import_review(ImportReview& review, std::uint32_t revision, ImportOptions options,
                                                    const library::LibraryIndex& index,
                                                    const std::optional<std::string>& target);

/// Up to 50 rows of the current revision from `offset` on.
library::Result<std::vector<PreviewRow>> import_review_rows(const ImportReview& review, std::uint32_t revision,
                                                            std::size_t offset);

/// The preview of the current revision.
library::Result<ImportPreview> build_import_preview(const ImportReview& review);

/// Writes the prepared cards of the current revision into the library: a new deck, or appended
/// to the destination, which must still hold exactly the reviewed deck. Applying again answers
/// the deck that already received them and writes nothing.
library::Result<AppliedImport> apply_import_review(ImportReview& review, library::LibraryIndex& index,
                                                   std::uint32_t revision);

/// `target` with the definitions of the custom languages that `cards` use (in their translated
/// texts) and `target` lacks, taken from `definitions`; then checked as a deck's custom languages.
std::expected<lang::CustomLanguages, lang::LangError> adopt_card_language_definitions(
    lang::CustomLanguages target, const lang::CustomLanguages& definitions, std::span<const model::Card> cards);

}  // namespace fernwick_core::transfer
