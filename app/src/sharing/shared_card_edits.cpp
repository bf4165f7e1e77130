/*
 * Saves or deletes one card of a shared deck by sending the edit to the sharing service and
 * placing the deck it answers with locally. edit_shared_card waits for a sharing permit, then
 * send_edit reads the replica and deck, checks account, rights and card revision, and sends the
 * request. The permit is held through the answer and, after a conflict, through a second call that
 * fetches the service's copy. If that copy already shows the edit, the conflict counts as success.
 */
#include "fernwick/sharing/shared_card_edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "fernwick/platform/uuid.hpp"
#include "fernwick/sharing/edit_role.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/placing.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/library_view.hpp"
#include "fernwick_core/managed/review_history.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace library = fernwick_core::library;
namespace managed = fernwick_core::managed;
namespace model = fernwick_core::model;

namespace {

using Done = std::function<void(std::expected<void, CommandError>)>;

// Both parts are read inside one with_context call, so the replica and the deck belong to the same
// moment.
struct EditState {
    managed::Replica replica;
    model::Deck deck;
};

// The result points into cards, so it is valid only while that vector lives unchanged.
const model::Card* find_card_by_id(const std::vector<model::Card>& cards, std::string_view id) {
    const auto found = std::ranges::find_if(cards, [&](const model::Card& card) { return card.id.str() == id; });
    return found == cards.end() ? nullptr : &*found;
}

// The replica and the deck as its file holds it now, under the `Shared` lock.
Checked<EditState> read_edit_state(AppHandle& app, std::string_view deck) {
    const auto shared = app.states().get<Shared>();
    if (!shared) return std::unexpected(CommandError::internal());
    auto state = with_context(*shared, [&](AppContext& context) -> Checked<EditState> {
        auto first = read_replica(context, deck);
        if (!first) return std::unexpected(std::move(first.error()));
        if (!*first) return std::unexpected(not_shared_error());
        const auto& replica = **first;
        if (auto same = require_same_library(context.library.root, replica.root); !same) {
            return std::unexpected(std::move(same.error()));
        }
        // The replica is looked up again by its own local id, and both records must name the same
        // account and remote deck. The deck is loaded by the local id and the edit is sent to the
        // remote one, so a mismatch would pair one deck's cards with another deck's address.
        auto own = read_replica(context, replica.local);
        if (!own) return std::unexpected(std::move(own.error()));
        if (!*own) return std::unexpected(incomplete_share_error());
        if ((*own)->account != replica.account || (*own)->remote != replica.remote) {
            return std::unexpected(CommandError("wrong-account", "This shared deck belongs to another account."));
        }
        // Pending retention and a pending review each block the edit, and a failure to read either
        // state blocks it too.
        auto leaving = managed::has_pending_retention(context.sharing_store, replica.root, replica.local);
        if (!leaving) return std::unexpected(managed_error_to_command_error(std::move(leaving.error())));
        if (*leaving)
            return std::unexpected(
                managed_error_to_command_error(managed::ManagedError{managed::ManagedError::Leaving{}}));
        auto reviewing = managed::has_pending_review(context.sharing_store, replica.root, replica.local);
        if (!reviewing) return std::unexpected(managed_error_to_command_error(std::move(reviewing.error())));
        if (*reviewing) {
            return std::unexpected(
                managed_error_to_command_error(managed::ManagedError{managed::ManagedError::ReviewPending{}}));
        }
        auto current = library::load_destination_deck(context.library, replica.local);
        if (!current) return std::unexpected(library_error_to_command_error(std::move(current.error())));
        return EditState{replica, std::move(*current)};
    });
    if (!state) return std::unexpected(std::move(state.error()));
    return std::move(*state);
}

// A view that is not an object, a missing key and a value such as 1 or "true" all count as false.
bool view_flag(const json::Value& view, std::string_view key) {
    if (!view.is_object()) return false;
    const auto found = view.find(key);
    return found != view.end() && found->is_boolean() && found->get<bool>();
}


Checked<json::Value> language_addition_to_value(const library::LanguageAddition& addition) {
    // The definitions are written as text and parsed back, so the request holds them as nested
    // JSON in the form write_custom_languages gives, not as a string.
    std::string definitions;
    json::Writer writer(definitions);
    fernwick_core::deck_json::write_custom_languages(writer, addition.definitions);
    auto parsed = json::parse_value(definitions);
    if (!parsed) return std::unexpected(text_io_error(parsed.error().message));
    json::Value add = json::Value::array();
    for (const auto& language : addition.add) add.push_back(std::string(language.view()));
    // Stays null when the addition has no oldfern, while a present but empty list is sent as [].
    json::Value oldfern;
    if (addition.oldfern) {
        oldfern = json::Value::array();
        for (const auto& language : *addition.oldfern) oldfern.push_back(std::string(language.view()));
    }
    return json::Value{{"add", std::move(add)}, {"definitions", std::move(*parsed)}, {"oldfern", std::move(oldfern)}};
}

// Whether the service's copy already shows the edit: the card sent exactly, or no card of that id
// for a delete.
bool copy_shows_edit(const json::Value& answer, const SharedCardEdit& edit) {
    const auto deck = answer.is_object() ? answer.find("deck") : answer.end();
    if (deck == answer.end()) return false;
    const auto copy = shared_deck_from_value(*deck);
    if (!copy) return false;
    // For a delete the id must be gone. For a save the revisions are compared, so a card with the
    // same id but other content does not count.
    const auto* held = find_card_by_id(copy->cards, edit.card_id);
    if (!edit.card) return held == nullptr;
    return held && library::card_revision(*held) == library::card_revision(*edit.card);
}

void send_edit(AppHandle& app, std::shared_ptr<SharingService> service, std::shared_ptr<Semaphore::Permit> permit,
               const SharedCardEdit& edit, Done done) {
    // Read only now, with the permit held, so that time spent waiting for it does not leave the
    // checks below with an old deck.
    auto state = read_edit_state(app, edit.deck);
    if (!state) return done(std::unexpected(std::move(state.error())));
    auto online = require_online_account(app);
    if (!online) return done(std::unexpected(std::move(online.error())));
    auto session = account::current_session(*online);
    if (!session) return done(std::unexpected(std::move(session.error())));
    const auto& replica = state->replica;
    if (auto joined = require_joined_account(session->account_id, replica.account); !joined) {
        return done(std::unexpected(std::move(joined.error())));
    }
    if (edit.languages && !view_flag(replica.view, "language_workflow")) {
        return done(std::unexpected(
            CommandError("update-required", "This server does not yet support deck language settings.")));
    }
    if (!view_allows_editing(replica.view)) {
        return done(std::unexpected(CommandError("permission-denied", "You can study this deck, but cannot edit it.")));
    }
    const auto* current = find_card_by_id(state->deck.cards, edit.card_id);
    if (!card_revision_matches(current, edit.expected, !edit.card)) {
        return done(std::unexpected(CommandError("conflict", "This card changed. Load the latest version before saving.")));
    }
    // The base comes from the replica's record of the card, not from edit.expected, which is
    // compared with the local deck. It stays null for a new card or one the replica has no record
    // of.
    json::Value base;
    if (current) {
        if (const auto known = replica.cards.find(edit.card_id); known != replica.cards.end()) base = known->second;
    }
    json::Value body{{"base_revision", std::move(base)}, {"operation_id", platform::new_random_uuid()}};
    if (edit.card) {
        body["card"] = fernwick_core::deck_json::card_to_value(*edit.card);
    } else {
        body["card_id"] = edit.card_id;
    }
    if (edit.languages) {
        auto languages = language_addition_to_value(*edit.languages);
        if (!languages) return done(std::unexpected(std::move(languages.error())));
        body["languages"] = std::move(*languages);
    }
    // For a remote of abc this gives /decks/abc/cards for a save and /decks/abc/delete-card for a
    // delete.
    const auto path = fmt::format("/decks/{}/{}", replica.remote, edit.card ? "cards" : "delete-card");
    // state ends with this function, while the answer may come later, so the callback gets its own
    // copies.
    auto root = replica.root;
    auto remote = replica.remote;
    auto& handle = app;
    call_sharing_service(
        *session, path, std::move(body),
        [&handle, service, permit, edit, session = *session, root, remote,
         done = std::move(done)](std::expected<json::Value, CommandError> answer) {
            if (answer) {
                // Success is reported only after the answered deck has been placed; an error from
                // placing goes to the caller.
                auto placed = place_shared_deck(*service, handle, session, root, *answer, std::nullopt);
                if (!placed) return done(std::unexpected(std::move(placed.error())));
                return done({});
            }
            // A conflict can mean that the service already holds this very edit, as after an
            // earlier attempt whose answer was lost, so its copy is fetched and compared. Other
            // errors are final.
            if (answer.error().code != "conflict") return done(std::unexpected(std::move(answer.error())));
            // Held by pointer so that the original error can still be moved out in the inner
            // callback, whose own captures are const.
            auto conflict = std::make_shared<CommandError>(std::move(answer.error()));
            // The fetched copy is placed before it is compared, so it reaches the library even
            // when the caller is then told of the conflict.
            call_sharing_service(session, fmt::format("/decks/{}", remote), {},
                                 [&handle, service, permit, edit, session, root, conflict,
                                  done](std::expected<json::Value, CommandError> copy) {
                                     // A failed refresh leaves the copy to the change feed.
                                     if (copy && place_shared_deck(*service, handle, session, root, *copy,
                                                                   std::nullopt) &&
                                         copy_shows_edit(*copy, edit)) {
                                         return done({});
                                     }
                                     done(std::unexpected(std::move(*conflict)));
                                 });
        });
}

}  // namespace

