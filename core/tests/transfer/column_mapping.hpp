// A column mapping of an import table, for the tests of the table reader and the import options.
#pragma once

#include <cstdint>
#include <optional>

#include "fernwick_core/transfer/options.hpp"

namespace fernwick_test {

// A column mapping; unset columns stay unset.
inline fernwick_core::transfer::Columns mapping(std::uint32_t front, std::uint32_t back,
                                                std::optional<std::uint32_t> tags = std::nullopt,
                                                std::optional<std::uint32_t> note = std::nullopt,
                                                std::optional<std::uint32_t> reading = std::nullopt,
                                                std::optional<std::uint32_t> examples = std::nullopt) {
    return fernwick_core::transfer::Columns{front, back, tags, note, reading, examples};
}

}  // namespace fernwick_test
