// UUIDs as text. The reader takes the four spellings in common use: 32 hexadecimal digits, the
// hyphenated 8-4-4-4-12 form, that form in braces, and that form after "urn:uuid:"; digits in
// either case. The canonical text is the hyphenated form in lower case. Callers that require the
// canonical text compare it with what they were given, so a non-canonical spelling is told apart
// from a text that is no UUID at all (the two are refused with different messages).
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace fernwick_core::uuid {

using Uuid = std::array<unsigned char, 16>;

// The UUID a text spells, or none when it is no UUID in any of the accepted spellings.
std::optional<Uuid> parse_uuid(std::string_view text);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hexadecimal.
std::string canonical_text(const Uuid& uuid);

bool is_nil(const Uuid& uuid);

// Whether `text` is a UUID other than the nil one, written in its canonical text.
bool is_canonical_non_nil(std::string_view text);

}  // namespace fernwick_core::uuid
