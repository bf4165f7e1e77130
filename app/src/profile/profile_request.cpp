/*
 * Turns one profile request into an HTTP exchange and hands the caller's sink a profile state, a
 * list of people, a photo or an error. profile_request checks the session and the gates, then
 * builds a Call: a write takes the single write permit, a read takes an admission and then waits
 * for a slot. Call::send posts the request, ProfileReceiver collects the response within a byte
 * limit, and the result returns on the runtime through Call::conclude and Call::finish. The
 * account is checked before sending and again after the exchange, so an answer for a changed
 * session is dropped. A write whose result cannot be told ends in an "unknown" error, not in a
 * plain failure.
 */
#include "fernwick/profile/profile_request.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "fernwick/account/account.hpp"
#include "fernwick/account/sharing_http.hpp"
#include "fernwick/service/http_client.hpp"

namespace fernwick::profile {

namespace json = fernwick_core::json;
using account::SessionHandle;
using service::HttpEnd;
using service::HttpHead;

namespace {

constexpr std::string_view kProfileRoot = "/api/v1/profile";

constexpr std::string_view kChangedAccount = "The signed-in account changed.";
constexpr std::string_view kBusy = "Photos are loading. Try again in a moment.";
constexpr std::string_view kInvalid = "This photo request is not valid.";
constexpr std::string_view kUnreachable = "The photo request could not reach the server.";
constexpr std::string_view kInterrupted = "The photo response was interrupted.";
constexpr std::string_view kTooLarge = "The photo response is too large.";
constexpr std::string_view kNotImage = "The photo response is not an image.";
constexpr std::string_view kNotValid = "The photo response is not valid.";
constexpr std::string_view kPeopleNotValid = "The people response is not valid.";
constexpr std::string_view kNotCompleted = "The photo request could not be completed.";
constexpr std::string_view kUnknownChange =
    "It is not known whether your photo change was saved. Retry the same change to check.";

// 2^53 - 1, or 9007199254740991. Up to here a double holds each whole number exactly, so JSON
// readers that store numbers as doubles keep a revision intact.
constexpr std::uint64_t kLargestRevision = (std::uint64_t{1} << 53) - 1;
// One lower than the largest revision, so that the number after an expected revision is still
// within range.
constexpr std::uint64_t kLargestExpectedRevision = kLargestRevision - 1;
// Counts encoded characters, not image bytes: 5242880 bytes make 1747627 groups of three, the last
// one padded, and four characters per group give 6990508.
constexpr std::size_t kLongestImage = 6'990'508;  // 5 MiB in Base64
constexpr std::uint32_t kLargestCropValue = 16'000'000;
constexpr std::uint32_t kSmallestCrop = 64;
constexpr std::size_t kMostPeople = 100;
constexpr std::size_t kLongestId = 128;
constexpr std::size_t kLongestMessage = 1024;
constexpr std::size_t kLongestCode = 128;
constexpr std::size_t kLongestContract = 256;

constexpr std::uint64_t kStateLimit = 16'384;
constexpr std::uint64_t kPeopleLimit = 32'768;
constexpr std::uint64_t kPhotoLimit = 131'072;

CommandError error(std::string_view code, std::string_view message) { return CommandError(code, std::string(message)); }

// An account id as the service names it: 1 to 128 ASCII letters, digits, "_" or "-".
bool is_account_id(std::string_view id) {
    // The empty check is needed because all_of is true for an empty range.
    if (id.empty() || id.size() > kLongestId) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// A service error code: at most 128 bytes of "A"-"Z" and "_".
bool is_service_code(std::string_view code) {
    return code.size() <= kLongestCode &&
           std::all_of(code.begin(), code.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Call::send asks this before it builds the HTTP request, so a request out of range never reaches
// the network. An expected revision may be 0, but a photo can only be read from revision 1 on, in
// line with state_of, which refuses a photo numbered 0.
bool is_valid(const Request& request) {
    return std::visit(
        [](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, Request::Get>) {
                return true;
            } else if constexpr (std::is_same_v<K, Request::People>) {
                return !kind.users.empty() && kind.users.size() <= kMostPeople &&
                       std::all_of(kind.users.begin(), kind.users.end(), is_account_id);
            } else if constexpr (std::is_same_v<K, Request::Save>) {
                return kind.expected_revision <= kLargestExpectedRevision && !kind.image.empty() &&
                       kind.image.size() <= kLongestImage && kind.crop.size >= kSmallestCrop &&
                       kind.crop.size <= kLargestCropValue && kind.crop.x <= kLargestCropValue &&
                       kind.crop.y <= kLargestCropValue;
            } else if constexpr (std::is_same_v<K, Request::Remove>) {
                return kind.expected_revision <= kLargestExpectedRevision;
            } else {
                // The remaining kind is Read. Its user and revision become part of the URL path,
                // so both are checked here first.
                return is_account_id(kind.user) && kind.revision >= 1 && kind.revision <= kLargestRevision;
            }
        },
        request.kind);
}

// The HTTP request of a kind, without its headers.
service::HttpRequest http_request_of(const Request& request, const service::HttpClient& client, const Timings& timings) {
    // Get matches none of the branches below and so keeps the default method, the bare profile
    // root and no body.
    service::HttpRequest http;
    http.timeout = timings.profile_exchange;
    std::string path;
    std::optional<json::Value> body;
    if (const auto* people = std::get_if<Request::People>(&request.kind)) {
        http.method = "POST";
        path = "/people";
        body = json::Value{{"users", people->users}};
    } else if (const auto* save = std::get_if<Request::Save>(&request.kind)) {
        http.method = "POST";
        path = "/photo";
        // An upload carries up to several megabytes, so its own time-out replaces the one set
        // above for the other kinds.
        http.timeout = timings.photo_upload;
        body = json::Value::object();
        (*body)["expected_revision"] = save->expected_revision;
        (*body)["crop"] = {{"x", save->crop.x}, {"y", save->crop.y}, {"size", save->crop.size}};
        (*body)["image"] = save->image;
    } else if (const auto* remove = std::get_if<Request::Remove>(&request.kind)) {
        http.method = "DELETE";
        path = "/photo";
        body = json::Value{{"expected_revision", remove->expected_revision}};
    } else if (const auto* read = std::get_if<Request::Read>(&request.kind)) {
        // The user needs no escaping here: is_valid has let through only letters, digits, "_" and
        // "-".
        path = "/photo/" + read->user + "/" + std::to_string(read->revision);
    }
    http.url = client.address(std::string(kProfileRoot) + path);
    // Whether a body is set also decides if Call::send adds the content-type header.
    if (body) http.body = json::to_text(*body);
    return http;
}

// The largest body read for a response of that status.
std::uint64_t body_limit(const Request& request, bool success) {
    // People has one limit for success and failure alike. A failed photo read falls through to the
    // state limit, since its body is expected to be an error object and not an image.
    if (std::holds_alternative<Request::People>(request.kind)) return kPeopleLimit;
    if (success && std::holds_alternative<Request::Read>(request.kind)) return kPhotoLimit;
    return kStateLimit;
}

// Picks the error code shown to the caller. A 403 counts as "permission-denied" only when the
// service sent a usable message with it; a bare one is reported as "server", as is each status not
// listed.
std::string_view status_code_name(std::uint16_t status, bool has_message) {
    switch (status) {
        case 400:
        case 413:
        case 415:
        case 422: return "invalid";
        case 401: return "unauthorized";
        case 403: return has_message ? "permission-denied" : "server";
        case 404: return "not-found";
        case 409: return "conflict";
        case 429: return "rate-limited";
        default: return "server";
    }
}

// The error of a status outside 200-299, from the service's error object and the head.
CommandError status_error(bool write, std::uint16_t status, std::string_view body,
                          std::optional<std::uint32_t> retry_after, const std::optional<std::string>& request_id) {
    // Each member is taken on its own, so a bad one does not spoil the rest: an error object with
    // code "PHOTO_BUSY" and a number as its message yields the code and no message. A body that is
    // not a JSON object leaves all three empty, and the status alone decides.
    std::optional<std::string> message;
    std::optional<std::string> code;
    std::optional<json::Value> details;
    if (const auto value = json::parse_value(body); value && value->is_object()) {
        const auto found = value->find("error");
        if (found != value->end() && found->is_object()) {
            // The pointer leads into the parsed value, which ends with the if block, so the text
            // is copied out before then.
            const auto text_member = [&](const char* key) -> const std::string* {
                const auto member = found->find(key);
                return member != found->end() && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
            };
            if (const auto* text = text_member("message"); text && text->size() <= kLongestMessage) message = *text;
            if (const auto* text = text_member("code"); text && is_service_code(*text)) code = *text;
            if (const auto member = found->find("details"); member != found->end() && member->is_object()) {
                details = *member;
            }
        }
    }
    const std::optional<std::string_view> given_id =
        request_id ? std::optional<std::string_view>(*request_id) : std::nullopt;
    // A failed write counts as refused only if the service names a code and the status is 4xx or
    // the code is one of the four below. A 503 with PHOTO_BUSY is thus a "server" error with its
    // details, while a 502 from which no code can be read, or even a 409 without one, leaves open
    // whether the change was saved.
    if (write) {
        const bool named_refusal = code && ((status >= 400 && status <= 499) || *code == "PHOTO_BUSY" ||
                                            *code == "PHOTO_TIMEOUT" || *code == "PROFILE_UNAVAILABLE" ||
                                            *code == "PHOTO_DECODER_FAILED");
        if (!named_refusal) return account::attach_request_id(photo_change_unknown_error(), given_id);
    }
    CommandError made(status_code_name(status, message.has_value()), message.value_or(std::string(kNotCompleted)));
    json::Value data = json::Value::object();
    data["status"] = status;
    if (retry_after) data["retry_after_seconds"] = *retry_after;
    if (code) data["server_code"] = *code;
    if (details) data["details"] = std::move(*details);
    made.data = std::move(data);
    return account::attach_request_id(std::move(made), given_id);
}

// The profile state of a 2xx answer, when it reads and passes its checks.
std::optional<Descriptor> state_of(std::string_view body) {
    auto state = Descriptor::deserialize(body);
    if (!state) return std::nullopt;
    // A photo carries the number of the revision it belongs to: revision 7 passes with photo 7 or
    // with none, but not with photo 6. Revision 0 passes only without a photo.
    if (state->revision > kLargestRevision) return std::nullopt;
    if (state->photo && (*state->photo == 0 || *state->photo != state->revision)) return std::nullopt;
    if (state->contract.size() > kLongestContract) return std::nullopt;
    if (state->intent_digest && !is_hex_digest(*state->intent_digest)) return std::nullopt;
    return std::move(*state);
}

bool is_webp_file(std::string_view body) {
    // A RIFF file has its tag in bytes 0 to 3, a length in 4 to 7 and the form type in 8 to 11.
    // The size test comes first because substr throws when its start lies past the end.
    return body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP";
}

using Outcomes = std::expected<Outcome, CommandError>;

// One invocation, from admission to its answer. It holds its permits until the answer is final.
struct Call : std::enable_shared_from_this<Call> {
    Call(SessionHandle session, Request request, std::shared_ptr<ProfileGates> gates, AnswerSink sink)
        : session(std::move(session)), request(std::move(request)), gates(std::move(gates)), sink(std::move(sink)) {}

    SessionHandle session;
    Request request;
    std::shared_ptr<ProfileGates> gates;
    AnswerSink sink;
    // A write holds only this permit. A read holds admission from the start and slot once its turn
    // has come.
    std::optional<Semaphore::Permit> write_permit;
    std::optional<Semaphore::Permit> admission;
    std::optional<Semaphore::Permit> slot;
    std::mutex http_mutex;  // the handle is set after sending and taken when the request ended
    // Guarded by http_mutex. The receiver holds the call while the call holds this handle, so
    // conclude has to let go of it when the request ends.
    service::HttpRequestHandle http;

    bool write() const { return request.is_write(); }

    // Gives the permits back, then answers.
    void finish(Outcomes outcome) {
        // The permits go back before the sink runs, so a caller that sends its next request from
        // within the answer does not find its own finished one in the way. Resetting a permit that
        // was never taken does nothing, so early failures can end here too.
        write_permit.reset();
        slot.reset();
        admission.reset();
        if (!outcome) return sink(std::unexpected(std::move(outcome.error())));
        sink(Json{outcome->to_json_text()});
    }

    // Steps after a network outcome: the account is checked once more, and a changed session
    // drops whatever came back.
    void conclude(Outcomes outcome) {
        {
            // The account error replaces any outcome, a failure included. The lock ends with this
            // block, before finish calls the sink.
            auto data = session.service->lock();
            if (auto same = account::require_same_account(session, *data); !same) {
                outcome = std::unexpected(std::move(same.error()));
            }
        }
        {
            // The request has ended; its handle no longer needs to keep the receiver.
            std::lock_guard lock(http_mutex);
            auto ended = std::move(http);
        }
        finish(std::move(outcome));
    }

    void send();
};

// Gathers one response within its limit and hands the outcome to the call on the runtime.
class ProfileReceiver final : public service::HttpReceiver, public std::enable_shared_from_this<ProfileReceiver> {
public:
    explicit ProfileReceiver(std::shared_ptr<Call> call) : call_(std::move(call)) {}

    // Returning false ends the transfer. The reason is kept in stop_, because the HttpEnd that
    // follows does not tell why it was stopped.
    bool on_head(const HttpHead& head) override {
        status_ = head.status;
        const bool success = status_ >= 200 && status_ <= 299;
        if (const auto id = head.header("x-request-id"); id && account::is_visible_ascii_or_tab(*id)) {
            request_id_ = std::string(*id);
        }
        if (const auto value = head.header("retry-after"); value && account::is_visible_ascii_or_tab(*value)) {
            // Retry-After may hold a date instead of a number of seconds, so the wall clock is
            // needed to turn it into a delay.
            retry_after_ = account::parse_retry_after(*value, call_->session.service->runtime().clock().wall_now());
        }
        limit_ = body_limit(call_->request, success);
        // The type must match exactly: a missing header or added parameters are refused. Only a
        // success is tested, since an error answer to a photo read is not an image.
        if (success && std::holds_alternative<Request::Read>(call_->request.kind) &&
            head.header("content-type") != std::optional<std::string_view>("image/webp")) {
            stop_ = Stop::not_image;
            return false;
        }
        // The declared length is only a hint for the reservation and is capped, so a header that
        // claims a gigabyte reserves no more than the limit. The bytes that really arrive are
        // counted in on_body.
        if (const auto length = head.content_length()) body_.reserve(static_cast<std::size_t>(std::min(*length, limit_)));
        return true;
    }

    bool on_body(std::string_view piece) override {
        // A body of exactly the limit passes; one byte more ends the transfer, and the piece that
        // crosses the limit is not stored.
        if (body_.size() + piece.size() > limit_) {
            stop_ = Stop::too_large;
            return false;
        }
        body_.append(piece);
        return true;
    }

    void on_end(HttpEnd end) override {
        // The captured self keeps the receiver alive until the task has run. Runtime::spawn drops
        // the task once the runtime's teardown has begun, and then no answer is sent from here.
        call_->session.service->runtime().spawn([self = shared_from_this(), end] {
            // Moving the call out breaks the ring between receiver and call, and the local pointer
            // keeps the call alive through conclude. outcome gets the call as an argument because
            // call_ is empty from here on.
            auto call = std::move(self->call_);
            call->conclude(self->outcome(*call, end));
        });
    }

private:
    enum class Stop { none, not_image, too_large };

    Outcomes outcome(const Call& call, HttpEnd end) const {
        const bool write = call.write();
        // The receiver's own stop is looked at before the transport's end and the status. Only a
        // photo read can stop as not_image, so this case needs no branch for writes.
        if (stop_ == Stop::not_image) return std::unexpected(error("invalid-response", kNotImage));
        if (stop_ == Stop::too_large) {
            // The size of the answer says nothing about whether the change was saved, so a write
            // is reported as unknown.
            return std::unexpected(write ? photo_change_unknown_error() : error("invalid-response", kTooLarge));
        }
        switch (end) {
            // Without a connection nothing was sent, so even a write is known not to have
            // happened. In the cases after this one the request may have reached the server, and a
            // write becomes unknown.
            case HttpEnd::not_connected: return std::unexpected(error("offline", kUnreachable));
            case HttpEnd::no_head:
                return std::unexpected(write ? photo_change_unknown_error() : error("offline", kUnreachable));
            case HttpEnd::complete: break;
            default: return std::unexpected(write ? photo_change_unknown_error() : error("offline", kInterrupted));
        }
        if (status_ < 200 || status_ > 299) return std::unexpected(status_error(write, status_, body_, retry_after_, request_id_));
        if (std::holds_alternative<Request::Read>(call.request.kind)) {
            if (!is_webp_file(body_)) return std::unexpected(error("invalid-response", kNotImage));
            return Outcome{Outcome::Photo{body_}};
        }
        if (const auto* people = std::get_if<Request::People>(&call.request.kind)) {
            auto persons = parse_people_answer(body_, people->users);
            if (!persons) return std::unexpected(std::move(persons.error()));
            return Outcome{std::move(*persons)};
        }
        // Get, Save and Remove are all answered with the profile state. A write with a 2xx status
        // but an unreadable state is still unknown, as the new revision cannot be confirmed.
        auto state = state_of(body_);
        if (!state) return std::unexpected(write ? photo_change_unknown_error() : error("invalid-response", kNotValid));
        return Outcome{std::move(*state)};
    }

    std::shared_ptr<Call> call_;
    std::uint16_t status_ = 0;
    std::uint64_t limit_ = kStateLimit;
    std::optional<std::string> request_id_;
    std::optional<std::uint32_t> retry_after_;
    std::string body_;
    Stop stop_ = Stop::none;
};

void Call::send() {
    std::string token;
    {
        // The account check and the copy of the token happen under one lock, so the token belongs
        // to the account that was checked. A read may have waited for its slot, so the check made
        // in profile_request can be out of date by now.
        auto data = session.service->lock();
        auto same = account::require_same_account(session, *data);
        if (!same) return finish(std::unexpected(std::move(same.error())));
        token = (*same)->token;
    }
    if (!is_valid(request)) return finish(std::unexpected(error("invalid", kInvalid)));

    auto& client = session.service->client();
    auto http = http_request_of(request, client, gates->timings);
    http.headers.push_back({"authorization", "Bearer " + token, true});
    http.headers.push_back({"x-fwk-account", session.account_id, false});
    if (http.body) http.headers.push_back({"content-type", "application/json", false});
    // shared_from_this requires that the call is already owned by a shared_ptr, as it is in
    // profile_request.
    auto receiver = std::make_shared<ProfileReceiver>(shared_from_this());
    // The response can end on another thread before send has returned. Holding the mutex across
    // both the sending and the assignment makes conclude wait until the handle is stored;
    // otherwise it would clear an empty handle and the real one would stay behind.
    std::lock_guard lock(http_mutex);
    this->http = client.send(std::move(http), receiver);
}

void profile_request(CommandContext& context, AnswerSink sink, std::string account_id, Request request) {
    // Each check that fails answers through the sink and returns, before any permit is taken. A
    // missing Online state is reported as a server error, an unavailable one with its own kind.
    const auto online = context.app.states().get<Online>();
    if (!online || online->unavailable()) {
        return sink(std::unexpected(account_command_error(online ? online->kind : AccountErrorKind::server)));
    }
    auto session = account::current_session(online->service);
    if (!session) return sink(std::unexpected(std::move(session.error())));
    // The caller names the account it made the request for; if another one is signed in by now,
    // the request is cancelled and not run for the wrong account.
    if (session->account_id != account_id) return sink(std::unexpected(error("cancelled", kChangedAccount)));
    auto gates = context.app.states().get<ProfileGates>();
    if (!gates) return sink(std::unexpected(CommandError::internal()));

    auto call = std::make_shared<Call>(std::move(*session), std::move(request), gates, std::move(sink));
    // Writes do not queue: if no write permit is free, the answer is "busy" at once.
    if (call->write()) {
        auto permit = gates->write.try_acquire();
        if (!permit) return call->finish(std::unexpected(error("busy", kBusy)));
        call->write_permit.emplace(std::move(*permit));
        return call->send();
    }
    // Reads pass two gates. Admission bounds how many may wait or run together and refuses at
    // once; the slot bounds how many run, and is waited for up to profile_read_slot.
    auto admission = gates->read_admission.try_acquire();
    if (!admission) return call->finish(std::unexpected(error("busy", kBusy)));
    call->admission.emplace(std::move(*admission));
    auto& runtime = context.app.runtime();
    gates->read_slots
        .acquire(runtime, gates->timings.profile_read_slot,
                 [call](Semaphore::Acquired slot) {
                     // No slot came in time. The captured call has held its admission during the
                     // wait, and finish gives it back.
                     if (!slot) return call->finish(std::unexpected(error("busy", kBusy)));
                     call->slot.emplace(std::move(*slot));
                     call->send();
                 })
        .detach();
}

}  // namespace

void register_profile_gates(AppHandle& app, const Timings& timings) {
    // Has to run before the first request, since profile_request answers with an internal error
    // when it finds no gates. All calls share this one object, and with it the permits and
    // time-outs.
    app.states().manage(std::make_shared<ProfileGates>(timings));
}

// The answer for a write that may or may not have been saved. The resend_safe member lets a caller
// offer the same change again without having to read the message.
CommandError photo_change_unknown_error() {
    CommandError made("unknown", std::string(kUnknownChange));
    made.data = json::Value{{"resend_safe", true}};
    return made;
}

std::expected<std::vector<Person>, CommandError> parse_people_answer(std::string_view body,
                                                                      const std::vector<std::string>& requested) {
    const auto refused = [] { return std::unexpected(error("invalid-response", kPeopleNotValid)); };
    auto answer = Answer::deserialize(body);
    if (!answer) return refused();
    // A set, so an id asked for twice counts once. The answer must name each asked id exactly
    // once, in any order: for a and b, the answer b, a passes, while a alone, a, a or a, c is
    // refused.
    const std::set<std::string_view> asked(requested.begin(), requested.end());
    std::set<std::string_view> named;
    for (const auto& person : answer->people) {
        if (!asked.contains(person.user) || !named.insert(person.user).second) return refused();
        if (person.revision && *person.revision > kLargestRevision) return refused();
        // As in state_of, a photo must equal its revision and not be 0; here the revision may be
        // absent, and then a photo is refused.
        if (person.photo && (!person.revision || *person.photo == 0 || *person.photo != *person.revision)) {
            return refused();
        }
    }
    // Each named id was asked for and none came twice, so equal sizes prove that nobody is
    // missing.
    if (named.size() != asked.size()) return refused();
    return std::move(answer->people);
}

void register_profile_commands(CommandTable& table) {
    table.task_async<std::string, Request>("profile_request", {"account", "request"}, profile_request);
}

}  // namespace fernwick::profile
