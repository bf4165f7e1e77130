/*
 * Holds the checks and error values that the sharing commands have in common. The guards test
 * whether an account is signed in, whether it is the one that joined the deck, and whether the
 * library is still the captured one; since both can change while a request is under way, session
 * and root are read anew on each call. Store reads run inside with_context, and
 * load_sharing_view_state combines several of them into one result. Input checks and the action
 * parsers work on their arguments alone.
 */
#include "fernwick/sharing/guards.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick_core/managed/file_sync.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

CommandError error(std::string_view code, std::string_view message) { return CommandError(code, std::string(message)); }

// Returns the position of the name in the table, or nothing when it is absent. The position is
// narrowed to eight bits, so a table may hold at most 256 names.
template <std::size_t N>
std::optional<std::uint8_t> kind_of(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i].size() == name.size() && names[i] == name) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

// Turns a store result into a command result, keeping the value by move and translating the error.
template <class T>
Checked<T> store_result(managed::Result<T> result) {
    if (!result) return std::unexpected(managed_error_to_command_error(std::move(result.error())));
    return std::move(*result);
}

}  // namespace

// The functions from here on pair a fixed code with a fixed text. Several share the code
// "invalid", so a caller that must tell them apart has only the message to go by.
CommandError answer_parse_error() {
    return error("invalid-response", "The server returned an incomplete deck response.");
}
CommandError reopen_deck_error() { return error("cancelled", "Open this deck again."); }
CommandError incomplete_share_error() { return error("invalid-response", "Incomplete shared deck response."); }
CommandError access_request_error() { return error("invalid", "Invalid access request."); }
CommandError deck_edit_error() { return error("invalid", "Invalid deck edit."); }
CommandError history_request_error() { return error("invalid", "Invalid shared history request."); }
CommandError deleted_card_request_error() { return error("invalid", "Invalid deleted-card request."); }
CommandError kept_source_error() { return error("invalid", "The kept source is not a valid deck."); }
CommandError local_destination_error() { return error("invalid", "Choose a local destination."); }
// For a PoisonableMutex whose lock() gives no guard; replace_table in files.cpp returns it then.
CommandError poisoned_task_error() { return error("io", "poisoned lock: another task failed inside"); }
CommandError access_response_error(std::string_view text) { return error("io", text); }
CommandError text_io_error(std::string_view text) { return error("io", text); }
CommandError not_shared_error() { return error("not-found", "This deck is not shared."); }
CommandError signed_out_error() { return error("unauthorized", "Sign in to use shared decks."); }

// A missing Online state and an unavailable one are reported alike, as being signed out.
Checked<std::shared_ptr<account::AccountService>> require_online_account(AppHandle& app) {
    const auto online = app.states().get<Online>();
    if (!online || online->unavailable()) return std::unexpected(signed_out_error());
    return online->service;
}

// An exact comparison of the two ids, with no trimming or case folding.
Checked<void> require_joined_account(std::string_view signed_in, std::string_view joined) {
    if (signed_in.size() != joined.size() || signed_in != joined) {
        return std::unexpected(error("unauthorized", "Sign in with the account that joined this deck."));
    }
    return {};
}

// Asks for the session at the time of the call, so a change of account since the request began is
// noticed. A failure to get the session is passed on unchanged.
Checked<void> require_joined_session(const std::shared_ptr<account::AccountService>& service,
                                     std::string_view joined) {
    auto session = account::current_session(service);
    if (!session) return std::unexpected(std::move(session.error()));
    return require_joined_account(session->account_id, joined);
}

// Returns a copy of the path, which stays usable after the callback ends but may be outdated by
// then; callers compare it again later.
Checked<std::filesystem::path> shared_library_root(AppHandle& app) {
    const auto shared = app.states().get<Shared>();
    if (!shared) return std::unexpected(CommandError::internal());
    return with_context(*shared, [](AppContext& context) { return context.library.root; });
}

// True while both the session generation and the library root match what the context captured. Any
// failure on the way counts as not current. Roots are compared by their native text here, while
// require_same_library uses managed::same_path.
bool sync_context_current(AppHandle& app, const SyncContext& context) {
    auto online = require_online_account(app);
    if (!online) return false;
    auto session = account::current_session(*online);
    if (!session || session->generation != context.generation) return false;
    auto root = shared_library_root(app);
    return root && root->native() == context.root.native();
}

// Call this inside with_context before acting on a deck id, because the id is looked up together
// with the root.
Checked<void> require_same_library(const std::filesystem::path& captured, const std::filesystem::path& current) {
    if (!managed::same_path(captured, current)) {
        return std::unexpected(error("not-found", "The library folder changed before this request finished."));
    }
    return {};
}

Checked<std::filesystem::path> sharing_store_path(Shared& shared) {
    return with_context(shared, [](AppContext& context) { return context.data_folder / "sharing.sqlite"; });
}

// An empty optional means the store has no such replica for this library; an error means the read
// itself failed.
Checked<std::optional<managed::Replica>> read_replica(AppContext& context, std::string_view deck) {
    return store_result(managed::read_replica_metadata(context.sharing_store, context.library.root, deck));
}

Checked<std::optional<managed::Replica>> shared_replica(AppHandle& app, std::string_view deck) {
    const auto shared = app.states().get<Shared>();
    if (!shared) return std::unexpected(CommandError::internal());
    auto read = with_context(*shared, [&](AppContext& context) { return read_replica(context, deck); });
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(*read);
}

