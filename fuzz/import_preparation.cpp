// Feeds arbitrary bytes to the import as a pasted text or a file: reading the source, the header
// directives, the detected table options and the preparation. Checks that nothing crashes, that
// every row has a card or a skip and never both, that cards point into the deck in order, and that
// preparing the same source again gives the same result.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fernwick_core/transfer/preparation.hpp"

namespace transfer = fernwick_core::transfer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the name the source arrives under.
    static constexpr std::string_view names[] = {"Imported cards", "cards.csv", "cards.TSV", "deck.json"};
    const std::string_view name = names[data[0] % 4];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    auto source = transfer::read_import_source(bytes, name);
    if (!source) {
        if (transfer::import_error_problems(source.error()).empty()) std::abort();
        return 0;
    }
    transfer::ImportOptions options;
    options.title = transfer::import_title_from_name(name);
    options.language = *fernwick_core::lang::parse_language_tag("en");
    options.answer_language = options.language;
    if (const auto* table = std::get_if<transfer::TableSource>(&*source)) {
        auto directives = transfer::parse_anki_directives(table->text);
        if (!directives) return 0;
        auto detected = transfer::detect_table_options(*directives);
        if (!detected) return 0;
        options.table = *detected;
    }
    auto prepared = transfer::prepare_import(*source, options);
    if (!prepared) {
        if (transfer::import_error_problems(prepared.error()).empty()) std::abort();
        return 0;
    }
    std::size_t next_card = 0;
    for (const auto& row : prepared->rows) {
        if (row.card.has_value() == row.skip.has_value()) std::abort();
        if (row.card && *row.card != next_card++) std::abort();
    }
    if (next_card != prepared->deck.cards.size()) std::abort();
    if (transfer::prepare_import(*source, options) != prepared) std::abort();
    return 0;
}
