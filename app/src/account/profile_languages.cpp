/*
 * Serves the page command that loads or saves the language defaults in the signed-in user's
 * profile. A call takes a permit, checks the account and the request, sends it, and gathers the
 * answer in a receiver that concludes on the runtime. The session is checked again before the
 * outcome is passed on, so a result for an account that has since changed is replaced by an error.
 * Failures of a save are split between those known to have changed nothing and those whose effect
 * is unknown, which the page may send again. A slot shared by the command and its callback holds
 * the permit and the request handle until the answer.
 */
#include "fernwick/account/profile_languages.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fernwick/account/account.hpp"
#include "fernwick/account/sharing_http.hpp"
#include "fernwick/language_records.hpp"
#include "fernwick/platform/uuid.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick {

// Has to be declared before the command table below uses it with this type, or the primary
// template would be instantiated instead.
template <>
struct ArgDecoder<languages::Request> {
    static std::expected<languages::Request, std::string> decode(const fernwick_core::json::Value& value) {
        auto request = languages::request_from_value(value);
        if (!request) return std::unexpected(request.error().to_string());
        return std::move(*request);
    }
};

}  // namespace fernwick

namespace fernwick::account {

namespace {

namespace json = fernwick_core::json;
namespace deck_json = fernwick_core::deck_json;
using service::HttpEnd;
using service::HttpHead;

constexpr std::string_view kLanguagesPath = "/api/v1/profile/languages";
// In bytes. A longer service message is dropped whole, not cut, and kNotCompleted is shown in its
// place.
constexpr std::size_t kLongestServiceMessage = 1024;

constexpr std::string_view kBusy = "Language defaults are syncing. Try again shortly.";
constexpr std::string_view kBadRevision = "The profile revision is not valid.";
constexpr std::string_view kUnreachable = "Language defaults could not reach the server.";
constexpr std::string_view kUnknown = "The language change may have been saved. Retry the same change to check.";
constexpr std::string_view kUnreadable = "Language defaults could not be read.";
constexpr std::string_view kNotCompleted = "The language defaults request could not be completed.";

CommandError error(std::string_view code, std::string_view message) { return CommandError(code, std::string(message)); }

// The save whose outcome cannot be known: the page may send the same change again.
CommandError language_change_unknown_error() {
    CommandError made = error("unknown", kUnknown);
    made.data = json::Value::object();
    (*made.data)["resend_safe"] = true;
    return made;
}

// A body that could not be read or trusted.
CommandError language_defaults_error(bool save) {
    // An unreadable answer to a load changed nothing, but after a save the service may already
    // have stored the change, so the two get different errors.
    return save ? language_change_unknown_error() : error("invalid-response", kUnreadable);
}

bool is_visible_ascii_or_tab(std::string_view text) {
    for (const char c : text) {
        // Bytes above 0x7F fail whether char is signed or not: they are either negative, and so
        // below 0x20, or above 0x7E.
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// The error of a refusal status, from the service's {"error":{"code","message"}} when there is one.
CommandError refusal_error(bool save, std::uint16_t status, std::string_view body,
                           std::optional<std::uint32_t> retry_after, const std::optional<std::string>& request_id) {
    std::optional<std::string> code;
    std::optional<std::string> message;
    // Each level is checked before it is used. A body that is not JSON, such as an HTML page,
    // leaves code and message empty, and the status decides alone.
    if (const auto value = json::parse_value(body); value && value->is_object()) {
        const auto found = value->find("error");
        if (found != value->end() && found->is_object()) {
            const auto code_member = found->find("code");
            if (code_member != found->end() && code_member->is_string()) code = code_member->get<std::string>();
            const auto message_member = found->find("message");
            if (message_member != found->end() && message_member->is_string() &&
                message_member->get_ref<const std::string&>().size() <= kLongestServiceMessage) {
                message = message_member->get<std::string>();
            }
        }
    }
    const auto named = [&code](std::string_view name) { return code && *code == name; };
    std::string_view mapped;
    switch (status) {
        // The service code refines the status: 400 with LANGUAGE_LIMIT becomes "language-limit",
        // while 400 with no code or an unfamiliar one becomes "invalid".
        case 400: mapped = named("CUSTOM_NAME") ? "custom-name" : named("LANGUAGE_LIMIT") ? "language-limit" : "invalid"; break;
        case 401: mapped = "unauthorized"; break;
        case 403: mapped = "permission-denied"; break;
        case 404:
        case 426: mapped = "update-required"; break;
        // ACCOUNT_CHANGED gives the same "cancelled" code that start_exchange uses when it notices
        // a different account itself.
        case 409: mapped = named("ACCOUNT_CHANGED") ? "cancelled" : "conflict"; break;
        case 413: mapped = "invalid"; break;
        case 429: mapped = "rate-limited"; break;
        default:
            // A status outside the list, such as 500, does not tell whether the save took effect,
            // so it is reported as unknown and not as a refusal. For a load it is simply "server".
            if (save) return attach_request_id(language_change_unknown_error(), request_id);
            mapped = "server";
    }
    CommandError made(mapped, message.value_or(std::string(kNotCompleted)));
    // The data object exists just when there is a delay to report.
    if (retry_after) {
        made.data = json::Value::object();
        (*made.data)["retry_after_seconds"] = *retry_after;
    }
    return attach_request_id(std::move(made), request_id);
}

using Outcome = std::expected<DefaultsReply, CommandError>;

// Gathers one answer within its bound and turns it into the command's outcome on the runtime.
class LanguageReceiver final : public service::HttpReceiver, public std::enable_shared_from_this<LanguageReceiver> {
public:
    using Finish = std::function<void(Outcome)>;

    // sent holds the template of a save and is empty for a load; save() tells the two apart by
    // that.
    LanguageReceiver(Runtime& runtime, std::optional<LanguageDefaults> sent, Finish finish)
        : runtime_(runtime), sent_(std::move(sent)), finish_(std::move(finish)) {}

    // Accepts any status, because the body of a refusal carries the code and message that
    // refusal_error reads.
    bool on_head(const HttpHead& head) override {
        status_ = head.status;
        if (const auto id = head.header("x-request-id"); id && is_visible_ascii_or_tab(*id)) request_id_ = std::string(*id);
        // The wall clock is passed along because Retry-After may hold a date instead of a number
        // of seconds.
        if (const auto after = head.header("retry-after"); after && is_visible_ascii_or_tab(*after)) {
            retry_after_ = parse_retry_after(*after, runtime_.clock().wall_now());
        }
        return true;
    }

    bool on_body(std::string_view piece) override {
        if (body_.size() + piece.size() > kLanguageAnswerLimit) {
            // The flag lets conclude reject the answer even though body_ holds a partial text that
            // stays within the limit.
            too_large_ = true;
            return false;
        }
        body_.append(piece);
        return true;
    }

    void on_end(HttpEnd end) override {
        // The captured shared pointer keeps the receiver alive until the task has run, so the
        // receiver must be owned by a shared_ptr, as start_exchange arranges. Parsing and finish_
        // both happen in that task.
        runtime_.spawn([self = shared_from_this(), end] { self->finish_(self->conclude(end)); });
    }

private:
    bool save() const { return sent_.has_value(); }

    // Goes from the least that can be known to the most: no connection, no head, a broken or
    // oversized body, a refusal, then a readable reply. The order matters because status_ and
    // body_ mean nothing until the earlier cases are ruled out.
    Outcome conclude(HttpEnd end) const {
        // Without a connection the request cannot have reached the service, so even a save is
        // plainly offline. Once connected, a missing head leaves a save unknown, as the next case
        // shows.
        if (end == HttpEnd::not_connected) return std::unexpected(error("offline", kUnreachable));
        if (end == HttpEnd::no_head) {
            return std::unexpected(save() ? language_change_unknown_error() : error("offline", kUnreachable));
        }
        // Comes before the status test, so a save answered with 400 whose body breaks off is also
        // reported as unknown.
        if (too_large_ || end != HttpEnd::complete) return std::unexpected(language_defaults_error(save()));
        if (status_ < 200 || status_ > 299) {
            return std::unexpected(refusal_error(save(), status_, body_, retry_after_, request_id_));
        }
        json::Reader reader(body_);
        auto reply = reply_from_text(reader);
        // The reply must parse, be the whole text and pass the validity rules; a good object
        // followed by extra text fails at finish.
        if (!reply || !reader.finish() || !language_defaults_valid(*reply)) {
            return std::unexpected(language_defaults_error(save()));
        }
        // A save is confirmed by the template that comes back. If it differs from the one sent,
        // the reply does not prove that this change was stored.
        if (save() && reply->template_ != sent_) return std::unexpected(language_change_unknown_error());
        return std::move(*reply);
    }

    Runtime& runtime_;
    std::optional<LanguageDefaults> sent_;  // the template of a save
    Finish finish_;
    std::uint16_t status_ = 0;
    std::optional<std::string> request_id_;
    std::optional<std::uint32_t> retry_after_;
    std::string body_;
    bool too_large_ = false;
};

// What one call holds until it answers: its permit and its request in flight. The answer may
// come before the request's handle is kept; the handle is then dropped at once.
struct CallSlot {
    // Guards the other members, since keep runs in the command while finish can run in a runtime
    // task at the same time.
    std::mutex mutex;
    bool finished = false;
    std::optional<Semaphore::Permit> permit;
    service::HttpRequestHandle request;

    void keep(service::HttpRequestHandle handle) {
        std::unique_lock lock(mutex);
        // If the answer came first, the handle is not stored, and it is destroyed with the
        // parameter.
        if (!finished) request = std::move(handle);
    }
    // Takes the permit and the handle out under the lock. Locals are destroyed in reverse order,
    // so the lock is released first, then the handle is dropped, then the permit, and neither
    // destructor runs while the mutex is held.
    void finish() {
        std::optional<Semaphore::Permit> released;
        service::HttpRequestHandle ended;
        std::lock_guard lock(mutex);
        finished = true;
        released = std::move(permit);
        // Moving from an optional leaves it engaged, so the reset is needed to make it empty.
        permit.reset();
        ended = std::move(request);
    }
};

std::string reply_text(const DefaultsReply& reply) {
    std::string text;
    json::Writer writer(text);
    write_reply(writer, reply);
    return text;
}

// Steps up to sending; an error ends the call before anything is sent.
std::expected<service::HttpRequestHandle, CommandError> start_exchange(
    AppHandle& app, const ProfileLanguages& state, const std::string& account, const languages::Request& request,
    std::function<void(Outcome)> finish) {
    const auto online = app.states().get<Online>();
    // A missing Online state is reported as a server error; an unavailable one gives its own kind.
    if (!online || online->unavailable()) {
        return std::unexpected(account_command_error(online ? online->kind : AccountErrorKind::server));
    }
    auto session = current_session(online->service);
    if (!session) return std::unexpected(std::move(session.error()));
    // The page names the account it is working for, so a request prepared for one account is not
    // sent with another's session.
    if (account != session->account_id) return std::unexpected(error("cancelled", "The signed-in account changed."));
    std::string token;
    {
        // The session was fetched before this lock was taken, so it is compared again under it.
        // The token is copied out, and the lock ends with the block, before the request is built
        // and sent.
        auto data = online->service->lock();
        auto same = require_same_account(*session, *data);
        if (!same) return std::unexpected(std::move(same.error()));
        token = (*same)->token;
    }

    service::HttpRequest http;
    http.url = online->service->client().address(kLanguagesPath);
    std::optional<LanguageDefaults> sent;
    // A load skips this block and keeps the request's default method and body.
    if (const auto* save = std::get_if<languages::Request::Save>(&request.kind)) {
        if (auto valid = save->template_.validate(); !valid) return std::unexpected(error("invalid", valid.error().message()));
        // The base revision is optional, but one that is given must be a canonical UUID.
        if (save->base && !platform::is_canonical_uuid(*save->base)) return std::unexpected(error("invalid", kBadRevision));
        json::Value body = json::Value::object();
        body["template"] = deck_json::language_defaults_to_value(save->template_);
        // The member is written even without a base revision, as an explicit null.
        body["base"] = save->base ? json::Value(*save->base) : json::Value(nullptr);
        http.method = "POST";
        http.headers.push_back({"content-type", "application/json", false});
        http.body = json::to_text(body);
        // Kept for the receiver, which compares it with the template in the reply.
        sent = save->template_;
    }
    http.headers.push_back({"authorization", "Bearer " + token, true});
    http.headers.push_back({"x-fwk-account", session->account_id, false});
    http.timeout = state.exchange;

    // The outcome stands only while the session is still the one the call started with.
    auto receiver = std::make_shared<LanguageReceiver>(
        online->service->runtime(), std::move(sent), [session = *session, finish = std::move(finish)](Outcome outcome) {
            {
                auto data = session.service->lock();
                if (auto same = require_same_account(session, *data); !same) outcome = std::unexpected(std::move(same.error()));
            }
            finish(std::move(outcome));
        });
    return online->service->client().send(std::move(http), receiver);
}

}  // namespace

// Must run before the command is used; without this state the command answers with an internal
// error.
void register_profile_languages(AppHandle& app, const Timings& timings) {
    app.states().manage(std::make_shared<ProfileLanguages>(timings.language_exchange));
}

void register_profile_language_commands(CommandTable& table) {
    table.task_async<std::string, languages::Request>(
        "profile_language_request", {"account", "request"},
        [](CommandContext& context, AnswerSink sink, std::string account, languages::Request request) {
            const auto state = context.app.states().get<ProfileLanguages>();
            if (!state) return sink(std::unexpected(CommandError::internal()));
            // Does not queue: when no permit is free, the page gets "busy" at once.
            auto permit = state->permits.try_acquire();
            if (!permit) return sink(std::unexpected(error("busy", kBusy)));
            // The permit and the request live until the answer is given.
            auto call = std::make_shared<CallSlot>();
            call->permit.emplace(std::move(*permit));
            // The callback shares ownership of the slot, so the slot outlasts this function for as
            // long as the callback exists.
            auto started = start_exchange(context.app, *state, account, request, [sink, call](Outcome outcome) {
                // Runs before the answer is given, so a page that reacts with another request
                // finds this permit already free.
                call->finish();
                if (!outcome) return sink(std::unexpected(std::move(outcome.error())));
                sink(Json{reply_text(*outcome)});
            });
            if (!started) {
                // start_exchange returns its errors before sending, so the callback has not run
                // and the permit has to be given back here.
                call->finish();
                return sink(std::unexpected(std::move(started.error())));
            }
            // The answer may already have called finish on another thread; keep then lets the
            // handle go.
            call->keep(std::move(*started));
        });
}

}  // namespace fernwick::account
