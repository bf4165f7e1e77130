// The double's shared decks as the history, deleted-cards and study-link routes see them.
//
// A deck is seeded through the control route "decks/seed", or comes from a deck shared through
// the double's sharing routes (`adopt`), and from then on answers the routes
// "/api/v1/sharing/decks/{remote}/{segment}" the native side calls for it:
// - deleted cards: "trash", "trash-preview", "trash-selection", "restore-card", "purge-cards";
// - editing history: "history", "history-cards", "history-selection", "history-preview",
//   "restore-history-card", "restore-history-cards";
// - the study link: "joining-link", "link-members", "remove-link-members", "prepare-link",
//   "publish-link", "reset-link", "stop-link".
// Each card has a revision of its own that every change raises by one; the deck's revision rises
// with every change too. A change names an `operation_id`: its first request is applied and its
// answer kept, and a request with the same id is answered with the kept answer, never applied
// twice. A change whose base no longer holds is answered 409 with the service's error code.
//
// Control routes (bodies are JSON objects naming the deck's "remote"):
// - "decks/seed": {remote, title, role, revision, cards, deleted, sessions, members} replaces the
//   deck; cards are {id, question, answer}, deleted cards the same, sessions {id, cards} whose
//   cards are the saved versions {id, question, answer} or {id, existed: false}, members
//   {user, grant, name, independent}.
// - "decks/delete-card": {remote, card_id} deletes the card as another member would.
// - "decks/lose-answers": {remote, count} closes the connection instead of answering the next
//   `count` change requests; each change is still applied (once) as usual.
// - "decks/delete-again": {remote} deletes the card the next trash restore brings back right after
//   restoring it, so its answer holds the deck without it.
//
// Thread-safety: none; the double calls it with its own mutex held.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service_double.hpp"

namespace fernwick::testing {

// An answer of `status` with `body` as JSON text; the double's other handlers answer with it too.
ScriptedAnswer json_answer(std::uint16_t status, const nlohmann::json& body);

class DeckHistoryState {
public:
    // The answer to a request for a seeded deck's route; none for any other request.
    std::optional<ScriptedAnswer> answer(const RecordedRequest& request);
    // The answer of a control route under "decks/"; none for another route.
    std::optional<ScriptedAnswer> control(std::string_view route, const nlohmann::json& body);
    // A deck shared through the sharing routes: its history and trash start empty, and it has no
    // study link yet. `file` is the deck file as its owner sent it.
    void adopt(std::string remote, const nlohmann::json& file, std::string owner);
    void clear();

    struct Card {
        std::string id;
        nlohmann::json content;  // the card as the deck file holds it
        std::uint64_t revision = 1;
        std::uint64_t deleted_at = 0;  // when in the trash
    };
    struct Saved {
        std::string id;
        std::optional<nlohmann::json> content;  // none: the card did not exist before the session
    };
    struct Session {
        std::string id;
        std::uint64_t started = 0;
        std::vector<Saved> cards;  // by id
    };
    struct Member {
        std::string user;
        std::string grant;
        std::string name;
        bool independent = false;
    };
    struct Deck {
        std::string remote;
        // The deck file's members besides its cards: "format", "id", "title", "language", ...
        nlohmann::json file;
        std::string owner;  // the owner's name, as the link's preview shows it
        std::string role;
        std::uint64_t revision = 1;
        std::vector<Card> cards;        // in deck order
        std::vector<Card> deleted;      // the trash
        std::vector<Session> sessions;  // newest first
        // The study link.
        std::uint64_t link_revision = 0;
        std::optional<std::string> link_url;
        std::vector<std::string> link_cards;
        std::uint64_t made_links = 0;
        std::vector<Member> members;
        // Answers kept by operation id, and the failures to come.
        std::map<std::string, ScriptedAnswer> operations;
        unsigned lose_answers = 0;
        bool delete_again = false;
    };

private:
    std::map<std::string, Deck> decks_;
};

}  // namespace fernwick::testing
