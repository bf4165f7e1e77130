// UUIDs: random (version 4) identifiers and their text forms. The store names its rows, and the
// folders beside shared deck files, by the hyphenated lower-case form
// ("0f8fad5b-d9cb-469f-a165-70867728950e"); a text that is to become part of a path must be
// exactly that form, so that no other spelling of an id (or no id at all) reaches the file system.
//
// Thread-safety: pure functions, except that `Uuid::random` draws from the system's generator,
// which may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fernwick_core::uuid {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A new random version 4 UUID.
    static Uuid random();
    // Reads any of the usual text forms, hexadecimal digits in either case: 32 digits
    // ("simple"), hyphenated 8-4-4-4-12, hyphenated inside braces, or hyphenated after
    // "urn:uuid:".
    static std::optional<Uuid> parse(std::string_view text);

    // "0f8fad5b-d9cb-469f-a165-70867728950e"
    std::string hyphenated() const;
    // "0f8fad5bd9cb469fa16570867728950e"
    std::string simple() const;

    bool operator==(const Uuid&) const = default;
};

// Whether `text` is a UUID in exactly the hyphenated lower-case form.
bool is_canonical(std::string_view text);

}  // namespace fernwick_core::uuid
