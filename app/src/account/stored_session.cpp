/*
 * Keeps a signed-in session as one JSON text in a credential entry. Loading opens and reads the
 * entry, then hands the text to a strict parser that checks the size, the version and the token.
 * Saving applies the same token and size checks before it writes, so that what is saved can be
 * loaded again. Storage failures reach the caller as `credential_storage`, while a text that does
 * not parse is deleted and counts as no session.
 */
#include "fernwick/account/stored_session.hpp"

#include <array>

namespace fernwick::account {

namespace json = fernwick_core::json;

namespace {

// Reads one record's fields, as an object (unknown keys skipped, each known key at most once, all
// required) or as an array of exactly the fields in order. `read_field(index)` reads the value
// at the reader's position; false means broken.
template <std::size_t N, class ReadField>
bool read_record(json::Reader& reader, const std::array<std::string_view, N>& keys, ReadField read_field) {
    const auto c = reader.peek();
    if (!c || (*c != '{' && *c != '[')) return false;
    const bool object = *c == '{';
    // Both forms are entered by the same call; `object` decides afterwards which loop runs and
    // which end call must match it.
    if (!reader.enter_container()) return false;
    bool first = true;
    if (object) {
        std::array<bool, N> seen{};
        for (;;) {
            auto key = reader.next_key(first);
            if (!key) return false;
            // A key has two layers: an empty outer result means broken input, an empty inner one
            // means the object has no more keys.
            if (!*key) break;
            std::size_t index = 0;
            while (index < N && keys[index] != **key) ++index;
            // The colon has to be consumed before either branch, because an unknown key still has
            // a value to skip.
            if (!reader.expect_colon()) return false;
            if (index == N) {
                if (!reader.skip_value()) return false;
                continue;
            }
            // A repeated key fails before its second value is read, so a later duplicate can't
            // overwrite the first value.
            if (seen[index] || !read_field(index)) return false;
            seen[index] = true;
        }
        if (!reader.end_object()) return false;
        // Keys may come in any order, so a missing one shows only after the object has ended.
        for (const bool present : seen) {
            if (!present) return false;
        }
        return true;
    }
    // Position stands in for the key here: with the keys "version" and "session", `[1, [...]]`
    // reads 1 as index 0 and the inner array as index 1. `[1]` fails because the second element is
    // missing.
    for (std::size_t index = 0; index < N; ++index) {
        auto more = reader.next_element(first);
        if (!more || !*more || !read_field(index)) return false;
    }
    // One more step must report the end of the array, so an extra element makes the record fail.
    auto more = reader.next_element(first);
    return more && !*more && reader.end_array();
}

bool read_saved_session(json::Reader& reader, SavedSession& session) {
    // The order matters twice: `index == 0` below means the token, and the array form must list
    // the token first.
    static constexpr std::array<std::string_view, 2> kKeys = {"token", "account"};
    return read_record(reader, kKeys, [&](std::size_t index) {
        if (index == 0) {
            auto token = reader.read_string("a string");
            if (!token) return false;
            session.token.assign(*token);
            return true;
        }
        auto account = read_account_view(reader);
        if (!account) return false;
        session.account = std::move(*account);
        return true;
    });
}

}  // namespace

// The third string joins both arguments, so each host gets its own target: "app" and "example.com"
// give "app/account/example.com".
platform::CredentialTarget session_target(std::string_view application_id, std::string_view host) {
    return {std::string(application_id), "account", std::string(application_id) + "/account/" + std::string(host)};
}

std::string origin_host(std::string_view origin) {
    const auto scheme_end = origin.find("://");
    auto authority = scheme_end == std::string_view::npos ? origin : origin.substr(scheme_end + 3);
    if (authority.starts_with('[')) return std::string(authority.substr(0, authority.find(']') + 1));
    return std::string(authority.substr(0, authority.find(':')));
}

// Writes the object form only, though the reader also takes arrays. The keys and the version
// number must stay in step with `read_stored_session`, or a session saved here would be deleted at
// the next load.
std::string stored_session_text(const SavedSession& session) {
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("version");
    writer.number(1);
    writer.key("session");
    writer.begin_object();
    writer.key("token");
    writer.string(session.token);
    writer.key("account");
    write_account_view(writer, session.account);
    writer.end_object();
    writer.end_object();
    return text;
}

std::optional<SavedSession> read_stored_session(std::string_view text) {
    // The size is checked before any parsing, and `save_stored_session` refuses longer texts by
    // the same limit.
    if (text.size() > kStoredSessionLimit) return std::nullopt;
    static constexpr std::array<std::string_view, 2> kKeys = {"version", "session"};
    json::Reader reader(text);
    // Stays empty until the number has been read. The session may precede the version in the text,
    // so the version is compared only after the whole record is read.
    std::optional<std::uint64_t> version;
    SavedSession session;
    const bool read = read_record(reader, kKeys, [&](std::size_t index) {
        if (index == 1) return read_saved_session(reader, session);
        auto number = reader.read_number("u8");
        if (!number) return false;
        const auto* unsigned_value = std::get_if<std::uint64_t>(&*number);
        // A negative or fractional number isn't held as an unsigned integer and fails here, as
        // does 256. A 2 passes this step but is refused by the version check below.
        if (unsigned_value == nullptr || *unsigned_value > 255) return false;
        version = *unsigned_value;
        return true;
    });
    // On failure `session` may be half filled; it is dropped here and never reaches the caller.
    if (!read || !reader.finish() || version != 1u || !is_session_token(session.token)) return std::nullopt;
    return session;
}

std::expected<LoadedSession, AccountErrorKind> load_stored_session(std::shared_ptr<platform::CredentialStore> store,
                                                                   platform::CredentialTarget target) {
    auto entry = platform::CredentialEntry::open(std::move(store), std::move(target));
    if (!entry) return std::unexpected(AccountErrorKind::credential_storage);
    auto text = (*entry)->read();
    if (!text) return std::unexpected(AccountErrorKind::credential_storage);
    // Nothing stored is a normal result: the caller still gets the open entry, which a later save
    // needs.
    if (!*text) return LoadedSession{std::move(*entry), std::nullopt};
    if (auto session = read_stored_session(**text)) return LoadedSession{std::move(*entry), std::move(session)};
    // A broken value is removed, so the learner is simply signed out.
    if (auto deleted = delete_stored_session(**entry); !deleted) return std::unexpected(deleted.error());
    // Reached only once the broken value is gone; if the removal fails, the caller gets that error
    // instead.
    return LoadedSession{std::move(*entry), std::nullopt};
}

std::expected<void, AccountErrorKind> save_stored_session(const platform::CredentialEntry& entry,
                                                          const SavedSession& session) {
    // Checked before writing because the reader refuses such a token, and loading would then
    // delete the entry.
    if (!is_session_token(session.token)) return std::unexpected(AccountErrorKind::credential_storage);
    const auto text = stored_session_text(session);
    if (text.size() > kStoredSessionLimit) return std::unexpected(AccountErrorKind::credential_storage);
    if (!entry.write(text)) return std::unexpected(AccountErrorKind::credential_storage);
    return {};
}

std::expected<void, AccountErrorKind> delete_stored_session(const platform::CredentialEntry& entry) {
    if (!entry.remove()) return std::unexpected(AccountErrorKind::credential_storage);
    return {};
}

}  // namespace fernwick::account
