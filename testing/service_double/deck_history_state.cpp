/*
 * Answers deck-sharing requests for tests from decks held in memory: deleted cards, editing
 * history and the study link. `answer` finds the deck and a `kRoutes` entry from the path, parses
 * the body and calls the handler, which reads or changes that `Deck` and returns a `Reply`. A
 * changing request names the revision it is based on and is refused when that is out of date. It
 * also carries an operation id, under which its first answer is stored and repeated for a retry.
 * Tests fill and steer the decks through `control` and `adopt`.
 */
#include "deck_history_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "fernwick_core/json_value.hpp"

namespace fernwick::testing {

namespace {

using Json = nlohmann::json;
using Deck = DeckHistoryState::Deck;
using Card = DeckHistoryState::Card;

// The double's clock: the seeded history is an hour old at most, and every change moves it on.
constexpr std::uint64_t kEpochMs = 1'765'000'000'000;
constexpr std::uint64_t kMinuteMs = 60'000;
constexpr std::uint64_t kRetentionMs = 30ull * 24 * 60 * kMinuteMs;
constexpr std::size_t kTrashPage = 50;
constexpr std::size_t kSessionsPage = 25;
constexpr std::size_t kCardsPage = 50;
constexpr std::string_view kSharingDecks = "/api/v1/sharing/decks/";
constexpr std::string_view kLinkOrigin = "https://fernwick.app";

struct Reply {
    std::uint16_t status = 200;
    Json body;
};

Reply refusal(std::uint16_t status, std::string_view code, std::string_view message) {
    return Reply{status, Json{{"error", {{"code", code}, {"message", message}}}}};
}

Reply not_found() {
    return refusal(404, "NOT_FOUND", "No such deck item.");
}

// The value of `name` in the target's query, or none.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
    // A name without "=" is passed over and the first match wins, so "?a&before=x&before=y" gives
    // "x" for "before". An empty value gives an empty string, not none. Percent escapes are left
    // as they are, so a cursor is compared in the form it was sent.
    const auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return std::string(pair.substr(equals + 1));
    }
    return std::nullopt;
}

// A missing key, a value of another type and a non-object all read as the empty string, so
// handlers can pass a request body straight in and let the lookup that follows fail.
std::string text_of(const Json& object, const char* key) {
    const auto found = object.is_object() ? object.find(key) : object.end();
    return object.is_object() && found != object.end() && found->is_string() ? found->get<std::string>()
                                                                             : std::string();
}

