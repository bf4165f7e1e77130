/*
 * Turns single JSON values into plain strings and numbers, or into a CommandError when they break
 * a rule. The parsers for service answers refuse with answer_parse_error(), those for study link
 * input with one fixed message. The small predicates at the top hold the rules for integers, ids
 * and characters, and the parsers combine them, so a change to one can reach several parsers.
 * Nothing is stored between calls. operation_key_text stands apart: it writes the text that ties a
 * deck edit to a session generation and a replica.
 */
#include "fernwick/sharing/answer_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "fernwick/sharing/guards.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;

namespace {

CommandError link_input_error() { return CommandError("invalid", "Invalid study link request."); }

// A JSON integer from 0 up to `largest`.
std::optional<std::uint64_t> integer_at_most(const json::Value& value, std::uint64_t largest) {
    std::uint64_t number = 0;
    // Unsigned and signed storage are read apart, so that a negative number is refused before the
    // cast could wrap it into a huge one. A fraction, a string or null ends in the last branch.
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        number = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else {
        return std::nullopt;
    }
    if (number > largest) return std::nullopt;
    return number;
}

bool is_card_id(const json::Value& value) {
    // The type test must come first, since get_ref needs a value that holds a string.
    return value.is_string() && fernwick_core::model::validate_id(value.get_ref<const std::string&>()).has_value();
}

// U+FEFF counts as space here and as an invisible mark below: at the ends of a name it is trimmed,
// between visible characters it is refused.
bool is_name_space(char32_t c) { return c == 0xFEFF || fernwick_core::text::is_white_space(c); }

// Tab (0x09), line feed (0x0A) and carriage return (0x0D) are the control characters below 0x20
// that pass.
bool is_refused_control(char32_t c) { return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F); }

// Zero-width characters and direction marks, then the bidirectional embeddings and overrides, then
// the isolates, and U+FEFF.
bool is_invisible_mark(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0xFEFF;
}

bool is_canonical_uuid_text(std::string_view text) {
    static const std::string kNil = "00000000-0000-0000-0000-000000000000";
    // The nil UUID is well formed, so the format test alone would let it through.
    return text != kNil && fernwick_core::uuid::is_canonical(text);
}

std::expected<std::string, CommandError> path_text(const std::filesystem::path& path) {
    std::string text = path.string();
    // A path may hold arbitrary bytes on some platforms, while the key text built from it is JSON
    // and needs valid UTF-8.
    if (!fernwick_core::text::is_valid_utf8(text)) {
        return std::unexpected(CommandError("io", "path contains invalid UTF-8 characters"));
    }
    return text;
}

}  // namespace

// Decodes UTF-8 by the lead byte alone, without validating, so the text must already be valid. For
// "é" (C3 A9) the lead gives length 2 and the bits 0x03, and the second byte makes (0x03 << 6) |
// 0x29 = 0xE9.
std::u32string scalars(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        // The second bound keeps a sequence cut off at the end of the text from being read past
        // it.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

std::expected<std::string, CommandError> parse_response_id(const json::Value& value) {
    if (!is_card_id(value)) return std::unexpected(answer_parse_error());
    return value.get<std::string>();
}

std::expected<std::uint64_t, CommandError> parse_response_revision(const json::Value& value) {
    const auto number = integer_at_most(value, kLargestRevision);
    // A revision in an answer starts at 1; parse_response_count has the same upper limit but takes
    // 0.
    if (!number || *number == 0) return std::unexpected(answer_parse_error());
    return *number;
}

std::expected<std::string, CommandError> parse_response_uuid(const json::Value& value) {
    if (!is_canonical_uuid_value(value)) return std::unexpected(answer_parse_error());
    return value.get<std::string>();
}

std::expected<std::string, CommandError> parse_hex_digest(const json::Value& value) {
    if (!value.is_string()) return std::unexpected(answer_parse_error());
    const auto& text = value.get_ref<const std::string&>();
    // Uppercase digits are refused, so equal digests are also equal as text.
    const bool digest = text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!digest) return std::unexpected(answer_parse_error());
    return text;
}

std::expected<std::uint64_t, CommandError> parse_response_timestamp(const json::Value& value) {
    const auto number = integer_at_most(value, kLatestTimestamp);
    // Zero is a valid timestamp here, while parse_response_time refuses it.
    if (!number) return std::unexpected(answer_parse_error());
    return *number;
}

std::expected<std::uint64_t, CommandError> parse_response_count(const json::Value& value) {
    const auto number = integer_at_most(value, kLargestRevision);
    if (!number) return std::unexpected(answer_parse_error());
    return *number;
}

std::expected<std::uint64_t, CommandError> parse_response_time(const json::Value& value) {
    const auto number = integer_at_most(value, kLatestTimestamp);
    if (!number || *number == 0) return std::unexpected(answer_parse_error());
    return *number;
}

