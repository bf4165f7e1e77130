#include "fernwick/sharing/access_requests.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;

namespace {

constexpr std::array<std::string_view, 5> kStates = {"pending", "declined", "withdrawn", "expired", "access-ended"};

bool is_refused_email_character(char32_t c) {
    return fernwick_core::text::is_white_space(c) || c == '<' || c == '>' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// A timestamp member that is null or a timestamp; the timestamp when there is one.
Checked<std::optional<std::uint64_t>> optional_timestamp(const json::Value& value) {
    if (value.is_null()) return std::optional<std::uint64_t>{};
    auto time = parse_response_timestamp(value);
    if (!time) return std::unexpected(std::move(time.error()));
    return std::optional<std::uint64_t>(*time);
}

}  // namespace

bool is_access_email(std::string_view text) {
    const auto characters = scalars(text);
    std::size_t units = 0;
    for (const char32_t c : characters) units += c > 0xFFFF ? 2 : 1;
    if (units > 254) return false;
    for (const char32_t c : characters) {
        if (is_refused_email_character(c)) return false;
    }
    const auto at = text.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    const auto domain = text.substr(at + 1);
    if (domain.empty() || domain.find('@') != std::string_view::npos) return false;
    const auto dot = domain.rfind('.');
    // A domain that starts with "." names no host, whichever "." comes last.
    return dot != std::string_view::npos && dot != 0 && dot + 1 != domain.size() && domain.front() != '.';
}

Checked<json::Value> parse_access_request(const json::Value& value) {
    auto request = check_response_keys(value, {"id", "remote", "name", "email", "state", "role", "created_at",
                                               "expires_at", "decided_at", "retry_at"});
    if (!request) return request;
    const auto& record = *request;
    for (const auto* key : {"id", "remote"}) {
        if (auto id = parse_response_uuid(record[key]); !id) return std::unexpected(std::move(id.error()));
    }
    const auto& email = record["email"];
    if (!email.is_string() || !is_valid_display_name(record["name"]) ||
        !is_access_email(email.get_ref<const std::string&>())) {
        return std::unexpected(answer_parse_error());
    }
    const auto& role = record["role"];
    if (!role.is_null() && !is_grantable_role(role)) return std::unexpected(answer_parse_error());
    auto created = parse_response_timestamp(record["created_at"]);
    if (!created) return std::unexpected(std::move(created.error()));
    auto expires = parse_response_timestamp(record["expires_at"]);
    if (!expires) return std::unexpected(std::move(expires.error()));
    if (*expires < *created) return std::unexpected(answer_parse_error());
    auto decided = optional_timestamp(record["decided_at"]);
    if (!decided) return std::unexpected(std::move(decided.error()));
    auto retry = optional_timestamp(record["retry_at"]);
    if (!retry) return std::unexpected(std::move(retry.error()));

    const auto& state = record["state"];
    if (!state.is_string() || std::ranges::find(kStates, state.get_ref<const std::string&>()) == kStates.end()) {
        return std::unexpected(answer_parse_error());
    }
    bool agrees = false;
    if (state == "pending") {
        agrees = role.is_null() && !*decided && !*retry;
    } else if (state == "declined" || state == "withdrawn") {
        agrees = role.is_null() && *decided && *retry && **retry >= **decided;
    } else {
        agrees = !*retry;
    }
    if (!agrees) return std::unexpected(answer_parse_error());
    return request;
}

}  // namespace fernwick::sharing
