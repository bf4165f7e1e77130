// The double's shared decks: a stateful answer for the sharing routes under "/api/v1/sharing", so
// that several clients, each signed in as its own account, share, invite, join and ask for access
// against one service.
//
// It keeps every shared deck (remote id, owner, title, the deck document as the owner sent it,
// members with their roles, open invitations and access requests) and answers each request for
// the account whose session sent it:
// - GET "" lists the account's decks and the invitations sent to its e-mail address;
// - POST "/create" shares a deck; GET "/decks/{remote}" reads it (members only);
// - POST "/decks/{remote}/invite", "/cancel-invite", "/resend-invite" change the invitations
//   (owner only) and answer the owner's view of the people;
// - POST "/invitation/join" and "/invitation/decline" answer the invitation named by the
//   `x-fwk-invitation` header (its addressee only);
// - GET and POST "/decks/{remote}/access-request" read and make the account's access request, as
//   GET "/invitation/access-request" and POST "/invitation/request-access" do for the deck of the
//   open invitation the header names; GET "/decks/{remote}/access-requests" lists the pending
//   ones and POST "/decks/{remote}/decide-access" approves or declines one (owner and editors).
// A deck answer is {id, deck, revision, card_revisions, sharing}; `sharing` is the account's view.
// A deck shared here is handed to the double's `DeckHistoryState`, which answers its history,
// trash and study link as for any other shared deck.
//
// Not thread-safe: the double calls it with its own mutex held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "deck_history_state.hpp"
#include "service_double.hpp"

namespace fernwick::testing {

class SharingState {
public:
    explicit SharingState(DeckHistoryState& history);
    ~SharingState();
    SharingState(const SharingState&) = delete;
    SharingState& operator=(const SharingState&) = delete;

    // The answer of a sharing route for `account` (null without a session: 401), or none for a
    // path this does not keep (the change feed among them).
    std::optional<ScriptedAnswer> answer(const RecordedRequest& request, const DoubleAccount* account);

    // Forgets every shared deck.
    void clear();

private:
    struct Decks;
    DeckHistoryState& history_;
    std::unique_ptr<Decks> decks_;
};

}  // namespace fernwick::testing
