/*
 * Answers requests under "/api/v1/sharing" from decks kept in memory. `SharingState::answer`
 * strips the query and the root, refuses requests without an account, parses the body and hands
 * over to `Decks::answer`, which picks the route and passes what concerns a single deck to
 * `deck_route`. An empty optional means that the route is not handled here and is left to the
 * caller, while a refusal is a full answer with an error body. Changes stay in `Decks` until
 * `clear`, so later requests see them. Nothing here takes a lock, so calls must not overlap.
 */
#include "sharing_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "fernwick_core/json_value.hpp"

namespace fernwick::testing {

namespace json = fernwick_core::json;
using Json = json::Value;

namespace {

constexpr std::string_view kRoot = "/api/v1/sharing";
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Wall-clock milliseconds since the Unix epoch, which a client in another process can compare with
// its own time; a steady clock's values would mean nothing there.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ScriptedAnswer reply(std::uint16_t status, const Json& body) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.headers = {{"content-type", "application/json"}};
    answer.body = json::to_text(body);
    return answer;
}

// Gives every error one shape: {"error":{"code":"NOT_FOUND","message":"..."}}.
ScriptedAnswer refusal(std::uint16_t status, std::string_view code, std::string_view message) {
    return reply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// An absent key, a value that is not a string and a `value` that is not an object all give an
// empty string, so callers test for empty alone and cannot tell these cases apart.
std::string text_of(const Json& value, const char* key) {
    const auto found = value.is_object() ? value.find(key) : value.end();
    return value.is_object() && found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The roles that an invitation or a decision may give. "owner" is left out, so neither can make a
// second owner.
bool is_role(std::string_view role) { return role == "edit" || role == "study"; }

}  // namespace

// The state behind the routes and the code that answers from it. It is replaced as a whole by
// `clear`, so anything added here is forgotten with the decks.
struct SharingState::Decks {
    struct Member {
        std::string id;
        std::string name;
        std::string email;
        std::string role;  // "owner", "edit" or "study"
    };
    // An invitation is open as long as it is in its deck's list; there is no state field. Its id
    // serves both as the token in the "x-fwk-invitation" header and as the "invite" value by which
    // the owner cancels or resends it.
    struct Invitation {
        std::string id;
        std::string email;  // lower case
        std::string role;
    };
    // The id comes from the client's "request_id", not from `new_id`. `role` and `decided_at` are
    // null until a decision; `retry_at` is set only by a decline.
    struct AccessRequest {
        std::string id;
        std::string account;
        std::string name;
        std::string email;
        std::string state = "pending";  // "pending", "approved" or "declined"
        Json role;
        std::int64_t created_at = 0;
        std::int64_t expires_at = 0;
        Json decided_at;
        Json retry_at;
    };
    struct Deck {
        std::string remote;
        Json document;
        std::uint64_t revision = 1;
        // Never empty once the deck is stored: "/create" adds the owner before anything else and
        // later members go to the back. `view` and the invitation list take `front()` as the owner
        // without a check.
        std::vector<Member> members;  // the owner first
        std::vector<Invitation> invitations;
        std::vector<AccessRequest> requests;

        // The pointer goes into `members`, so it must not be used after a member is added.
        const Member* member(std::string_view account) const {
            for (const auto& member : members) {
                if (member.id == account) return &member;
            }
            return nullptr;
        }
        // True for the owner and "edit" members, false for "study" members and strangers. Inviting
        // and cancelling need more than this: `deck_route` tests for the owner itself.
        bool manages_access(std::string_view account) const {
            const Member* found = member(account);
            return found != nullptr && (found->role == "owner" || found->role == "edit");
        }
    };

    explicit Decks(DeckHistoryState& history) : history(history) {}

    // Held by reference, so the history must outlive this object.
    DeckHistoryState& history;
    std::map<std::string, Deck> decks;  // by remote id
    // One counter for decks and invitations alike, so no number repeats within the life of this
    // object.
    std::uint64_t made_ids = 0;

    // Builds an id in the form of a UUID, with both numbers in hexadecimal. If the first call
    // makes a deck and the second an invitation, they give "00000dec-5ead-4000-8000-000000000001"
    // and "0001417e-5ead-4000-8000-000000000002".
    std::string new_id(unsigned kind) {
        ++made_ids;
        return fmt::format("{:08x}-5ead-4000-8000-{:012x}", kind, made_ids);
    }

    // Needs both the id and the account's email to match, so knowing the id alone is not enough to
    // join or decline. `*found` is set only on success and points into the deck's list, so erasing
    // from that list invalidates it.
    Deck* invited_deck(std::string_view invitation, const DoubleAccount& account, Invitation** found) {
        for (auto& [remote, deck] : decks) {
            for (auto& candidate : deck.invitations) {
                if (candidate.id == invitation && candidate.email == lower_ascii(account.email)) {
                    *found = &candidate;
                    return &deck;
                }
            }
        }
        return nullptr;
    }

    // The deck as `account` sees it: the people, and for those who manage it the invitations and
    // the pending access requests.
    static Json view(const Deck& deck, std::string_view account) {
        const Member& owner = deck.members.front();
        const Member* self = deck.member(account);
        const bool owns = self != nullptr && self->role == "owner";
        Json people = Json::array();
        for (const auto& member : deck.members) {
            Json person{{"id", member.id}, {"name", member.name}, {"email", member.email}, {"role", member.role},
                        {"photo", nullptr}};
            if (member.id == account) person["you"] = true;
            people.push_back(std::move(person));
        }
        Json invites = Json::array();
        // Only the owner sees open invitations, while the access requests below also go to "edit"
        // members. Others get empty arrays, not missing keys.
        if (owns) {
            for (const auto& invite : deck.invitations) {
                invites.push_back(Json{{"id", invite.id}, {"email", invite.email}, {"role", invite.role}, {"state", "invited"}});
            }
        }
        Json requests = Json::array();
        if (deck.manages_access(account)) {
            for (const auto& request : deck.requests) {
                if (request.state == "pending") requests.push_back(record(deck, request));
            }
        }
        return Json{{"state", "shared"},
                    {"role", self != nullptr ? Json(self->role) : Json(nullptr)},
                    {"owner", {{"id", owner.id}, {"name", owner.name}, {"photo", nullptr}}},
                    {"remote", deck.remote},
                    {"live", false},
                    {"people", std::move(people)},
                    {"invites", std::move(invites)},
                    {"requests", std::move(requests)},
                    {"leaving", nullptr},
                    {"sync", {{"state", "saved"}, {"message", nullptr}}}};
    }

    static Json deck_answer(const Deck& deck, std::string_view account) {
        // Each card gets the deck's own revision, as none is kept per card. Entries without a
        // string id are left out, and two cards with the same id share one entry.
        Json cards = Json::object();
        if (const auto list = deck.document.find("cards"); list != deck.document.end() && list->is_array()) {
            for (const auto& card : *list) {
                if (card.is_object() && card.contains("id") && card["id"].is_string()) {
                    cards[card["id"].get<std::string>()] = deck.revision;
                }
            }
        }
        return Json{{"id", deck.remote},
                    {"deck", deck.document},
                    {"revision", deck.revision},
                    {"card_revisions", std::move(cards)},
                    {"sharing", view(deck, account)}};
    }

    static Json record(const Deck& deck, const AccessRequest& request) {
        return Json{{"id", request.id},         {"remote", deck.remote},         {"name", request.name},
                    {"email", request.email},   {"state", request.state},        {"role", request.role},
                    {"created_at", request.created_at}, {"expires_at", request.expires_at},
                    {"decided_at", request.decided_at}, {"retry_at", request.retry_at}};
    }

    // The account's own access state: a member, its latest request, or none.
    static Json access_status(const Deck& deck, const DoubleAccount& account) {
        if (const Member* member = deck.member(account.id)) {
            return Json{{"remote", deck.remote}, {"state", "member"}, {"role", member->role}};
        }
        // Requests are appended, so walking backwards finds the newest first: after a decline and
        // a second request the account sees the second, pending one.
        for (auto request = deck.requests.rbegin(); request != deck.requests.rend(); ++request) {
            if (request->account == account.id) return record(deck, *request);
        }
        return Json{{"remote", deck.remote}, {"state", "none"}};
    }

    std::optional<ScriptedAnswer> answer(std::string_view method, std::string_view path, const Json& body,
                                         const RecordedRequest& request, const DoubleAccount& account);
    std::optional<ScriptedAnswer> deck_route(Deck& deck, std::string_view action, bool post, const Json& body,
                                             const DoubleAccount& account);
};

std::optional<ScriptedAnswer> SharingState::Decks::answer(std::string_view method, std::string_view path,
                                                          const Json& body, const RecordedRequest& request,
                                                          const DoubleAccount& account) {
    // Only the exact text "POST" counts as a write; any other method is treated as a read.
    const bool post = method == "POST";
    if (path.empty() && !post) {
        Json listed = Json::array();
        Json invites = Json::array();
        for (const auto& [remote, deck] : decks) {
            if (deck.member(account.id) != nullptr) listed.push_back(Json{{"id", remote}});
            for (const auto& invite : deck.invitations) {
                if (invite.email != lower_ascii(account.email)) continue;
                const Member& owner = deck.members.front();
                const auto cards = deck.document.find("cards");
                invites.push_back(Json{{"id", invite.id},
                                       {"deck_title", text_of(deck.document, "title")},
                                       {"from", {{"id", owner.id}, {"name", owner.name}}},
                                       {"role", invite.role},
                                       {"cards", cards != deck.document.end() && cards->is_array() ? cards->size() : 0}});
            }
        }
        return reply(200, Json{{"decks", std::move(listed)}, {"invites", std::move(invites)}});
    }
    if (path == "/create" && post) {
        if (!body.contains("deck") || !body["deck"].is_object()) return refusal(400, "INVALID", "A deck is required.");
        Deck deck;
        deck.remote = new_id(0xdec);
        deck.document = body["deck"];
        // The display name is optional; without it the owner appears under the account's name.
        const std::string shown = text_of(body, "display_name");
        deck.members.push_back(Member{account.id, shown.empty() ? account.name : shown, account.email, "owner"});
        // Copied before the move below, which leaves `deck` unfit to read. From there on the code
        // uses `placed`, the stored deck.
        const std::string remote = deck.remote;
        const Deck& placed = decks[remote] = std::move(deck);
        history.adopt(remote, placed.document, placed.members.front().name);
        return reply(200, deck_answer(placed, account.id));
    }
    if (path == "/invitation/access-request" || path == "/invitation/request-access") {
        // Whoever holds an invitation's link may ask for access to its deck.
        const std::string token = request.header("x-fwk-invitation").value_or("");
        // The email is not compared here, unlike in `invited_deck`, so an account other than the
        // invited one can ask. A missing header reads as "", which no invitation has as its id.
        for (auto& [remote, deck] : decks) {
            for (const auto& invitation : deck.invitations) {
                if (invitation.id == token) return deck_route(deck, "access-request", post, body, account);
            }
        }
        return refusal(404, "NOT_FOUND", "This invitation is not open.");
    }
    if (path == "/invitation/join" || path == "/invitation/decline") {
        if (!post) return std::nullopt;
        Invitation* invitation = nullptr;
        Deck* deck = invited_deck(request.header("x-fwk-invitation").value_or(""), account, &invitation);
        if (deck == nullptr) return refusal(404, "NOT_FOUND", "This invitation is not open.");
        // Copied now because the erase below invalidates `invitation`.
        const std::string role = invitation->role;
        // Compares addresses, so exactly the invitation found is removed. This happens for both
        // join and decline, so an invitation works once.
        std::erase_if(deck->invitations, [&](const Invitation& open) { return &open == invitation; });
        if (path == "/invitation/decline") return reply(200, Json::object());
        // Someone who is already a member keeps the present role and gets no second entry; the
        // invitation is used up all the same.
        if (deck->member(account.id) == nullptr) deck->members.push_back(Member{account.id, account.name, account.email, role});
        return reply(200, deck_answer(*deck, account.id));
    }
    constexpr std::string_view kDecks = "/decks/";
    if (!path.starts_with(kDecks)) return std::nullopt;
    const auto rest = path.substr(kDecks.size());
    const auto slash = rest.find('/');
    // For "/decks/abc/invite" the id is "abc" and the action "invite". Without a slash `substr`
    // takes all of `rest` and the action is empty, as it also is for "/decks/abc/".
    const auto found = decks.find(std::string(rest.substr(0, slash)));
    if (found == decks.end()) return refusal(404, "NOT_FOUND", "This shared deck does not exist.");
    return deck_route(found->second, slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1),
                      post, body, account);
}

std::optional<ScriptedAnswer> SharingState::Decks::deck_route(Deck& deck, std::string_view action, bool post,
                                                              const Json& body, const DoubleAccount& account) {
    const Member* self = deck.member(account.id);
    if (action.empty() && !post) {
        if (self == nullptr) return refusal(403, "ACCESS_DENIED", "You no longer have access to this deck.");
        return reply(200, deck_answer(deck, account.id));
    }
    if (action == "access-request") {
        // A read, or a post by a member, only reports the present state, so a member never adds a
        // request.
        if (!post || self != nullptr) return reply(200, access_status(deck, account));
        const std::string id = text_of(body, "request_id");
        const std::string name = text_of(body, "display_name");
        // "disclose_identity" must be the JSON value true; the string "true" or the number 1 is
        // refused.
        if (id.empty() || name.empty() || !body.contains("disclose_identity") || body["disclose_identity"] != true) {
            return refusal(400, "INVALID", "Invalid access request.");
        }
        const std::int64_t now = now_ms();
        deck.requests.push_back(AccessRequest{id, account.id, name, account.email, "pending", nullptr, now,
                                              now + 14 * kDayMs, nullptr, nullptr});
        return reply(200, record(deck, deck.requests.back()));
    }
    if (action == "access-requests" || action == "decide-access") {
        if (!deck.manages_access(account.id)) return refusal(403, "FORBIDDEN", "Only the deck's editors can answer requests.");
        if (!post) {
            Json pending = Json::array();
            for (const auto& request : deck.requests) {
                if (request.state == "pending") pending.push_back(record(deck, request));
            }
            return reply(200, Json{{"remote", deck.remote}, {"requests", std::move(pending)}});
        }
        const std::string id = text_of(body, "request_id");
        // Keeps an absent role apart from a null one: null declines, "edit" or "study" approves,
        // and an absent role becomes "missing", which the next test refuses with 400.
        const Json role = body.value("role", Json("missing"));
        if (!role.is_null() && !(role.is_string() && is_role(role.get<std::string>()))) {
            return refusal(400, "INVALID", "Invalid access decision.");
        }
        for (auto& request : deck.requests) {
            // A request that has been decided is skipped, so answering it a second time ends in
            // the 404 below.
            if (request.id != id || request.state != "pending") continue;
            const std::int64_t now = now_ms();
            request.decided_at = now;
            if (role.is_null()) {
                request.state = "declined";
                request.retry_at = now + kDayMs;
            } else {
                request.state = "approved";
                request.role = role;
                // The requester may have joined by an invitation in the meantime; that membership
                // and its role then stand.
                if (deck.member(request.account) == nullptr) {
                    deck.members.push_back(Member{request.account, request.name, request.email, role.get<std::string>()});
                }
            }
            return reply(200, Json{{"remote", deck.remote}, {"request_id", id}, {"state", request.state}, {"role", role}});
        }
        return refusal(404, "NOT_FOUND", "This access request is not pending.");
    }
    // Reads of unknown actions end here. Everything below is a post for the owner, so others get
    // 403 even for an action that does not exist, while the owner's unknown action returns an
    // empty optional.
    if (!post) return std::nullopt;
    if (self == nullptr || self->role != "owner") return refusal(403, "FORBIDDEN", "Only the owner can change who has access.");
    if (action == "invite") {
        const std::string role = text_of(body, "role");
        const auto emails = body.find("emails");
        if (!is_role(role) || emails == body.end() || !emails->is_array() || emails->empty()) {
            return refusal(400, "INVALID", "Invalid invitation.");
        }
        // Each address gets an invitation with an id of its own, so one listed twice gets two.
        for (const auto& email : *emails) {
            if (!email.is_string()) return refusal(400, "INVALID", "Invalid invitation.");
            deck.invitations.push_back(Invitation{new_id(0x1417e), lower_ascii(email.get<std::string>()), role});
        }
        return reply(200, view(deck, account.id));
    }
    if (action == "cancel-invite" || action == "resend-invite") {
        const std::string id = text_of(body, "invite");
        const auto open = std::find_if(deck.invitations.begin(), deck.invitations.end(),
                                       [&](const Invitation& invitation) { return invitation.id == id; });
        if (open == deck.invitations.end()) return refusal(404, "NOT_FOUND", "This invitation is not open.");
        // A resend changes nothing: it only checks that the invitation is open and returns the
        // same view as a cancel.
        if (action == "cancel-invite") deck.invitations.erase(open);
        return reply(200, view(deck, account.id));
    }
    return std::nullopt;
}

SharingState::SharingState(DeckHistoryState& history) : history_(history), decks_(std::make_unique<Decks>(history)) {}

// Defined here because `Decks` is a complete type only in this file, and the owning pointer needs
// that to delete it.
SharingState::~SharingState() = default;

std::optional<ScriptedAnswer> SharingState::answer(const RecordedRequest& request, const DoubleAccount* account) {
    std::string_view path(request.target);
    path = path.substr(0, path.find('?'));
    if (!path.starts_with(kRoot)) return std::nullopt;
    path.remove_prefix(kRoot.size());
    // The prefix test alone would also accept "/api/v1/sharingx"; what follows the root must be
    // empty or begin with a slash.
    if (!path.empty() && path.front() != '/') return std::nullopt;
    // Left to the caller before the account check, so this code never answers the change feed with
    // a 401.
    if (path == "/changes") return std::nullopt;
    if (account == nullptr) return refusal(401, "UNAUTHORIZED", "Sign in again.");
    // A body that is not a JSON object reads as an empty one: the routes that need members refuse
    // it, and a path no route knows stays unknown.
    Json body = Json::object();
    if (auto parsed = json::parse_value(request.body); parsed && parsed->is_object()) body = std::move(*parsed);
    return decks_->answer(request.method, path, body, request, *account);
}

// Also restarts the id counter, so the first id number after a clear is 1 again. `history_` itself
// is not touched here.
void SharingState::clear() {
    decks_ = std::make_unique<Decks>(history_);
}

}  // namespace fernwick::testing