std::uint64_t number_of(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto found = object.find(key);
    // A negative or fractional number reads as 0, like a missing one. Card revisions start at 1
    // here, so a request that leaves out its base revision does not match a card.
    return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

Json card_content(const Json& seed) {
    return Json{{"id", text_of(seed, "id")},
                {"kind", "basic"},
                {"text", text_of(seed, "question")},
                {"meaning", {{"en", text_of(seed, "answer")}}}};
}

std::string preview_of(const Json& content) {
    return text_of(content, "text").substr(0, 160);
}

// The pointer refers into the vector, so it must not be used after `move_card` has erased from or
// added to that vector.
Card* find_card(std::vector<Card>& cards, std::string_view id) {
    const auto found = std::ranges::find(cards, id, &Card::id);
    return found == cards.end() ? nullptr : &*found;
}

// Time follows the deck's revision and not the wall clock, which makes results repeatable:
// revision 3 is three minutes, 180,000 ms, after the epoch.
std::uint64_t now_ms(const Deck& deck) {
    return kEpochMs + deck.revision * kMinuteMs;
}

// Moves a card between the deck and its trash as a change of its own.
void move_card(Deck& deck, std::vector<Card>& from, std::vector<Card>& to, std::string_view id) {
    // The card must be in `from`, since the result is used unchecked; callers look it up first.
    const auto found = std::ranges::find(from, id, &Card::id);
    Card card = std::move(*found);
    from.erase(found);
    // The deck's revision goes up before the clock is read, so the card is dated later than the
    // change before it: going from 4 to 5 gives the epoch plus 300,000 ms. A card moved back into
    // the deck is dated too, but the date is read only for cards in the trash.
    ++deck.revision;
    ++card.revision;
    card.deleted_at = now_ms(deck);
    to.push_back(std::move(card));
}

// A member of the deck file besides its cards; null when the file has none.
Json file_member(const Deck& deck, const char* key) {
    return deck.file.value(key, Json());
}

// The shared deck as the service answers a change of it with.
Json deck_answer(const Deck& deck) {
    Json file = deck.file;
    file["cards"] = Json::array();
    // Starting from an object makes the revisions of an empty deck {} and not null.
    Json revisions = Json::object();
    for (const auto& card : deck.cards) {
        file["cards"].push_back(card.content);
        revisions[card.id] = card.revision;
    }
    return Json{{"id", deck.remote},
                {"deck", std::move(file)},
                {"revision", deck.revision},
                {"card_revisions", revisions},
                {"sharing", {{"role", deck.role}, {"language_workflow", false}}}};
}

// --- Deleted cards --------------------------------------------------------------------------------

std::uint64_t expires_at(const Card& card) {
    return card.deleted_at + kRetentionMs;
}

// The trash newest first: by expiry, later first, then by id.
std::vector<const Card*> trash_order(const Deck& deck) {
    // The pointers refer into `deck.deleted` and hold until the trash changes.
    std::vector<const Card*> order;
    for (const auto& card : deck.deleted) order.push_back(&card);
    std::ranges::sort(order, [](const Card* a, const Card* b) {
        return expires_at(*a) != expires_at(*b) ? expires_at(*a) > expires_at(*b) : a->id < b->id;
    });
    return order;
}

std::string trash_cursor(const Card& card) {
    // The expiry is part of the cursor, so a cursor taken before a card was restored and deleted
    // again no longer matches that card.
    return fmt::format("{}:{}", expires_at(card), card.id);
}

Reply trash_page(Deck& deck, std::string_view target, const Json&) {
    const auto before = query_value(target, "before");
    const auto order = trash_order(deck);
    auto at = order.begin();
    if (before) {
        // The cursor names the last card of the page before, and reading resumes right after it.
        // When that card has left the trash or was deleted anew, the request is refused and does
        // not start over from the top.
        at = std::ranges::find_if(order, [&](const Card* card) { return trash_cursor(*card) == *before; });
        if (at == order.end()) return not_found();
        ++at;
    }
    Json cards = Json::array();
    std::uint64_t bytes = 0;
    // Usage counts the whole trash, not just the page being returned.
    for (const auto& card : deck.deleted) bytes += card.content.dump().size();
    Json next = nullptr;
    for (; at != order.end(); ++at) {
        // The check is reached only while another card waits, so `next` is set for 51 cards but
        // stays null for exactly 50. A previous element exists because a full page was already
        // passed.
        if (cards.size() == kTrashPage) {
            next = trash_cursor(**std::prev(at));
            break;
        }
        const Card& card = **at;
        cards.push_back(Json{{"id", card.id},
                             {"revision", card.revision},
                             {"preview", preview_of(card.content)},
                             {"deleted_at", card.deleted_at},
                             {"expires_at", expires_at(card)},
                             {"deleted_by", "Ben"},
                             {"draft", false}});
    }
    return Reply{200, Json{{"remote", deck.remote},
                           {"role", deck.role},
                           {"cards", cards},
                           {"next", next},
                           {"usage", {{"cards", deck.deleted.size()}, {"bytes", bytes}}},
                           {"limits", {{"cards", 20'000}, {"bytes", 52'428'800}, {"retention_ms", kRetentionMs}}}}};
}

// The trash card the body names at its base revision; none when it changed or went.
Card* trash_card_at_base(Deck& deck, const Json& body) {
    Card* card = find_card(deck.deleted, text_of(body, "card_id"));
    // Null covers both a card that is gone and one that changed since, so callers answer the two
    // cases with the same refusal.
    return card != nullptr && card->revision == number_of(body, "base_revision") ? card : nullptr;
}

Reply trash_changed() {
    return refusal(409, "TRASH_CHANGED", "The deleted cards changed.");
}

Reply trash_preview(Deck& deck, std::string_view, const Json& body) {
    const Card* card = trash_card_at_base(deck, body);
    if (card == nullptr) return trash_changed();
    return Reply{200, Json{{"remote", deck.remote},
                           {"card", card->content},
                           {"revision", card->revision},
                           {"format", file_member(deck, "format")},
                           {"language", file_member(deck, "language")},
                           {"draft", false}}};
}

Reply trash_selection(Deck& deck, std::string_view, const Json&) {
    Json cards = Json::array();
    Json earliest = nullptr;
    Json latest = nullptr;
    // With the newest first, the first card sets the latest expiry and the last one leaves the
    // earliest. An empty trash leaves both null.
    for (const Card* card : trash_order(deck)) {
        cards.push_back(Json{{"id", card->id}, {"revision", card->revision}});
        if (latest.is_null()) latest = expires_at(*card);
        earliest = expires_at(*card);
    }
    return Reply{200, Json{{"remote", deck.remote},
                           {"cards", cards},
                           {"earliest_expiry", earliest},
                           {"latest_expiry", latest},
                           {"more", false}}};
}

Reply restore_card(Deck& deck, std::string_view, const Json& body) {
    Card* card = trash_card_at_base(deck, body);
    if (card == nullptr) return trash_changed();
    // The id is copied because `card` is no longer valid after the first move, and the second move
    // still needs the id.
    const std::string id = card->id;
    move_card(deck, deck.deleted, deck.cards, id);
    // `delete_again` works once and acts as if someone deleted the card right after the restore.
    // The answer is built after both moves: a card at revision 2 goes to 3 and then 4, and the
    // deck's revision rises by two. A refused restore leaves the flag set.
    if (std::exchange(deck.delete_again, false)) move_card(deck, deck.cards, deck.deleted, id);
    return Reply{200, deck_answer(deck)};
}

Reply purge_cards(Deck& deck, std::string_view, const Json& body) {
    if (deck.role != "owner") return refusal(403, "FORBIDDEN", "Only the owner can delete cards permanently.");
    // The key is tested first because this JSON library does not allow reading a missing one from
    // a const object. The reference keeps the chosen value alive to the end of the function.
    const auto& listed = body.contains("cards") ? body["cards"] : Json::array();
    if (!listed.is_array() || listed.empty()) return refusal(400, "INVALID", "Cards are required.");
    // All entries are checked before one is erased, so a single stale card leaves the trash as it
    // was.
    for (const auto& entry : listed) {
        if (trash_card_at_base(deck, Json{{"card_id", text_of(entry, "id")},
                                          {"base_revision", number_of(entry, "revision")}}) == nullptr) {
            return trash_changed();
        }
    }
    for (const auto& entry : listed)
        std::erase_if(deck.deleted, [&](const Card& card) { return card.id == text_of(entry, "id"); });
    // One step for the whole request, however many cards went. A card listed twice passes the
    // check twice, and its second removal finds nothing.
    ++deck.revision;
    return Reply{200, deck_answer(deck)};
}

// --- Editing history ------------------------------------------------------------------------------

using Session = DeckHistoryState::Session;
using Saved = DeckHistoryState::Saved;

Session* find_session(Deck& deck, std::string_view id) {
    const auto found = std::ranges::find(deck.sessions, id, &Session::id);
    return found == deck.sessions.end() ? nullptr : &*found;
}

const Saved* find_saved(const Session& session, std::string_view id) {
    const auto found = std::ranges::find(session.cards, id, &Saved::id);
    return found == session.cards.end() ? nullptr : &*found;
}

// Used when the session, paging position or card to be read is gone. `history_conflict` is for a
// session that exists but whose card cannot be restored as asked.
Reply history_changed() {
    return refusal(409, "HISTORY_CHANGED", "This history changed.");
}
Reply history_conflict() {
    return refusal(409, "HISTORY_CONFLICT", "The card changed since it was read.");
}

Reply history_page(Deck& deck, std::string_view target, const Json&) {
    const auto before = query_value(target, "before");
    auto at = deck.sessions.begin();
    if (before) {
        // Sessions are paged in stored order, with the id of the last one returned as the cursor.
        // An unknown cursor gets 409 here, where the trash answers 404.
        at = std::ranges::find(deck.sessions, *before, &Session::id);
        if (at == deck.sessions.end()) return history_changed();
        ++at;
    }
    Json sessions = Json::array();
    Json next = nullptr;
    std::size_t saved = 0;
    // Usage covers all sessions and is the same on every page. Its byte count below is a flat 200
    // for each saved card, not a measured size.
    for (const auto& session : deck.sessions) saved += session.cards.size();
    for (; at != deck.sessions.end(); ++at) {
        if (sessions.size() == kSessionsPage) {
            next = std::prev(at)->id;
            break;
        }
        // A session is taken to last one minute, and its retention runs from its end: one started
        // 60 minutes before the epoch expires 30 days after the point 59 minutes before it.
        const std::uint64_t updated = at->started + kMinuteMs;
        sessions.push_back(Json{{"id", at->id},
                                {"started", at->started},
                                {"updated", updated},
                                {"expires_at", updated + kRetentionMs},
                                {"kind", "edit"},
                                {"cards", at->cards.size()},
                                {"others", false},
                                {"redacted", false},
                                {"changed_by", "Ben"}});
    }
    const Json limits = {{"retention_ms", kRetentionMs}, {"bytes", 52'428'800},        {"cards", 100'000},
                         {"sessions", 10'000},           {"session_bytes", 8'388'608}, {"session_cards", 1'000},
                         {"session_ms", 3'600'000},      {"idle_ms", 900'000}};
    return Reply{
        200,
        Json{{"remote", deck.remote},
             {"sessions", sessions},
             {"next", next},
             {"usage",
              {{"cards", saved}, {"bytes", saved * 200}, {"sessions", deck.sessions.size()}, {"trimmed_at", nullptr}}},
             {"limits", limits},
             {"selection", true}}};
}

// Where a card is now: in the deck, in the trash, or nowhere.
struct Current {
    // Borrowed from one of the deck's vectors, so it has to be looked up again after a move.
    Card* card = nullptr;
    bool deleted = false;
};

Current current_of(Deck& deck, std::string_view id) {
    if (Card* card = find_card(deck.cards, id)) return Current{card, false};
    if (Card* card = find_card(deck.deleted, id)) return Current{card, true};
    return Current{};
}

Json current_state(Deck& deck, std::string_view id) {
    const Current current = current_of(deck, id);
    // A purged card is in neither list, and null reports that to the client.
    if (current.card == nullptr) return nullptr;
    return Json{{"revision", current.card->revision}, {"generation", nullptr},
                {"deleted", current.deleted},         {"draft", false},
                {"ready", !current.deleted},          {"preview", preview_of(current.card->content)}};
}

// A page of a session's saved cards after `after`, each with its current state when `with_current`,
// only those of `named` when it is a list.
Reply card_page(Deck& deck, const std::string& session_id, const Json& after, const Json& named, bool with_current) {
    Session* session = find_session(deck, session_id);
    if (session == nullptr) return history_changed();
    std::vector<const Saved*> saved;
    for (const auto& card : session->cards) saved.push_back(&card);
    // Sorting by id turns `after` into a plain comparison, so that cursor need not name a card of
    // the session.
    std::ranges::sort(saved, {}, &Saved::id);
    Json cards = Json::array();
    Json next = nullptr;
    for (const Saved* card : saved) {
        if (after.is_string() && card->id <= after.get<std::string>()) continue;
        // A `named` that is not a list means no filter, while an empty list selects nothing.
        // Filtering comes before the page check so that `next` is set only when another wanted
        // card follows.
        if (named.is_array() && std::ranges::find(named, Json(card->id)) == named.end()) continue;
        if (cards.size() == kCardsPage) {
            next = cards.back()["id"];
            break;
        }
        // A saved card without content is one the session added: it had no earlier version, so
        // `existed` is false and the preview is null.
        Json entry{{"id", card->id},
                   {"existed", card->content.has_value()},
                   {"deleted", false},
                   {"draft", false},
                   {"preview", card->content ? Json(preview_of(*card->content)) : Json(nullptr)}};
        if (with_current) entry["current"] = current_state(deck, card->id);
        cards.push_back(std::move(entry));
    }
    return Reply{200, Json{{"remote", deck.remote}, {"session", session->id}, {"cards", cards}, {"next", next}}};
}

Reply history_cards(Deck& deck, std::string_view target, const Json&) {
    // The query values are wrapped as JSON so that `card_page` can serve both routes. Null for
    // `after` starts at the first card, and null for the names turns the filter off.
    const auto after = query_value(target, "after");
    return card_page(deck, query_value(target, "session").value_or(""), after ? Json(*after) : Json(nullptr), nullptr,
                     false);
}

Reply history_selection(Deck& deck, std::string_view, const Json& body) {
    return card_page(deck, text_of(body, "session_id"), body.value("after", Json(nullptr)),
                     body.value("card_ids", Json(nullptr)), true);
}

Reply history_preview(Deck& deck, std::string_view, const Json& body) {
    Session* session = find_session(deck, text_of(body, "session_id"));
    const Saved* saved = session == nullptr ? nullptr : find_saved(*session, text_of(body, "card_id"));
    const Current current = current_of(deck, text_of(body, "card_id"));
    // A comparison needs both sides: the saved card, even one without content, and the card as it
    // is now in the deck or the trash.
    if (saved == nullptr || current.card == nullptr) return history_changed();
    // `format` and `language` are the same on both sides because the deck keeps one value of each
    // and no history of them.
    return Reply{200, Json{{"remote", deck.remote},
                           {"session", session->id},
                           {"card_id", saved->id},
                           {"existed", saved->content.has_value()},
                           {"deleted", false},
                           {"draft", false},
                           {"card", saved->content ? *saved->content : Json(nullptr)},
                           {"format", file_member(deck, "format")},
                           {"language", file_member(deck, "language")},
                           {"current",
                            {{"card", current.card->content},
                             {"format", file_member(deck, "format")},
                             {"language", file_member(deck, "language")},
                             {"revision", current.card->revision},
                             {"generation", nullptr},
                             {"deleted", current.deleted},
                             {"draft", false}}}}};
}

// Whether the saved card can be brought back over the card as it is at `base_revision`.
bool restorable(Deck& deck, const Saved* saved, std::uint64_t base_revision) {
    // Callers pass the result of `find_saved` unchecked, so null arrives here for a card id the
    // session does not hold.
    if (saved == nullptr) return false;
    const Current current = current_of(deck, saved->id);
    if (current.card == nullptr || current.card->revision != base_revision) return false;
    // Undoing an addition means moving the card to the trash, so it is refused when the card is
    // already there. `restore_saved` relies on this, as its `move_card` call needs the card in the
    // deck.
    return saved->content.has_value() || !current.deleted;
}

// Brings the saved version back: its content into the deck, or, for a card the session added,
// the card into the trash. Answers the card's state after it.
Json restore_saved(Deck& deck, const Saved& saved) {
    // `restorable` must have accepted the card first, because the pointers below are used without
    // a check.
    const Current current = current_of(deck, saved.id);
    if (!saved.content) {
        move_card(deck, deck.cards, deck.deleted, saved.id);
    } else if (current.deleted) {
        move_card(deck, deck.deleted, deck.cards, saved.id);
        // The move put the card in another vector, so it is looked up again and `current.card` is
        // left alone. Both revisions were already raised by `move_card`.
        find_card(deck.cards, saved.id)->content = *saved.content;
    } else {
        // Nothing moves here, so both revisions are raised by hand: a card at 3 is answered with
        // 4, even when its content was already the same.
        ++deck.revision;
        ++current.card->revision;
        current.card->content = *saved.content;
    }
    const Current after = current_of(deck, saved.id);
    return Json{{"card_id", saved.id},      {"changed", true}, {"revision", after.card->revision},
                {"deleted", after.deleted}, {"draft", false},  {"generation", nullptr}};
}

Reply restore_history_card(Deck& deck, std::string_view, const Json& body) {
    Session* session = find_session(deck, text_of(body, "session_id"));
    if (session == nullptr) return history_changed();
    const Saved* saved = find_saved(*session, text_of(body, "card_id"));
    if (!restorable(deck, saved, number_of(body, "base_revision"))) return history_conflict();
    Json answer = restore_saved(deck, *saved);
    answer["remote"] = deck.remote;
    // `answer` refuses a changing request without an operation id before it gets here, so the
    // member is known to exist.
    answer["operation_id"] = body["operation_id"];
    return Reply{200, answer};
}

Reply restore_history_cards(Deck& deck, std::string_view, const Json& body) {
    Session* session = find_session(deck, text_of(body, "session_id"));
    const auto& listed = body.contains("cards") ? body["cards"] : Json();
    if (session == nullptr) return history_changed();
    if (!listed.is_array() || listed.empty()) return refusal(400, "INVALID", "Cards are required.");
    // Checking is kept apart from applying, so one stale entry refuses the request with nothing
    // restored. The pointers refer to the session's saved cards, which restoring does not alter.
    std::vector<const Saved*> chosen;
    for (const auto& entry : listed) {
        const Saved* saved = find_saved(*session, text_of(entry, "card_id"));
        if (!restorable(deck, saved, number_of(entry, "base_revision"))) return history_conflict();
        chosen.push_back(saved);
    }
    Json cards = Json::array();
    // Cards come back in the order listed and the deck's revision rises by one for each, so three
    // cards take it from 5 to 8.
    for (const Saved* saved : chosen) cards.push_back(restore_saved(deck, *saved));
    return Reply{200, Json{{"remote", deck.remote}, {"operation_id", body["operation_id"]}, {"cards", cards}}};
}

// --- The study link -------------------------------------------------------------------------------

// What the link shows of the deck, with the sample cards `ids`.
Json link_preview(const Deck& deck, const std::vector<std::string>& ids) {
    Json cards = Json::array();
    // An id that is not in the deck is skipped without an error. A sample card deleted after
    // publishing drops out of the preview, and it returns when the card is restored, as
    // `link_cards` keeps its id. `count` is the size of the whole deck, not of the sample.
    for (const auto& id : ids) {
        const auto found = std::ranges::find(deck.cards, id, &Card::id);
        if (found != deck.cards.end()) cards.push_back(found->content);
    }
    Json preview{{"owner", deck.owner},
                 {"title", file_member(deck, "title")},
                 {"description", nullptr},
                 {"format", file_member(deck, "format")},
                 {"language", file_member(deck, "language")},
                 {"languages", Json::array({file_member(deck, "language")})},
                 {"count", deck.cards.size()},
                 {"cards", cards}};
    if (deck.file.contains("custom_languages")) preview["custom_languages"] = file_member(deck, "custom_languages");
    return preview;
}

// The link's state; a change also says which revision it applied.
Json link_state(const Deck& deck, std::optional<std::uint64_t> applied) {
    // The link is on exactly when it has a URL, so there is no separate flag to keep in step.
    Json state{{"revision", deck.link_revision},
               {"enabled", deck.link_url.has_value()},
               {"url", deck.link_url ? Json(*deck.link_url) : Json(nullptr)},
               {"preview", deck.link_url ? link_preview(deck, deck.link_cards) : Json(nullptr)}};
    if (applied) state["applied_revision"] = *applied;
    return state;
}

Reply link_changed() {
    return refusal(409, "LINK_CHANGED", "The study link changed.");
}

bool all_in_deck(Deck& deck, const Json& ids) {
    // A list the request left out arrives as null and fails here. An empty list passes, which
    // allows a link without sample cards.
    if (!ids.is_array()) return false;
    return std::ranges::all_of(
        ids, [&](const Json& id) { return id.is_string() && find_card(deck.cards, id.get<std::string>()) != nullptr; });
}

std::string preview_hash(const Deck& deck, const Json& ids) {
    // For revision 3 and the cards a and b the hashed text is 3:["a","b"], so a change to the
    // deck, or to the choice or order of cards, alters it. `std::hash` is only sure to repeat
    // within one run of the program, so the value must not be written into test data.
    const auto hash = std::hash<std::string>{}(fmt::format("{}:{}", deck.revision, ids.dump()));
    return fmt::format("{:064x}", hash);
}

Reply joining_link(Deck& deck, std::string_view, const Json&) {
    return Reply{200, link_state(deck, std::nullopt)};
}

Reply prepare_link(Deck& deck, std::string_view, const Json& body) {
    const auto& ids = body.contains("card_ids") ? body["card_ids"] : Json();
    if (!all_in_deck(deck, ids)) return link_changed();
    // Nothing is stored for the later publish: `publish_link` computes the hash again from its own
    // request and compares.
    return Reply{200, Json{{"source_revision", deck.revision},
                           {"preview_hash", preview_hash(deck, ids)},
                           {"preview", link_preview(deck, ids.get<std::vector<std::string>>())}}};
}

// Applies a link change on its base revision.
template <class Change>
Reply change_link(Deck& deck, const Json& body, Change change) {
    const std::uint64_t base = number_of(body, "base_revision");
    // On a mismatch the change is not run, so a refusal leaves the link as it was. Of two requests
    // based on revision 4, the first makes it 5 and the second is refused.
    if (base != deck.link_revision) return link_changed();
    change();
    deck.link_revision = base + 1;
    return Reply{200, link_state(deck, base + 1)};
}

void new_link_url(Deck& deck) {
    // The counter goes up before use and is not lowered when a link stops, so a later link of the
    // same deck gets a new URL. The number is padded to 39 digits: 2 becomes 38 zeros and a 2.
    deck.link_url = fmt::format("{}/join/#link{:039}", kLinkOrigin, ++deck.made_links);
}

Reply publish_link(Deck& deck, std::string_view, const Json& body) {
    const auto& ids = body.contains("card_ids") ? body["card_ids"] : Json();
    // The membership test also makes sure that the ids are strings, which the conversion below
    // needs. The link's own base revision is checked afterwards, in `change_link`.
    if (number_of(body, "source_revision") != deck.revision || !all_in_deck(deck, ids) ||
        text_of(body, "preview_hash") != preview_hash(deck, ids)) {
        return refusal(409, "PREVIEW_CHANGED", "The deck changed since the preview.");
    }
    return change_link(deck, body, [&] {
        // Publishing again keeps the URL that was already given out and replaces the sample cards
        // alone; `reset_link` is what changes the URL.
        if (!deck.link_url) new_link_url(deck);
        deck.link_cards = ids.get<std::vector<std::string>>();
    });
}

Reply reset_link(Deck& deck, std::string_view, const Json& body) {
    // There must be a link to replace. A missing link gets the same refusal as a stale base
    // revision.
    if (!deck.link_url) return link_changed();
    return change_link(deck, body, [&] { new_link_url(deck); });
}

Reply stop_link(Deck& deck, std::string_view, const Json& body) {
    // Stopping a link that is already off still counts as a change and raises the link's revision.
    // The members stay listed.
    return change_link(deck, body, [&] {
        deck.link_url.reset();
        deck.link_cards.clear();
    });
}

Reply link_members(Deck& deck, std::string_view, const Json&) {
    Json members = Json::array();
    for (const auto& member : deck.members) {
        members.push_back(Json{{"user", member.user},
                               {"grant", member.grant},
                               {"name", member.name},
                               {"role", "study"},
                               {"independent", member.independent}});
    }
    return Reply{200, Json{{"revision", deck.link_revision}, {"members", members}}};
}

// Removes the link access of the targets: a member who also holds access of their own keeps it.
Reply remove_link_members(Deck& deck, std::string_view, const Json& body) {
    const std::uint64_t base = number_of(body, "base_revision");
    const auto& targets = body.contains("targets") ? body["targets"] : Json();
    // The base is checked before the targets, so a stale request gets 409 even when its list is
    // missing.
    if (base != deck.link_revision) return link_changed();
    if (!targets.is_array() || targets.empty()) return refusal(400, "INVALID", "Targets are required.");
    Json removed = Json::array();
    Json kept = Json::array();
    for (const auto& target : targets) {
        const std::string user = text_of(target, "user");
        const auto found = std::ranges::find_if(deck.members, [&](const DeckHistoryState::Member& member) {
            return member.user == user && member.grant == text_of(target, "grant");
        });
        // Read before the erase below, which invalidates `found`. A target that matches no member
        // is reported as kept, and so is an independent member, although its link entry is erased.
        const bool independent = found == deck.members.end() || found->independent;
        (independent ? kept : removed).push_back(user);
        if (found != deck.members.end()) deck.members.erase(found);
    }
    deck.link_revision = base + 1;
    return Reply{
        200,
        Json{{"operation_id", body["operation_id"]}, {"revision", base + 1}, {"removed", removed}, {"kept", kept}}};
}

// --- Routing --------------------------------------------------------------------------------------

struct Route {
    std::string_view segment;
    std::string_view method;
    bool changes;  // carries an operation id
    // Handlers share one signature so that the table can hold them; those that need no target or
    // body leave that parameter unnamed.
    Reply (*handle)(Deck&, std::string_view target, const Json& body);
};

// Each segment appears once and so has one method. `changes` must be true for a handler that
// alters the deck: it makes `answer` demand an operation id, which some of these handlers read
// unchecked, and repeat the first answer to a retry. `prepare-link` is a POST but alters nothing,
// so it is marked false.
constexpr Route kRoutes[] = {
    {"trash", "GET", false, trash_page},
    {"trash-preview", "POST", false, trash_preview},
    {"trash-selection", "GET", false, trash_selection},
    {"restore-card", "POST", true, restore_card},
    {"purge-cards", "POST", true, purge_cards},
    {"history", "GET", false, history_page},
    {"history-cards", "GET", false, history_cards},
    {"history-selection", "POST", false, history_selection},
    {"history-preview", "POST", false, history_preview},
    {"restore-history-card", "POST", true, restore_history_card},
    {"restore-history-cards", "POST", true, restore_history_cards},
    {"joining-link", "GET", false, joining_link},
    {"link-members", "GET", false, link_members},
    {"remove-link-members", "POST", true, remove_link_members},
    {"prepare-link", "POST", false, prepare_link},
    {"publish-link", "POST", true, publish_link},
    {"reset-link", "POST", true, reset_link},
    {"stop-link", "POST", true, stop_link},
};

ScriptedAnswer as_answer(const Reply& reply) {
    return json_answer(reply.status, reply.body);
}

ScriptedAnswer closed_answer() {
    ScriptedAnswer closed;
    closed.bare_close = true;
    return closed;
}

Json body_of(const std::string& text) {
    // An empty body, as a GET usually has, counts as an empty object. Text that does not parse or
    // holds another type becomes null, which `answer` turns into a 400.
    if (text.empty()) return Json::object();
    auto value = fernwick_core::json::parse_value(text);
    return value && value->is_object() ? std::move(*value) : Json();
}

Deck seeded_deck(const Json& body) {
    Deck deck;
    deck.remote = text_of(body, "remote");
    deck.file = Json{{"format", 2}, {"id", "remote-deck"}, {"title", text_of(body, "title")}, {"language", "en"}};
    deck.owner = "Ann";
    deck.role = body.value("role", std::string("owner"));
    // A seed without a revision, or with 0, starts at 1.
    deck.revision = std::max<std::uint64_t>(number_of(body, "revision"), 1);
    for (const auto& seed : body.value("cards", Json::array())) {
        deck.cards.push_back(Card{text_of(seed, "id"), card_content(seed), 1, 0});
    }
    std::uint64_t minutes = 0;
    for (const auto& seed : body.value("deleted", Json::array())) {
        // Seeds are taken as newest first: the first card was deleted one minute before the epoch,
        // the second two. Revision 2 matches a card made at 1 and then deleted once. Deletions
        // made later are dated after the epoch, so they sort ahead of these.
        deck.deleted.push_back(Card{text_of(seed, "id"), card_content(seed), 2, kEpochMs - (++minutes) * kMinuteMs});
    }
    std::uint64_t hours = 0;
    for (const auto& seed : body.value("sessions", Json::array())) {
        // Each session starts an hour before the one listed ahead of it, so the stored order that
        // `history_page` follows is newest first.
        Session session{text_of(seed, "id"), kEpochMs - (++hours) * 60 * kMinuteMs, {}};
        for (const auto& card : seed.value("cards", Json::array())) {
            // False marks a card the session added, which is saved without content. A seed that
            // leaves it out means true.
            const bool existed = card.value("existed", true);
            session.cards.push_back(
                Saved{text_of(card, "id"), existed ? std::optional(card_content(card)) : std::nullopt});
        }
        deck.sessions.push_back(std::move(session));
    }
    for (const auto& seed : body.value("members", Json::array())) {
        deck.members.push_back(DeckHistoryState::Member{text_of(seed, "user"), text_of(seed, "grant"),
                                                        text_of(seed, "name"), seed.value("independent", false)});
    }
    return deck;
}

}  // namespace

std::optional<ScriptedAnswer> DeckHistoryState::answer(const RecordedRequest& request) {
    const std::string_view target = request.target;
    // The query is cut off for routing only; the handler gets the full target and reads its
    // parameters from there.
    const std::string_view path = target.substr(0, target.find('?'));
    if (!path.starts_with(kSharingDecks)) return std::nullopt;
    const std::string_view rest = path.substr(kSharingDecks.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto deck = decks_.find(std::string(rest.substr(0, slash)));
    // Everything after the slash is the segment, so "trash/" or "trash/x" matches no route.
    const std::string_view segment = rest.substr(slash + 1);
    const auto route = std::ranges::find(kRoutes, segment, &Route::segment);
    // None means that the request is not one for these decks, as with a deck that was never
    // seeded. From here on, errors are answered as HTTP refusals.
    if (deck == decks_.end() || route == std::end(kRoutes)) return std::nullopt;
    if (request.method != route->method) return as_answer(refusal(405, "METHOD", "Wrong method."));
    const Json body = body_of(request.body);
    if (!body.is_object()) return as_answer(refusal(400, "INVALID", "The body is not a JSON object."));
    // Reading requests end here: they need no operation id, are not stored and do not use up
    // `lose_answers`.
    if (!route->changes) return as_answer(route->handle(deck->second, target, body));

    const std::string operation = text_of(body, "operation_id");
    if (operation.empty()) return as_answer(refusal(400, "INVALID", "An operation id is required."));
    auto kept = deck->second.operations.find(operation);
    if (kept == deck->second.operations.end()) {
        // The handler runs once for an operation id on this deck. Its answer is stored even when
        // it is a refusal, and a repeat gets it without a comparison of route or body, so a fresh
        // attempt needs a new id.
        kept = deck->second.operations.emplace(operation, as_answer(route->handle(deck->second, target, body))).first;
    }
    // The answer is dropped only after the change was made and stored. With a count of 2, the
    // first request changes the deck and is closed, its retry is closed as well, and the third try
    // gets the stored answer.
    if (deck->second.lose_answers > 0) {
        --deck->second.lose_answers;
        return closed_answer();
    }
    return kept->second;
}

std::optional<ScriptedAnswer> DeckHistoryState::control(std::string_view route, const Json& body) {
    if (!route.starts_with("decks/")) return std::nullopt;
    const std::string remote = text_of(body, "remote");
    if (remote.empty()) return as_answer(refusal(400, "INVALID", "remote is required"));
    const Json ok{{"ok", true}};
    // Seeding comes before the lookup because the deck may not exist yet. It replaces a deck with
    // the same `remote` whole, stored operations and link included.
    if (route == "decks/seed") {
        decks_[remote] = seeded_deck(body);
        return json_answer(200, ok);
    }
    const auto found = decks_.find(remote);
    if (found == decks_.end()) return as_answer(refusal(404, "NOT_FOUND", "no such seeded deck"));
    Deck& deck = found->second;
    if (route == "decks/delete-card") {
        const std::string id = text_of(body, "card_id");
        if (find_card(deck.cards, id) == nullptr) return as_answer(refusal(404, "NOT_FOUND", "no such card"));
        move_card(deck, deck.cards, deck.deleted, id);
        return json_answer(200, ok);
    }
    if (route == "decks/lose-answers") {
        // Sets the number and does not add to what is left; a missing count or 0 means 1.
        deck.lose_answers = static_cast<unsigned>(std::max<std::uint64_t>(number_of(body, "count"), 1));
        return json_answer(200, ok);
    }
    if (route == "decks/delete-again") {
        deck.delete_again = true;
        return json_answer(200, ok);
    }
    // A route under "decks/" that is not known gets here only when its deck exists; otherwise it
    // was already answered with 404.
    return std::nullopt;
}

void DeckHistoryState::adopt(std::string remote, const Json& file, std::string owner) {
    Deck deck;
    // Copied and not moved, because `remote` is still needed as the map key at the end.
    deck.remote = remote;
    deck.owner = std::move(owner);
    deck.role = "owner";
    for (const auto& [key, value] : file.items()) {
        // Cards are kept out of `deck.file`, since `deck_answer` writes its list from
        // `deck.cards`.
        if (key != "cards") deck.file[key] = value;
    }
    if (const auto cards = file.find("cards"); cards != file.end() && cards->is_array()) {
        // The content stays as the file has it, unlike that of seeds, which `card_content` builds
        // from a question and an answer.
        for (const auto& card : *cards) deck.cards.push_back(Card{text_of(card, "id"), card, 1, 0});
    }
    decks_[std::move(remote)] = std::move(deck);
}

void DeckHistoryState::clear() {
    // Stored operations go with the decks, so an operation id used before is new again afterwards.
    decks_.clear();
}

}  // namespace fernwick::testing