Checked<std::optional<managed::Retention>> read_open_retention(AppContext& context, std::string_view deck) {
    return store_result(managed::load_active_retention(context.sharing_store, context.library.root, deck));
}

// Only a whole number above zero counts: 1 gives true, while 0, -1, 1.5, "1" and a missing member
// give false.
bool offers_file_sync(const json::Value& view) {
    const auto member = view.is_object() ? view.find("file_sync") : view.end();
    if (!view.is_object() || member == view.end()) return false;
    // Unsigned values are tested first, so that one beyond the range of int64_t is not read as a
    // negative number.
    if (member->is_number_unsigned()) return member->get<std::uint64_t>() > 0;
    return member->is_number_integer() && member->get<std::int64_t>() > 0;
}

// IdentityConflict and Changed both mean that the caller worked from an outdated view, so they
// become a request to open the review again; other failures keep their usual translation.
CommandError review_expired_error(managed::ManagedError failure) {
    if (failure.is<managed::ManagedError::IdentityConflict>() || failure.is<managed::ManagedError::Changed>()) {
        return error("review-expired", "Open this file review again.");
    }
    return managed_error_to_command_error(std::move(failure));
}

// Reads all parts within one with_context call, so they describe the same library, the one the
// caller captured. The first failing read ends the call, and no partial state is returned.
Checked<SharingViewState> load_sharing_view_state(Shared& shared, std::string_view deck,
                                                  const std::filesystem::path& captured) {
    auto read = with_context(shared, [&](AppContext& context) -> Checked<SharingViewState> {
        if (auto same = require_same_library(captured, context.library.root); !same) {
            return std::unexpected(std::move(same.error()));
        }
        SharingViewState state;
        auto projection = store_result(managed::replica_has_projection(context.sharing_store, context.library.root, deck));
        if (!projection) return std::unexpected(std::move(projection.error()));
        state.has_projection = *projection;
        auto retention = read_open_retention(context, deck);
        if (!retention) return std::unexpected(std::move(retention.error()));
        state.retention = std::move(*retention);
        auto replica = read_replica(context, deck);
        if (!replica) return std::unexpected(std::move(replica.error()));
        // Unlike read_replica, a missing replica is an error here, since the view state cannot be
        // filled without one.
        if (!*replica) return std::unexpected(incomplete_share_error());
        state.replica = std::move(**replica);
        // Has to follow the replica read, because the token is checked against state.replica.
        auto token = managed::checked_file_sync_token(context.sharing_store, state.replica);
        if (!token) return std::unexpected(review_expired_error(std::move(token.error())));
        state.file_sync_token = std::move(*token);
        return state;
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(*read);
}

// Tells whether an object has a key outside the three context keys and `extra`. With `extra`
// holding "deck", the keys account and deck give false, and adding "note" gives true. Input that
// is not an object also gives false, so its shape needs a check of its own.
bool has_foreign_context_key(const json::Value& input, const std::vector<std::string_view>& extra) {
    if (!input.is_object()) return false;
    static constexpr std::array<std::string_view, 3> kContextKeys = {"account", "remote", "context"};
    for (const auto& [key, value] : input.items()) {
        const bool known = std::ranges::find(kContextKeys, key) != kContextKeys.end() ||
                           std::ranges::find(extra, key) != extra.end();
        if (!known) return true;
    }
    return false;
}

// True as soon as one id is malformed, repeated or not among the members. Two empty lists give
// false. If `members` is not an array, no id can match, so any non-empty selection is bad.
bool has_bad_user_selection(const std::vector<std::string>& first, const std::vector<std::string>& second,
                            const json::Value& members) {
    auto is_member = [&](const std::string& id) {
        if (!members.is_array()) return false;
        for (const auto& member : members) {
            if (!member.is_object()) continue;
            const auto user = member.find("user");
            if (user != member.end() && user->is_string() && user->get_ref<const std::string&>() == id) return true;
        }
        return false;
    };
    // Shared by both lists, so an id that stands once in each is rejected like one repeated within
    // a single list.
    std::set<std::string> seen;
    for (const auto* list : {&first, &second}) {
        for (const auto& id : *list) {
            if (!is_member_user_text(id) || !seen.insert(id).second || !is_member(id)) return true;
        }
    }
    return false;
}

// The result is the position in the table: "access-status" gives 0 and "access-decide" gives 4.
// Reordering or inserting names changes the codes that callers receive.
std::optional<std::uint8_t> parse_access_action(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kNames = {"access-status", "access-create", "access-withdraw",
                                                               "access-queue", "access-decide"};
    return kind_of(name, kNames);
}

// Codes run from 0 for "study-link-read" to 6 for "study-link-stop". They have meaning only
// together with this parser, as the other parsers also count from 0.
std::optional<std::uint8_t> parse_study_link_action(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kNames = {
        "study-link-read",    "study-link-members", "study-link-remove-members", "study-link-prepare",
        "study-link-publish", "study-link-reset",   "study-link-stop"};
    return kind_of(name, kNames);
}

std::optional<std::uint8_t> parse_history_action(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kNames = {"history-read",      "history-cards",
                                                               "history-preview",   "history-restore",
                                                               "history-selection", "history-restore-selection"};
    return kind_of(name, kNames);
}

// An unknown name, or one that belongs to another parser, yields no value: "history-read" is not
// found here, while "trash-purge" gives 4.
std::optional<std::uint8_t> parse_trash_action(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kNames = {"trash-read", "trash-preview", "trash-selection",
                                                               "trash-restore", "trash-purge"};
    return kind_of(name, kNames);
}

}  // namespace fernwick::sharing
