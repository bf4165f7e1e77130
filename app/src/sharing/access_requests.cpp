/*
 * Carries the page's actions on access to shared decks to the sharing service: looking up, making
 * or withdrawing a request, and listing or deciding the requests for a deck. The input is checked
 * first, then the path and body are built, and the library and replica are confirmed before
 * anything is sent. The answer is read within fixed limits, compared with what was sent, cut down
 * to known fields and confirmed in the same way again. It leaves with a context string that a
 * later change must bring back, which ties the change to the session, library and deck it was
 * shown for.
 */
#include "fernwick/sharing/access_requests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

constexpr std::array<std::string_view, 10> kRecordKeys = {"id",    "remote",     "name",       "email",      "state",
                                                          "role", "created_at", "expires_at", "decided_at", "retry_at"};
// The states "none", "member" and "approved" are missing on purpose: check_access_answer deals
// with them itself and does not need a request record for them.
constexpr std::array<std::string_view, 5> kStates = {"pending", "declined", "withdrawn", "expired", "access-ended"};

bool is_refused_email_character(char32_t c) {
    // Besides white space and angle brackets this refuses the control characters up to 0x1F, the
    // delete character 0x7F and the control range from 0x80 to 0x9F.
    return fernwick_core::text::is_white_space(c) || c == '<' || c == '>' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// A timestamp member that is null or a timestamp; the timestamp when there is one.
Checked<std::optional<std::uint64_t>> optional_timestamp(const json::Value& value) {
    // Null is a valid answer here, so it comes back as a success that holds no time. Callers test
    // the outer value for an error and the inner one for a time.
    if (value.is_null()) return std::optional<std::uint64_t>{};
    auto time = parse_response_timestamp(value);
    if (!time) return std::unexpected(std::move(time.error()));
    return std::optional<std::uint64_t>(*time);
}

}  // namespace

bool is_access_email(std::string_view text) {
    const auto characters = scalars(text);
    std::size_t units = 0;
    // The length is counted in UTF-16 units, where a character above 0xFFFF takes two. 127 such
    // characters already fill the limit of 254.
    for (const char32_t c : characters) units += c > 0xFFFF ? 2 : 1;
    if (units > 254) return false;
    for (const char32_t c : characters) {
        if (is_refused_email_character(c)) return false;
    }
    const auto at = text.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    const auto domain = text.substr(at + 1);
    if (domain.empty() || domain.find('@') != std::string_view::npos) return false;
    // The last dot must have text after it: "mail.example" passes with its dot at 4 of 12
    // characters, while "mail.example." ends in its dot and fails.
    const auto dot = domain.rfind('.');
    // A domain that starts with "." names no host, whichever "." comes last.
    return dot != std::string_view::npos && dot != 0 && dot + 1 != domain.size() && domain.front() != '.';
}

