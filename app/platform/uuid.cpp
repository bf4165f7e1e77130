/*
 * Makes random UUIDs and checks that a text is one in exactly the form made here: 36 characters,
 * lowercase and not null.
 */
#include "fernwick/platform/uuid.hpp"

#include <uuid/uuid.h>

namespace fernwick::platform {

namespace {
constexpr std::size_t kUuidTextLength = 36;
}

std::string new_random_uuid() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[kUuidTextLength + 1];
    uuid_unparse_lower(uuid, text);
    return std::string(text, kUuidTextLength);
}

bool is_canonical_uuid(std::string_view text) {
    if (text.size() != kUuidTextLength) {
        return false;
    }
    const std::string copy(text);
    uuid_t uuid;
    if (uuid_parse(copy.c_str(), uuid) != 0 || uuid_is_null(uuid)) {
        return false;
    }
    char formatted[kUuidTextLength + 1];
    uuid_unparse_lower(uuid, formatted);
    // Parsing takes capitals too, so only the round trip through lowercase text turns them away.
    return copy == formatted;
}

}  // namespace fernwick::platform