// An existing card needs an expected revision equal to its current one. A missing card passes only
// for a save with no expected revision, that is, a new card. Deleting a missing card, or saving it
// with expected "r1" after it was removed, gives false.
bool card_revision_matches(const model::Card* current, const std::optional<std::string>& expected, bool deleting) {
    if (current) return expected && *expected == library::card_revision(*current);
    return !deleting && !expected;
}

// app is kept by reference until the answer arrives, so it must outlive the wait and both service
// calls.
void edit_shared_card(AppHandle& app, SharedCardEdit edit, Done done) {
    auto service = sharing_service(app);
    if (!service) return done(std::unexpected(std::move(service.error())));
    auto& handle = app;
    auto wait = (*service)->sharing_semaphore.acquire(
        app.runtime(), (*service)->timings.permit_wait,
        [&handle, service = *service, edit = std::move(edit), done = std::move(done)](Semaphore::Acquired permit) {
            if (!permit) {
                if (permit.error() == SemaphoreError::closed) return done(std::unexpected(semaphore_closed_error()));
                return done(std::unexpected(CommandError("busy", "Shared decks are syncing. Try saving again.")));
            }
            // Shared so that both nested callbacks can own the permit; it ends when the last owner
            // is destroyed.
            auto held = std::make_shared<Semaphore::Permit>(std::move(*permit));
            send_edit(handle, service, held, edit, done);
        });
    wait.detach();
}

}  // namespace fernwick::sharing
