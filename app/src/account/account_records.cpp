/*
 * Reads and writes the account record as JSON and checks the form of session tokens. Reading
 * accepts an object with named members or an array with the same three strings in fixed order; the
 * first bracket picks the path. Both paths fill the fields through one index, so the key list, the
 * field lookup and the array positions have to agree. A record can be read in the middle of a
 * larger text or as a whole text with nothing after it.
 */
#include "fernwick/account/account_records.hpp"

#include <algorithm>
#include <array>

namespace fernwick::account {

namespace json = fernwick_core::json;

namespace {

// The order is part of the format: index 0, 1 and 2 here are also the array positions and the
// indexes account_field understands.
constexpr std::array<std::string_view, 3> kAccountKeys = {"id", "email", "name"};

// An index above 1 yields name, so callers must stay below kAccountKeys.size(); both readers deal
// with index 3 before calling.
std::string& account_field(AccountView& account, std::size_t index) {
    return index == 0 ? account.id : index == 1 ? account.email : account.name;
}

json::Result<void> read_text_into(json::Reader& reader, std::string& into) {
    auto text = reader.read_string("a string");
    if (!text) return std::unexpected(std::move(text.error()));
    into.assign(*text);
    return {};
}

// Expects the reader to be just inside the opening brace, as enter_record leaves it. Member order
// is free and unknown members are skipped.
json::Result<AccountView> read_account_object(json::Reader& reader) {
    AccountView account;
    std::array<bool, kAccountKeys.size()> seen{};
    bool first = true;
    for (;;) {
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        // An unknown key gives the end position, so index becomes 3 and matches no slot in seen.
        const auto index = static_cast<std::size_t>(
            std::find(kAccountKeys.begin(), kAccountKeys.end(), **key) - kAccountKeys.begin());
        // Refused at the repeated key, before its value is read: {"id":"a","id":"b"} fails at the
        // second "id".
        if (index < kAccountKeys.size() && seen[index]) {
            return std::unexpected(reader.fix_position(json::duplicate_field(kAccountKeys[index])));
        }
        if (auto colon = reader.expect_colon(); !colon) return std::unexpected(std::move(colon.error()));
        if (index == kAccountKeys.size()) {
            if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(std::move(skipped.error()));
            continue;
        }
        seen[index] = true;
        if (auto read = read_text_into(reader, account_field(account, index)); !read) {
            return std::unexpected(std::move(read.error()));
        }
    }
    if (auto end = reader.end_object(); !end) return std::unexpected(std::move(end.error()));
    // Reports the first absent key in list order, so an empty object is reported as missing "id".
    for (std::size_t index = 0; index < kAccountKeys.size(); ++index) {
        if (!seen[index]) return std::unexpected(reader.fix_position(json::missing_field(kAccountKeys[index])));
    }
    return account;
}

json::Result<AccountView> read_account_array(json::Reader& reader) {
    AccountView account;
    bool first = true;
    // Runs one step past the last field so that a surplus element is noticed. ["a","b"] stops at
    // index 2 and reports length 2; with four elements, index 3 still finds one and reports length
    // 4.
    for (std::size_t index = 0; index <= kAccountKeys.size(); ++index) {
        auto more = reader.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
            if (index < kAccountKeys.size()) {
                return std::unexpected(
                    reader.fix_position(json::invalid_length(index, "struct AccountView with 3 elements")));
            }
            break;
        }
        if (index == kAccountKeys.size()) {
            return std::unexpected(reader.fix_position(json::invalid_length(index + 1, "fewer elements in array")));
        }
        if (auto read = read_text_into(reader, account_field(account, index)); !read) {
            return std::unexpected(std::move(read.error()));
        }
    }
    if (auto end = reader.end_array(); !end) return std::unexpected(std::move(end.error()));
    return account;
}

// Enters the object or array at the reader's position and tells which it is.
json::Result<bool> enter_record(json::Reader& reader, std::string_view name) {
    const auto c = reader.peek();
    if (!c) return std::unexpected(reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    // Any other value, such as a string or a number, is a type error that names the expected
    // record.
    if (*c != '{' && *c != '[') return std::unexpected(reader.invalid_type_here(name));
    const bool object = *c == '{';
    if (auto entered = reader.enter_container(); !entered) return std::unexpected(std::move(entered.error()));
    return object;
}

}  // namespace

// Checks form alone: 16 to 512 bytes of ASCII letters, digits, '-', '.' and '_'. Spaces, line
// breaks and non-ASCII bytes fail, and the explicit ranges keep the result independent of the
// locale.
bool is_session_token(std::string_view text) {
    if (text.size() < 16 || text.size() > 512) return false;
    for (const char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

// Stops after the record without looking at what follows, which lets session_user read one member
// inside a larger object.
json::Result<AccountView> read_account_view(json::Reader& reader) {
    auto object = enter_record(reader, "struct AccountView");
    if (!object) return std::unexpected(std::move(object.error()));
    return *object ? read_account_object(reader) : read_account_array(reader);
}

json::Result<AccountView> account_view_from_text(std::string_view text) {
    json::Reader reader(text);
    auto account = read_account_view(reader);
    if (!account) return account;
    // Makes trailing text an error, so a valid record followed by other content is rejected.
    if (auto finished = reader.finish(); !finished) return std::unexpected(std::move(finished.error()));
    return account;
}

// Writes the object form with all three members even when a string is empty, because
// read_account_object refuses a record that lacks one.
void write_account_view(json::Writer& writer, const AccountView& account) {
    writer.begin_object();
    writer.key("id");
    writer.string(account.id);
    writer.key("email");
    writer.string(account.email);
    writer.key("name");
    writer.string(account.name);
    writer.end_object();
}

}  // namespace fernwick::account
