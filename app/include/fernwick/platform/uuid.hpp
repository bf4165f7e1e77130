// UUIDs through libuuid: new random ones, and the check of the canonical text form.
//
// Thread-safety: pure functions; new_random_uuid reads the system's random source.
#pragma once

#include <string>
#include <string_view>

namespace fernwick::platform {

// A new random (version 4) UUID in its 36-character lower-case hyphenated form.
std::string new_random_uuid();

// True when `text` is a UUID other than the nil one, written exactly in the canonical lower-case
// hyphenated form: upper-case digits, braces, a URN prefix and the form without hyphens are not.
bool is_canonical_uuid(std::string_view text);

}  // namespace fernwick::platform
