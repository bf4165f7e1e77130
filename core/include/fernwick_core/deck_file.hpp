// Deck files as bytes: loading one (size limit, byte-order mark, format detection, the reader
// with JSON paths, then the deck check) and writing one (pretty, with a compact fallback near the
// size limit). Everything here is a pure function of its inputs: no file access, no state, any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fernwick_core/check.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick_core::deck_file {

/// The largest deck file Fernwick reads or writes: 8 MiB.
inline constexpr std::size_t max_deck_file_bytes = 8'388'608;

/// The bytes of one deck file in; the loaded deck with its warnings and hints, or the findings
/// that explain why it did not load (one error for a file that could not be read as a deck, or
/// the capped findings of the check when any of them is an error).
std::expected<check::LoadedDeck, std::vector<check::Problem>> read_deck_file(std::string_view bytes);

/// What `read_deck_file` says of a file of `file_size` bytes, over the size limit. A caller that
/// knows the file's length from its metadata uses it without reading the whole file.
std::string oversized_file_message(std::uint64_t file_size);

/// A deck whose file would exceed the size limit even in the compact form.
struct DeckTooLarge {
    std::size_t bytes = 0;
    std::string message() const;
    friend bool operator==(const DeckTooLarge&, const DeckTooLarge&) = default;
};

/// The bytes of the deck's file: pretty text with a final line feed, or the compact text when
/// the pretty one would reach the size limit. Refuses a deck that cannot be written within the
/// limit, so nothing unreadable is ever written.
std::expected<std::string, DeckTooLarge> write_deck_file(const model::Deck& deck);

/// The loaded deck with the deck's `reverse` set to `reverse`; when that changes it, the deck is
/// checked again and its findings replaced (the deck comes back even if they hold an error).
check::LoadedDeck set_loaded_deck_reverse(check::LoadedDeck loaded, bool reverse);

/// What the library holds for one deck file: the loaded deck, the one text that explains a
/// failure, or another state of the library's own that never compares equal to anything.
struct LoadFailure {
    std::string text;
};
struct OtherLoadState {};
using LoadState = std::variant<check::LoadedDeck, LoadFailure, OtherLoadState>;

/// Whether a freshly computed state (a loaded deck or a failure text) is the one held; false when
/// nothing is held.
bool same_deck_load_state(const LoadState* held, const LoadState& fresh);

}  // namespace fernwick_core::deck_file
