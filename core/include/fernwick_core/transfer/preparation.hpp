// Import preparation: an opened source and the current options in, the complete deck of the
// cards that would be added out, with one row per table record (or per card of a JSON deck) saying
// what became of it and the deck check's findings on the result. The same source with the same
// options always gives the same bytes: ids are digests of the source. Nothing here touches the
// library.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/check.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/transfer/options.hpp"
#include "fernwick_core/transfer/source.hpp"

namespace fernwick_core::transfer {

/// The most data rows a table may have (after its header row).
inline constexpr std::size_t max_import_rows = 10000;

/// What became of one record of a table, or one card of a JSON deck: a card or a skip, never both.
struct ImportRow {
    std::uint32_t row = 0;            // the 1-based source line the record starts on (card position for a deck)
    std::optional<std::size_t> card;  // the card's index in the prepared deck
    std::vector<NoticeKind> notices;  // in the order they arose, each once
    std::optional<SkipReason> skip;
    std::optional<std::string> detail;  // what explains the skip, when something does
    bool operator==(const ImportRow&) const = default;
};

struct PreparedImport {
    model::Deck deck;  // as the deck reader read it back after writing
    std::vector<ImportRow> rows;
    std::vector<check::Problem> problems;  // the deck's warnings and hints
    bool operator==(const PreparedImport&) const = default;
};

/// Prepares a table source with table options, or a JSON deck source without them; any other
/// pairing fails. Whole-import failures are ImportErrors; a bad row is only a skipped row.
std::expected<PreparedImport, ImportError> prepare_import(const ImportSource& source, const ImportOptions& options);

/// `prefix`, "-" and the first 24 bytes of the SHA-256 of `bytes` in lower-case hex.
model::Id import_id(std::string_view prefix, std::string_view bytes);

/// A translation with the one entry (language, text).
lang::Localized single_translation(const lang::Lang& language, text::Text text);

/// Adds to `target` the definitions that the custom ids among `language` and `answer_language`
/// lack, taken from `definitions`; then checks the map as a deck's custom languages.
std::expected<lang::CustomLanguages, lang::LangError> adopt_import_language_definitions(
    lang::CustomLanguages target, const lang::CustomLanguages& definitions, const lang::Lang& language,
    const lang::Lang& answer_language);

}  // namespace fernwick_core::transfer