std::expected<std::optional<std::string>, CommandError> parse_optional_response_uuid(const json::Value& value) {
    // Null is a success with no value. Any other value must pass as a UUID, so an empty string is
    // an error and not "none".
    if (value.is_null()) return std::optional<std::string>();
    auto text = parse_response_uuid(value);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

// Keeps the named members and drops the others. A named member that is missing is an error, but
// one that is present as null is copied as null.
std::expected<json::Value, CommandError> copy_response_fields(const json::Value& value,
                                                              std::span<const std::string_view> keys) {
    if (!value.is_object()) return std::unexpected(answer_parse_error());
    json::Value out = json::Value::object();
    for (const auto key : keys) {
        const auto found = value.find(key);
        if (found == value.end()) return std::unexpected(answer_parse_error());
        out[std::string(key)] = *found;
    }
    return out;
}

// A missing member, an explicit null and a value that is no object all give null. Callers that
// must tell missing from null have to test contains() themselves.
json::Value member_or_null(const json::Value& object, std::string_view key) {
    const auto found = object.is_object() ? object.find(key) : object.end();
    return !object.is_object() || found == object.end() ? json::Value() : *found;
}

bool is_text_equal(const json::Value& input, std::string_view key, std::string_view expected) {
    // The object test is repeated below because the iterator is meaningful only when the input is
    // an object.
    const auto found = input.is_object() ? input.find(key) : input.end();
    return input.is_object() && found != input.end() && found->is_string() &&
           found->get_ref<const std::string&>() == expected;
}

// Differs from the parsers above in its error: a missing or non-text member is reported as an
// incomplete share.
std::expected<std::string, CommandError> required_response_text(const json::Value& value, std::string_view key) {
    const auto found = value.is_object() ? value.find(key) : value.end();
    if (!value.is_object() || found == value.end() || !found->is_string()) {
        return std::unexpected(incomplete_share_error());
    }
    return found->get<std::string>();
}

// Trims the ends only to judge the name; the caller's value is left as it is. The limit of 80
// counts code points of the untrimmed name, so 79 letters with a space on both sides make 81 and
// are refused.
bool is_valid_display_name(const json::Value& value) {
    if (!value.is_string()) return false;
    const auto whole = scalars(value.get_ref<const std::string&>());
    std::size_t first = 0;
    std::size_t last = whole.size();
    while (first < last && is_name_space(whole[first])) ++first;
    while (last > first && is_name_space(whole[last - 1])) --last;
    // The two ends meet when the name is empty or made of spaces alone.
    if (first == last || whole.size() > 80) return false;
    // Runs over the whole name, so a refused control character at the ends counts too, although
    // the marks below are sought only between the trimmed ends.
    if (std::ranges::any_of(whole, is_refused_control)) return false;
    for (std::size_t i = first; i < last; ++i) {
        if (is_invisible_mark(whole[i])) return false;
    }
    return true;
}

bool is_grantable_role(const json::Value& value) { return value == "edit" || value == "study"; }

bool is_canonical_uuid_value(const json::Value& value) {
    return value.is_string() && is_canonical_uuid_text(value.get_ref<const std::string&>());
}

// Measures the length in UTF-16 units: a character above U+FFFF counts as two, so 64 emoji of one
// code point each make 128 and pass, and 65 make 130 and fail.
bool is_member_user_text(std::string_view text) {
    std::size_t units = 0;
    for (const char32_t c : scalars(text)) units += c > 0xFFFF ? 2 : 1;
    return units >= 1 && units <= 128;
}

std::expected<std::uint64_t, CommandError> parse_link_revision(const json::Value& value) {
    const auto number = integer_at_most(value, kLargestRevision);
    // Zero is accepted here, unlike in parse_response_revision.
    if (!number) return std::unexpected(link_input_error());
    return *number;
}

std::expected<void, CommandError> parse_link_card_ids(const json::Value& value) {
    // An empty list passes; the limit is three ids.
    if (!value.is_array() || value.size() > 3) return std::unexpected(link_input_error());
    std::set<std::string> seen;
    for (const auto& id : value) {
        // is_card_id runs before get, which needs a string. The insert reports a repeated id by
        // returning false in `second`.
        if (!is_card_id(id) || !seen.insert(id.get<std::string>()).second) return std::unexpected(link_input_error());
    }
    return {};
}

std::expected<void, CommandError> parse_link_targets(const json::Value& value) {
    // Unlike the card ids, the targets may not be empty: 1 to 100 entries.
    if (!value.is_array() || value.empty() || value.size() > 100) return std::unexpected(link_input_error());
    std::set<std::string> users;
    for (const auto& target : value) {
        // Exactly two members, and both names found below, leave no room for an unknown member.
        if (!target.is_object() || target.size() != 2) return std::unexpected(link_input_error());
        const auto user = target.find("user");
        const auto grant = target.find("grant");
        if (user == target.end() || grant == target.end() || !user->is_string()) {
            return std::unexpected(link_input_error());
        }
        const auto& text = user->get_ref<const std::string&>();
        // The same user may appear once, compared as exact text, even if the grants differ.
        if (!is_member_user_text(text) || !users.insert(text).second || !is_canonical_uuid_value(*grant)) {
            return std::unexpected(link_input_error());
        }
    }
    return {};
}

// Returns the parsed value and not the text, so the spelling of the token does not reach the
// caller.
std::expected<fernwick_core::uuid::Uuid, CommandError> parse_invitation_token(std::string_view text) {
    auto token = fernwick_core::uuid::Uuid::parse(text);
    if (!token) return std::unexpected(CommandError("invalid", "Invalid invitation."));
    return *token;
}

// Writes a JSON array without spaces, such as
// [7,"account","remote","local","/library","/library/deck"]. Escaping each part keeps two
// different replicas from giving the same text when a part holds a comma or a quote. save_body
// compares the result byte for byte, so changing the order or form makes keys already handed to a
// page stop matching.
std::expected<std::string, CommandError> operation_key_text(std::uint64_t generation,
                                                            const fernwick_core::managed::Replica& replica) {
    auto root = path_text(replica.root);
    if (!root) return std::unexpected(std::move(root.error()));
    auto path = path_text(replica.path);
    if (!path) return std::unexpected(std::move(path.error()));
    std::string text = fmt::format("[{}", generation);
    for (const std::string_view part : {std::string_view(replica.account), std::string_view(replica.remote),
                                        std::string_view(replica.local), std::string_view(*root),
                                        std::string_view(*path)}) {
        text += ',';
        json::append_escaped_string(text, part);
    }
    text += ']';
    return text;
}

}  // namespace fernwick::sharing
