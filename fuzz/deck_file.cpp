// Feeds arbitrary bytes to the deck-file loader. Checks that it never crashes, that every refusal
// carries findings, and that every deck that loads survives a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fernwick_core/deck_file.hpp"

namespace deck_file = fernwick_core::deck_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto loaded = deck_file::read_deck_file(bytes);
    if (!loaded) {
        if (loaded.error().empty()) std::abort();
        return 0;
    }
    auto written = deck_file::write_deck_file(loaded->deck);
    if (!written) std::abort();
    auto again = deck_file::read_deck_file(*written);
    if (!again || again->deck != loaded->deck) std::abort();
    if (deck_file::write_deck_file(again->deck) != written) std::abort();
    return 0;
}