// Checks a copy that is made from the known fields, so nothing outside kRecordKeys reaches the
// page. Each field is checked by itself first, and then the state is held against the role and the
// times.
Checked<json::Value> parse_access_request(const json::Value& value) {
    auto request = copy_response_fields(value, kRecordKeys);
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
    // Equal times pass; only an expiry before the creation is refused.
    if (*expires < *created) return std::unexpected(answer_parse_error());
    auto decided = optional_timestamp(record["decided_at"]);
    if (!decided) return std::unexpected(std::move(decided.error()));
    auto retry = optional_timestamp(record["retry_at"]);
    if (!retry) return std::unexpected(std::move(retry.error()));

    const auto& state = record["state"];
    if (!state.is_string() || std::ranges::find(kStates, state.get_ref<const std::string&>()) == kStates.end()) {
        return std::unexpected(answer_parse_error());
    }
    // The state decides which fields may be filled. A pending request has no role, decision or
    // retry time. A declined or withdrawn one has no role but both times, with the retry not
    // before the decision: decided at 1000 with a retry at 900 fails, and a retry at 1000 passes.
    // An expired or ended one only has to be without a retry time.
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

namespace {

using Request = std::shared_ptr<SharingRequest>;

// The order of parse_access_action.
enum AccessKind : std::uint8_t { access_status, access_create, access_withdraw, access_queue, access_decide };

constexpr std::size_t kAccessFieldLimit = 32;
constexpr std::size_t kAccessRequestLimit = 50;

// The keys of the page's input that are sent as the body, by kind.
std::span<const std::string_view> body_keys(std::uint8_t kind) {
    // The arrays are static, so the returned view stays valid after the call. The same lists serve
    // twice: they pick what goes into the body, and they tell check_access_input which further
    // keys an action may carry. An empty list means a request without a body.
    static constexpr std::array<std::string_view, 3> kCreate = {"request_id", "display_name", "disclose_identity"};
    static constexpr std::array<std::string_view, 1> kWithdraw = {"request_id"};
    static constexpr std::array<std::string_view, 2> kDecide = {"request_id", "role"};
    if (kind == access_create) return kCreate;
    if (kind == access_withdraw) return kWithdraw;
    if (kind == access_decide) return kDecide;
    return {};
}

// This depends on the order of the enum: status, create and withdraw come from the person asking,
// the later kinds from the deck's side. A kind added in the wrong place would be checked as the
// other side's.
bool is_requester(std::uint8_t kind) { return kind <= access_withdraw; }
bool changes_access(std::uint8_t kind) {
    // These kinds must carry the remote and context pair, and they wake the change feed once the
    // service has answered.
    return kind == access_create || kind == access_withdraw || kind == access_decide;
}

// Used when well-formed input no longer fits the present account, library or deck. Malformed input
// gets access_request_error instead.
CommandError reopen_access_error() { return CommandError("cancelled", "Open this access request again."); }

// "invites" or "decks"; none for anything else.
std::optional<std::string> access_path_root(const json::Value& kind) {
    // The word becomes the first part of the request path, so nothing but these two fixed words
    // may pass.
    if (!kind.is_string()) return std::nullopt;
    const auto& text = kind.get_ref<const std::string&>();
    if (text != "invites" && text != "decks") return std::nullopt;
    return text;
}

using AccessRead = json::Result<json::Value>;

// Declared ahead because the two readers call each other: an object hands its "requests" member to
// the list reader, which reads each element as an object again.
AccessRead read_access_object(json::Reader& reader);

// The `requests` member: an array of access objects.
AccessRead read_access_requests(json::Reader& reader) {
    if (reader.peek() != '[') return std::unexpected(reader.invalid_type_here("a sequence"));
    if (auto entered = reader.enter_container(); !entered) return std::unexpected(std::move(entered.error()));
    json::Value requests = json::Value::array();
    bool first = true;
    for (;;) {
        auto more = reader.next_element(first);
        if (!more) {
            // A way out that skips end_array has to leave the container by hand, to balance
            // enter_container above.
            reader.leave_container();
            return std::unexpected(std::move(more.error()));
        }
        if (!*more) break;
        // The count is tested before the next element is read, so a list of exactly 50 passes and
        // the 51st element is never parsed.
        if (requests.size() == kAccessRequestLimit) {
            reader.leave_container();
            return std::unexpected(json::Error::data("too many access requests"));
        }
        auto element = read_access_object(reader);
        if (!element) {
            reader.leave_container();
            return element;
        }
        requests.push_back(std::move(*element));
    }
    if (auto closed = reader.end_array(); !closed) return std::unexpected(std::move(closed.error()));
    return requests;
}

AccessRead read_access_object(json::Reader& reader) {
    if (reader.peek() != '{') return std::unexpected(reader.invalid_type_here("a map"));
    if (auto entered = reader.enter_container(); !entered) return std::unexpected(std::move(entered.error()));
    json::Value object = json::Value::object();
    // Every early way out of the loop goes through here, so that the container entered above is
    // also left. Once end_object has been called, this is no longer used.
    const auto fail = [&reader](json::Error error) -> AccessRead {
        reader.leave_container();
        return std::unexpected(std::move(error));
    };
    bool first = true;
    for (;;) {
        auto key = reader.next_key(first);
        if (!key) return fail(std::move(key.error()));
        if (!*key) break;
        std::string name(**key);
        // The test comes before the value is read. A 33rd field ends the reading, and a repeated
        // name is an error, so a second value can never replace the first.
        if (object.size() == kAccessFieldLimit || object.contains(name)) {
            return fail(json::Error::data("too many or repeated access fields"));
        }
        if (auto colon = reader.expect_colon(); !colon) return fail(std::move(colon.error()));
        // Only this member gets the list reader with its count limit; the others are read as
        // ordinary JSON values.
        auto member = name == "requests" ? read_access_requests(reader) : json::read_value(reader);
        if (!member) return fail(std::move(member.error()));
        object[std::move(name)] = std::move(*member);
    }
    if (auto closed = reader.end_object(); !closed) return std::unexpected(std::move(closed.error()));
    return object;
}

// The action's input checked up to the request: where it goes, what it carries and what the
// answer is checked against.
struct AccessCall {
    // Held by the call so that the session, app handle and library root are still there when the
    // answer arrives.
    Request request;
    std::uint8_t kind = access_status;
    // Filled for the queue and decide kinds only; the requester's kinds work without a local copy
    // of the deck.
    std::optional<managed::Replica> replica;
    std::string key;                      // the context key
    std::optional<std::string> expected;  // the shared deck the answer must name, when known
    json::Value body;                     // null for GET
    SharingDone done;
};

// Must run after check_access_input. That step has confirmed the target's two strings for the
// requester's kinds and found the replica for the others, and both are used here without another
// test.
Checked<std::string> request_path(const AccessCall& call) {
    const auto& input = call.request->input;
    const auto target = member_or_null(input, "target");
    switch (call.kind) {
        case access_status:
            return fmt::format("/{}/{}/access-request", target["kind"].get<std::string>(),
                               target["id"].get<std::string>());
        case access_create: {
            const auto kind = target["kind"].get<std::string>();
            // An invite gives /invites/ID/request-access, a deck /decks/ID/access-request.
            return fmt::format("/{}/{}/{}", kind, target["id"].get<std::string>(),
                               kind == "invites" ? "request-access" : "access-request");
        }
        case access_withdraw: {
            const auto remote = member_or_null(input, "remote");
            if (!remote.is_string()) return std::unexpected(access_request_error());
            return fmt::format("/decks/{}/withdraw-access", remote.get<std::string>());
        }
        case access_queue:
            return fmt::format("/decks/{}/access-requests", call.replica->remote);
        default:
            // Only access_decide is left for this branch.
            return fmt::format("/decks/{}/decide-access", call.replica->remote);
    }
}

// The body copied from the input, each value checked.
Checked<json::Value> request_body(std::uint8_t kind, const json::Value& input) {
    const auto keys = body_keys(kind);
    // No keys means a null body, which send_access_request passes on as no body at all.
    if (keys.empty()) return json::Value();
    auto body = copy_response_fields(input, keys);
    if (!body || !is_canonical_uuid_value((*body)["request_id"])) return std::unexpected(access_request_error());
    // A null role is allowed because it stands for declining; check_access_answer then expects the
    // state "declined".
    if (kind == access_decide && !(*body)["role"].is_null() && !is_grantable_role((*body)["role"])) {
        return std::unexpected(access_request_error());
    }
    // The value must be the boolean true. False or the text "true" is refused, so a create request
    // never goes out without it.
    if (kind == access_create &&
        (!is_valid_display_name((*body)["display_name"]) || (*body)["disclose_identity"] != true)) {
        return std::unexpected(access_request_error());
    }
    return body;
}

// Steps up to the request: the deck argument, the replica, the input's keys, the context key and
// the context pair.
Checked<std::shared_ptr<AccessCall>> check_access_input(Request request, std::uint8_t kind, SharingDone done) {
    const bool requester = is_requester(kind);
    // The requester's kinds must come without a deck and the others with one. A status call with a
    // deck compares true with true and is refused, and so is a queue call without one, as false
    // with false.
    if (request->deck.has_value() == requester) return std::unexpected(access_request_error());
    auto call = std::make_shared<AccessCall>();
    call->kind = kind;
    if (!requester) {
        auto found = shared_replica(request->app, *request->deck);
        if (!found) return std::unexpected(std::move(found.error()));
        if (!*found) return std::unexpected(not_shared_error());
        call->replica = std::move(**found);
    }
    const auto& input = request->input;
    if (!input.is_object()) return std::unexpected(access_request_error());
    const auto& session = *request->session;
    // Input made for another account is out of date and not malformed, so the page is asked to
    // open the request again.
    if (!is_text_equal(input, "account", session.account_id)) return std::unexpected(reopen_access_error());
    const auto own = body_keys(kind);
    for (const auto& [key, value] : input.items()) {
        // Any key outside this list is refused. "target" counts only for the requester's kinds,
        // since the others take the deck from the replica.
        const bool allowed = key == "account" || key == "remote" || key == "context" ||
                             (requester && key == "target") || std::ranges::find(own, key) != own.end();
        if (!allowed) return std::unexpected(access_request_error());
    }

    if (requester) {
        const auto target = member_or_null(input, "target");
        const auto root = access_path_root(member_or_null(target, "kind"));
        const auto id = member_or_null(target, "id");
        // A size of two, with both members tested, leaves no room for a third key.
        if (target.size() != 2 || !root || !is_canonical_uuid_value(id)) return std::unexpected(access_request_error());
        const auto& id_text = id.get_ref<const std::string&>();
        auto key = write_access_target_key(session.generation, session.account_id, *request->library_root, *root,
                                           id_text);
        if (!key) return std::unexpected(std::move(key.error()));
        call->key = std::move(*key);
        // An invite's id does not name its deck, so for invites the expected deck stays open until
        // the pair below or the answer names it.
        if (*root == "decks") call->expected = id_text;
    } else {
        const auto& replica = *call->replica;
        // The replica may have been shared by another account or from another library folder than
        // the one this request was made in.
        if (replica.account != session.account_id || !managed::same_path(replica.root, *request->library_root)) {
            return std::unexpected(reopen_access_error());
        }
        auto key = operation_key_text(session.generation, replica);
        if (!key) return std::unexpected(std::move(key.error()));
        call->key = std::move(*key);
        call->expected = replica.remote;
    }

    const bool paired = input.contains("remote") || input.contains("context");
    // Status and queue calls may leave the pair out, as a first call has no context yet. One half
    // alone is refused: a missing remote fails the UUID test, and a missing context does not
    // match.
    if (changes_access(kind) || paired) {
        const auto remote = member_or_null(input, "remote");
        if (!is_canonical_uuid_value(remote)) return std::unexpected(access_request_error());
        const auto& remote_text = remote.get_ref<const std::string&>();
        // The context is built again from the present session, library and deck and compared as a
        // whole, so one from an earlier session or another folder does not match.
        if (!is_text_equal(input, "context", format_access_context(call->key, remote_text)) ||
            (call->expected && *call->expected != remote_text)) {
            return std::unexpected(reopen_access_error());
        }
        call->expected = remote_text;
    }
    call->request = std::move(request);
    call->done = std::move(done);
    return call;
}

// The answer checked against the action and what was sent, reduced to what the page gets.
Checked<json::Value> check_access_answer(const AccessCall& call, const json::Value& answer) {
    auto remote = parse_response_uuid(member_or_null(answer, "remote"));
    if (!remote) return std::unexpected(std::move(remote.error()));
    // When the deck is known beforehand, an answer that names another one is refused, whatever
    // else it says.
    if (call.expected && *call.expected != *remote) return std::unexpected(answer_parse_error());
    const auto state = member_or_null(answer, "state");
    const auto refused = [] { return Checked<json::Value>(std::unexpected(answer_parse_error())); };
    switch (call.kind) {
        case access_status:
        case access_create: {
            static constexpr std::array<std::string_view, 2> kNone = {"remote", "state"};
            static constexpr std::array<std::string_view, 3> kMember = {"remote", "state", "role"};
            if (state == "none") return copy_response_fields(answer, kNone);
            const auto role = member_or_null(answer, "role");
            // A member with any other role falls through to parse_access_request, which refuses it
            // because "member" is not one of its states.
            if (state == "member" && (role == "owner" || is_grantable_role(role))) {
                return copy_response_fields(answer, kMember);
            }
            return parse_access_request(answer);
        }
        case access_withdraw: {
            static constexpr std::array<std::string_view, 3> kWithdrawn = {"remote", "request_id", "state"};
            // The service must repeat the request's id, so an answer about another request is not
            // taken for this one.
            if (member_or_null(answer, "request_id") != call.body["request_id"] || state != "withdrawn") {
                return refused();
            }
            return copy_response_fields(answer, kWithdrawn);
        }
        case access_decide: {
            static constexpr std::array<std::string_view, 4> kDecided = {"remote", "request_id", "state", "role"};
            const auto& role = call.body["role"];
            // The answer must match what was sent: a null role needs "declined", a given role
            // needs "approved" with that same role. The contains test keeps a missing role from
            // passing as null.
            if (member_or_null(answer, "request_id") != call.body["request_id"] ||
                state != (role.is_null() ? "declined" : "approved") || !answer.contains("role") ||
                answer["role"] != role) {
                return refused();
            }
            return copy_response_fields(answer, kDecided);
        }
        default:
            break;
    }
    // Only the queue kind gets this far.
    const auto requests = member_or_null(answer, "requests");
    if (!requests.is_array() || requests.size() > kAccessRequestLimit) return refused();
    json::Value records = json::Value::array();
    std::set<std::string> seen;
    for (const auto& element : requests) {
        auto record = parse_access_request(element);
        if (!record) return record;
        // Each record must name the same deck as the answer, be pending and have an id not seen
        // before; insert reports false for a repeated one. A single bad record refuses the whole
        // list.
        if ((*record)["remote"] != *remote || (*record)["state"] != "pending" ||
            !seen.insert((*record)["id"].get<std::string>()).second) {
            return refused();
        }
        records.push_back(std::move(*record));
    }
    return json::Value{{"remote", *remote}, {"requests", std::move(records)}};
}

void send_access_request(std::shared_ptr<AccessCall> call, std::string path) {
    // Shared by the two callbacks, which may run after this function has returned: the reader
    // stores the parsed answer here and the completion takes it up.
    auto read = std::make_shared<std::optional<json::Value>>();
    account::SharingReader reader = [read](std::string_view text) {
        auto value = read_access_answer(text);
        if (!value) return false;
        *read = std::move(*value);
        return true;
    };
    account::SharingBody body;
    // The body is copied and not moved, because check_access_answer still compares the answer with
    // it.
    if (!call->body.is_null()) body = call->body;
    call_sharing_text(
        *call->request->session, path, std::move(body), std::move(reader),
        [call, read](std::expected<std::string, CommandError> text) {
            if (!text) return call->done(std::unexpected(std::move(text.error())));
            // The stored answer is filled only when the reader accepts the text, so it may be used
            // only after the error test above.
            auto result = check_access_answer(*call, **read);
            if (!result) return call->done(std::unexpected(std::move(result.error())));
            (*result)["context"] = format_access_context(call->key, (*result)["remote"].get<std::string>());
            auto& request = *call->request;
            // The change is made on the service whatever the check below finds.
            if (changes_access(call->kind)) request.service->feed_wake.signal();
            // The library or replica can change during the wait for the service. The page then
            // gets an error in place of the result.
            call->done(recheck_access_context(request.app, *request.session, *request.library_root, call->replica,
                                              std::move(*result)));
        });
}

}  // namespace

std::expected<json::Value, std::string> read_access_answer(std::string_view text) {
    json::Reader reader(text);
    auto value = read_access_object(reader);
    if (!value) return std::unexpected(value.error().to_string());
    // Text left over after the object makes the whole answer invalid.
    if (auto end = reader.finish(); !end) return std::unexpected(end.error().to_string());
    return std::move(*value);
}

Checked<std::string> write_access_target_key(std::uint64_t generation, std::string_view account,
                                             const std::filesystem::path& library_root, std::string_view kind,
                                             std::string_view id) {
    const auto root = library_root.string();
    // A Linux path can hold any bytes, but the key is JSON text and needs valid UTF-8.
    if (!fernwick_core::text::is_valid_utf8(root)) {
        return std::unexpected(CommandError("io", "path contains invalid UTF-8 characters"));
    }
    // Generation 7 starts the key as ["access",7 and the four strings follow in a fixed order.
    // They are escaped, so a comma or quote in a folder name cannot make two different targets
    // give the same key.
    std::string key = fmt::format("[\"access\",{}", generation);
    for (const auto part : {account, std::string_view(root), kind, id}) {
        key += ',';
        json::append_escaped_string(key, part);
    }
    key += ']';
    return key;
}

std::string format_access_context(std::string_view key, std::string_view remote) {
    return fmt::format("{}:{}", key, remote);
}

// Hands the value back unchanged if the session, the library and, where there is one, the replica
// are still the ones the call began with. It runs once before sending and once on the answer.
Checked<json::Value> recheck_access_context(AppHandle& app, const account::SessionHandle& session,
                                            const std::filesystem::path& library_root,
                                            const std::optional<managed::Replica>& replica, json::Value value) {
    return run_guarded_step(app, session, [&](AppContext& context) -> Checked<json::Value> {
        if (auto same = require_same_library(library_root, context.library.root); !same) {
            return std::unexpected(std::move(same.error()));
        }
        // The requester's kinds have no replica, so for them only the library is compared.
        if (replica) {
            if (auto current = require_current_replica(context, *replica); !current) {
                return std::unexpected(std::move(current.error()));
            }
        }
        return std::move(value);
    });
}

void handle_access_requests(Request request, std::uint8_t kind, SharingDone done) {
    // The callback is copied here and not moved: a failed check returns no call, and its error
    // still has to be delivered on the next line.
    auto checked = check_access_input(std::move(request), kind, done);
    if (!checked) return done(std::unexpected(std::move(checked.error())));
    auto call = std::move(*checked);
    auto path = request_path(*call);
    if (!path) return call->done(std::unexpected(std::move(path.error())));
    auto body = request_body(kind, call->request->input);
    if (!body) return call->done(std::unexpected(std::move(body.error())));
    call->body = std::move(*body);
    auto& owner = *call->request;
    // Nothing has been sent up to this point, so a failure here leaves the service untouched. The
    // value is null because only the outcome of the check counts.
    if (auto before = recheck_access_context(owner.app, *owner.session, *owner.library_root, call->replica,
                                             json::Value());
        !before) {
        return call->done(std::unexpected(std::move(before.error())));
    }
    send_access_request(std::move(call), std::move(*path));
}

}  // namespace fernwick::sharing
