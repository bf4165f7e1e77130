/*
 * Signs a user in through the device authorization flow: it asks the service for a code, shows the
 * code and opens the matching page, polls until a token is granted, reads the account behind that
 * token and stores the two as a session. Control passes from callback to callback, with a Start
 * object carrying the state until the code arrives and a Poll object from then on. Both carry the
 * refresh permit and the generation number taken at the start; a differing generation in the
 * service means the sign-in has been overtaken and must no longer change the account state. The
 * account state is read and changed under the service's lock, while requests and waits are started
 * after that lock is released. A token that was granted but cannot be kept is signed out at the
 * service.
 */
#include "fernwick/account/sign_in.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>
#include <variant>

#include "fernwick/account/service_pages.hpp"
#include "fernwick/account/stored_session.hpp"
#include "fernwick/dispatcher.hpp"

namespace fernwick::account {

namespace json = fernwick_core::json;
using Kind = AccountState::Kind;
using namespace std::chrono_literals;

namespace {

// These limits judge the numbers in a code answer: an answer outside them is refused, not
// adjusted. They also keep later arithmetic small, since a lifetime of at most 600 seconds is at
// most 600000 milliseconds.
constexpr std::uint64_t kLongestLifetime = 600;  // seconds
constexpr std::uint64_t kShortestInterval = 5;   // seconds
constexpr std::uint64_t kLongestIntervalSeconds = 60;
constexpr std::size_t kLongestUserCode = 20;
// Upper bound for the polling interval as it grows during polling; kLongestIntervalSeconds is the
// same limit applied to the interval the service first asks for.
constexpr Duration kLongestInterval = 60s;
constexpr Duration kSlowDownStep = 5s;
constexpr Duration kFirstAccountRetry = 5s;
constexpr Duration kLongestAccountRetry = 60s;

// --- The code answer -------------------------------------------------------------------------

struct Code {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
};

// The order matters: a key's position here is the index that read_code_field uses to choose the
// field, and it is also the order of the values in the array form.
constexpr std::array<std::string_view, 5> kCodeKeys = {"device_code", "user_code", "verification_uri", "expires_in",
                                                       "interval"};

// Field `index` of a code answer at the reader's position: three strings, then two unsigned
// integers written without sign, fraction or exponent.
bool read_code_field(json::Reader& reader, Code& code, std::size_t index) {
    if (index < 3) {
        if (reader.peek() != '"') return false;
        auto text = reader.read_string("a string");
        if (!text) return false;
        (index == 0 ? code.device_code : index == 1 ? code.user_code : code.verification_uri).assign(*text);
        return true;
    }
    // Looking at the first character turns away a minus sign or another kind of value before any
    // number is read; the variant check below then refuses a number that the reader does not hold
    // as an unsigned 64-bit integer.
    const auto first = reader.peek();
    if (!first || *first < '0' || *first > '9') return false;
    auto number = reader.read_number("an unsigned integer");
    if (!number || !std::holds_alternative<std::uint64_t>(*number)) return false;
    (index == 3 ? code.expires_in : code.interval) = std::get<std::uint64_t>(*number);
    return true;
}

// A code answer: an object with the five keys once each (other keys skipped), or an array of
// exactly the five values in order.
std::optional<Code> read_code(std::string_view text) {
    json::Reader reader(text);
    const auto opening = reader.peek();
    if (opening != '{' && opening != '[') return std::nullopt;
    if (!reader.enter_container()) return std::nullopt;
    Code code;
    bool first = true;
    if (opening == '{') {
        // Marks which of the five keys have been read, so that a repeated key is refused instead
        // of overwriting the first value, and a missing key is noticed once the object ends.
        std::array<bool, kCodeKeys.size()> seen{};
        for (;;) {
            auto key = reader.next_key(first);
            if (!key) return std::nullopt;
            if (!*key) break;
            const auto index = static_cast<std::size_t>(std::find(kCodeKeys.begin(), kCodeKeys.end(), **key) -
                                                        kCodeKeys.begin());
            if (!reader.expect_colon()) return std::nullopt;
            // find returned the end position, so the key is not one of the five; its value still
            // has to be consumed for the reader to stand at the next key.
            if (index == kCodeKeys.size()) {
                if (!reader.skip_value()) return std::nullopt;
                continue;
            }
            if (seen[index] || !read_code_field(reader, code, index)) return std::nullopt;
            seen[index] = true;
        }
        if (!reader.end_object()) return std::nullopt;
        if (!std::ranges::all_of(seen, [](bool s) { return s; })) return std::nullopt;
    } else {
        // The index counts the elements read so far. With four values the end comes at index 4 and
        // the answer is refused; with six, the element at index 5 is refused before it is read.
        for (std::size_t index = 0;; ++index) {
            auto more = reader.next_element(first);
            if (!more) return std::nullopt;
            if (!*more) {
                if (index != kCodeKeys.size()) return std::nullopt;
                break;
            }
            if (index == kCodeKeys.size() || !read_code_field(reader, code, index)) return std::nullopt;
        }
        if (!reader.end_array()) return std::nullopt;
    }
    if (!reader.finish()) return std::nullopt;
    return code;
}

// Accepts 1 to 20 ASCII letters, digits and hyphens. None of these needs escaping in a URL query,
// which is what lets on_code_answer append the code to the page address as it stands.
bool is_user_code(std::string_view text) {
    if (text.empty() || text.size() > kLongestUserCode) return false;
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// The code answer checked against its rules, or the failure it gives.
std::expected<Code, AccountErrorKind> checked_code(AccountService& service,
                                                   const std::expected<AuthAnswer, AccountErrorKind>& answer) {
    if (!answer) return std::unexpected(answer.error());
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(answer->status == 401   ? AccountErrorKind::unauthorized
                               : answer->status == 429 ? AccountErrorKind::rate_limited
                                                       : AccountErrorKind::server);
    }
    auto code = read_code(answer->text);
    if (!code || !is_session_token(code->device_code) || !is_user_code(code->user_code) ||
        code->verification_uri != service.client().address("/connect") || code->expires_in < 1 ||
        code->expires_in > kLongestLifetime || code->interval < kShortestInterval ||
        code->interval > kLongestIntervalSeconds) {
        return std::unexpected(AccountErrorKind::invalid_response);
    }
    return std::move(*code);
}

service::HttpRequest json_post(AccountService& service, std::string_view endpoint, std::string body) {
    service::HttpRequest request;
    request.method = "POST";
    request.url = auth_address(service.client(), endpoint);
    request.headers.push_back({"content-type", "application/json", false});
    request.body = std::move(body);
    return request;
}

std::string code_request_body() {
    std::string body;
    json::Writer writer(body);
    writer.begin_object();
    writer.key("client_id");
    writer.string(kClientId);
    writer.end_object();
    return body;
}

std::string token_request_body(std::string_view device_code) {
    std::string body;
    json::Writer writer(body);
    writer.begin_object();
    writer.key("client_id");
    writer.string(kClientId);
    writer.key("device_code");
    writer.string(device_code);
    writer.key("grant_type");
    writer.string(kDeviceGrantType);
    writer.end_object();
    return body;
}

// --- The token answer ------------------------------------------------------------------------

enum class TokenClass { token, pending, slow_down, retry, failed };

// The kind decides which other field counts: failure is filled in for retry and failed, token only
// for token. The defaults describe a failed server answer.
struct TokenOutcome {
    TokenClass kind = TokenClass::failed;
    AccountErrorKind failure = AccountErrorKind::server;
    std::string token;
};

// Sorts an answer of the token endpoint into what the polling loop does next. A 2xx answer either
// yields a usable token or fails as invalid, and its error field is not looked at. For other
// statuses a known error text wins over the status, so a 429 carrying slow_down counts as
// slow_down; without a known text, 429 is retried as rate limited and 401 fails.
TokenOutcome classify_token_answer(const std::expected<AuthAnswer, AccountErrorKind>& answer) {
    // Offline, server and rate-limit errors may pass by themselves, so they lead to another poll;
    // other kinds end the sign-in.
    const auto failed_or_retried = [](AccountErrorKind kind) {
        const bool transient = kind == AccountErrorKind::offline || kind == AccountErrorKind::server ||
                               kind == AccountErrorKind::rate_limited;
        return TokenOutcome{transient ? TokenClass::retry : TokenClass::failed, kind, {}};
    };
    if (!answer) return failed_or_retried(answer.error());
    const auto& body = answer->body;
    if (answer->status >= 200 && answer->status <= 299) {
        // Lookups are made only when the body is an object; otherwise the iterators stand at the
        // end, and the checks below treat the field as absent.
        const auto token = body.is_object() ? body.find("access_token") : body.end();
        const auto type = body.is_object() ? body.find("token_type") : body.end();
        if (token != body.end() && token->is_string() && is_session_token(token->get_ref<const std::string&>()) &&
            type != body.end() && type->is_string()) {
            // The token type is compared without regard to case, so "Bearer" and "BEARER" both
            // match. Only A to Z are shifted, by 32 ('B' is 66 and becomes 98, 'b'), which keeps
            // the result independent of the locale.
            std::string lowered = type->get<std::string>();
            std::ranges::transform(lowered, lowered.begin(),
                                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
            if (lowered == "bearer") return {TokenClass::token, {}, token->get<std::string>()};
        }
        return {TokenClass::failed, AccountErrorKind::invalid_response, {}};
    }
    if (const auto error = body.is_object() ? body.find("error") : body.end(); error != body.end() && error->is_string()) {
        const auto& text = error->get_ref<const std::string&>();
        if (text == "authorization_pending") return {TokenClass::pending, {}, {}};
        if (text == "slow_down") return {TokenClass::slow_down, {}, {}};
        if (text == "expired_token" || text == "invalid_grant") return {TokenClass::failed, AccountErrorKind::expired, {}};
        if (text == "access_denied") return {TokenClass::failed, AccountErrorKind::denied, {}};
    }
    return failed_or_retried(answer->status == 401   ? AccountErrorKind::unauthorized
                             : answer->status == 429 ? AccountErrorKind::rate_limited
                                                     : AccountErrorKind::server);
}

// --- The polling task --------------------------------------------------------------------------

// What one sign-in's polling task owns. Each step of the task holds it; the refresh gate returns
// when the last step lets go, or earlier when the task makes its last change. It reaches the
// account service weakly, so that the calls and the wait that the service keeps for it never keep
// the service alive: the task ends with the service.
struct Poll {
    Poll(const std::shared_ptr<AccountService>& service, Watched<std::uint64_t>::Subscriber subscription)
        : owner(service), runtime(service->runtime()), watch(std::move(subscription)) {}

    std::weak_ptr<AccountService> owner;
    Runtime& runtime;
    // Held while the task may still change the account state. Both fail and a successful
    // finish_account reset it explicitly; an overtaken task gives it back when its last callback
    // is destroyed.
    std::shared_ptr<RefreshPermit> permit;
    std::uint64_t generation = 0;
    std::string device_code;
    Duration interval{};
    // Measured on the steady clock, so a change of the wall clock during the sign-in neither
    // shortens nor extends the polling.
    SteadyTime deadline{};
    Watched<std::uint64_t>::Subscriber watch;
    std::string token;
    Duration account_retry = kFirstAccountRetry;

    // The account read's answer, and the signal that it is in.
    std::mutex mutex;
    std::optional<std::expected<AccountView, AccountErrorKind>> account_answer;
    WakeSignal answered;

    // True once the service's generation differs from the one this sign-in began with, for example
    // after cancel_sign_in.
    bool overtaken() { return watch.read() != generation; }
    bool past_deadline() const { return runtime.clock().now() >= deadline; }
    // Shortens a delay so that it ends no later than the deadline, and never returns a negative
    // one: a delay of 5 seconds with 3 left gives 3, and with the deadline already behind it gives
    // zero.
    Duration until_deadline_or(Duration delay) const {
        const auto left = deadline - runtime.clock().now();
        return std::min(delay, std::max(left, Duration::zero()));
    }
};

using PollPtr = std::shared_ptr<Poll>;
using AccountOutcome = std::expected<AccountView, AccountErrorKind>;

// Starts `race`, which calls `then` with the winner's index; the service keeps the wait.
void start_wait(AccountService& service, const PollPtr& poll, const Race& race,
                std::function<void(std::size_t)> then) {
    const auto serial = service.next_wait_serial();
    service.keep_wait(serial, race.start(poll->runtime, std::move(then)));
}

// Races the generation watch with `delay`; `then(true)` when the delay ran out first.
void wait_then(AccountService& service, const PollPtr& poll, Duration delay, std::function<void(bool)> then) {
    start_wait(service, poll, Race().newer(poll->watch).timer(delay),
               [then = std::move(then)](std::size_t winner) { then(winner == 1); });
}

// The task's last change: the gate goes back first, so that a caller who sees the change may
// start again.
void fail(AccountService& service, const PollPtr& poll, AccountErrorKind kind) {
    poll->permit.reset();
    fail_if_current(service, poll->generation, kind);
}

// Signs the token out at the service (its outcome ignored), then runs `then`.
void sign_token_out(AccountService& service, const PollPtr& poll, std::function<void(AccountService&)> then) {
    const auto id = service.next_call_id();
    service.keep_call(id, post_sign_out(service.runtime(), service.client(), poll->token,
                                        [poll, id, then = std::move(then)](std::expected<void, AccountErrorKind>) {
                                            const auto service = poll->owner.lock();
                                            if (!service) return;
                                            service->finished(id);
                                            then(*service);
                                        }));
}

void poll_token(AccountService& service, const PollPtr& poll);
void read_account(AccountService& service, const PollPtr& poll);

// Second phase, last step: keep the session, or sign the token out and show why not.
void finish_account(AccountService& service, const PollPtr& poll, AccountOutcome outcome) {
    bool overtaken = false;
    {
        auto data = service.lock();
        if (data->generation != poll->generation) {
            overtaken = true;
        } else if (outcome) {
            if (!data->entry) {
                outcome = std::unexpected(AccountErrorKind::credential_storage);
            } else {
                SavedSession session{poll->token, *outcome};
                if (auto saved = save_stored_session(*data->entry, session); !saved) {
                    outcome = std::unexpected(saved.error());
                } else {
                    data->session = std::move(session);
                    data->state = AccountState::with_account(Kind::signed_in, *outcome);
                    service.state_changed(*data);
                }
            }
        }
    }
    // A newer generation owns the account state now, so this task leaves it alone and only gets
    // rid of its token.
    if (overtaken) return sign_token_out(service, poll, [](AccountService&) {});
    if (outcome) {
        poll->permit.reset();
        return;
    }
    // The failure is shown only after the sign-out call has come back, and the refresh permit
    // stays held until then, so a new sign-in cannot take the gate while the old token is still
    // being signed out.
    sign_token_out(service, poll,
                   [poll, kind = outcome.error()](AccountService& service) { fail(service, poll, kind); });
}

// Second phase, outcome known. A session is saved only after the store was unlocked away from the
// account-state lock, as every write of the store is.
void settle_account(AccountService& service, const PollPtr& poll, AccountOutcome outcome) {
    // A failure writes nothing to the store, so it needs no unlocking. A success can be overtaken
    // while the unlock runs, which is why finish_account compares the generation again.
    if (!outcome) return finish_account(service, poll, std::move(outcome));
    after_unlock(service.shared_from_this(), [poll, outcome = std::move(outcome)] {
        if (const auto service = poll->owner.lock()) finish_account(*service, poll, outcome);
    });
}

// Success and lasting errors are settled at once; transient errors schedule another read. The
// delay is taken before it is doubled, so the waits run 5, 10, 20, 40 and then 60 seconds, each
// cut at the deadline. With 20 seconds left and a delay of 40, the wait lasts 20 seconds and
// read_account then reports the sign-in as expired.
void on_account_answer(AccountService& service, const PollPtr& poll, const AccountOutcome& answer) {
    const bool transient = !answer && (answer.error() == AccountErrorKind::offline ||
                                       answer.error() == AccountErrorKind::server ||
                                       answer.error() == AccountErrorKind::rate_limited);
    if (!transient) return settle_account(service, poll, answer);
    const auto delay = poll->until_deadline_or(poll->account_retry);
    poll->account_retry = std::min(poll->account_retry * 2, kLongestAccountRetry);
    wait_then(service, poll, delay, [poll](bool timed_out) {
        const auto service = poll->owner.lock();
        if (!service) return;
        // The generation moved during the wait. A token already exists at this point, so the task
        // cannot simply stop as it does in poll_token: settling leads to the sign-out.
        if (!timed_out) return settle_account(*service, poll, std::unexpected(AccountErrorKind::cancelled));
        read_account(*service, poll);
    });
}

// Second phase: reads the account behind the token, retrying transient failures until the
// deadline; the read in flight is abandoned only at the deadline, not when the sign-in is
// cancelled.
void read_account(AccountService& service, const PollPtr& poll) {
    if (poll->overtaken()) return settle_account(service, poll, std::unexpected(AccountErrorKind::cancelled));
    if (poll->past_deadline()) return settle_account(service, poll, std::unexpected(AccountErrorKind::expired));
    {
        std::lock_guard lock(poll->mutex);
        // Moving a value out of an optional leaves the optional engaged, so after a retry the
        // remains of the previous answer would still be there without this reset.
        poll->account_answer.reset();
    }
    // The read and the timer run side by side. The read's callback stores its answer before it
    // signals, so when the signal wins (index 0) the answer is already in place.
    const auto id = service.next_call_id();
    service.keep_call(id, fetch_session(service.runtime(), service.client(), poll->token,
                                        [poll, id](AccountOutcome answer) {
                                            if (const auto service = poll->owner.lock()) service->finished(id);
                                            {
                                                std::lock_guard lock(poll->mutex);
                                                poll->account_answer = std::move(answer);
                                            }
                                            poll->answered.signal();
                                        }));
    // The deadline is set at most 600 seconds after the start, so the longest lifetime serves only
    // as a ceiling here and the result is the time that remains.
    const auto left = poll->until_deadline_or(std::chrono::seconds(kLongestLifetime));
    start_wait(service, poll, Race().wake(poll->answered).timer(left), [poll, id](std::size_t winner) {
        const auto service = poll->owner.lock();
        if (!service) return;
        std::optional<AccountOutcome> answer;
        if (winner == 0) {
            std::lock_guard lock(poll->mutex);
            answer = std::move(poll->account_answer);
        }
        // Reached when the timer won, since no answer is taken in that case. The token is then
        // treated as expired and signed out, even if the account could have been read a moment
        // later.
        if (!answer) {
            service->finished(id);  // abandons the read
            return settle_account(*service, poll, std::unexpected(AccountErrorKind::expired));
        }
        on_account_answer(*service, poll, *answer);
    });
}

void on_token_answer(AccountService& service, const PollPtr& poll,
                     const std::expected<AuthAnswer, AccountErrorKind>& answer) {
    auto outcome = classify_token_answer(answer);
    switch (outcome.kind) {
        case TokenClass::pending:
            return poll_token(service, poll);
        case TokenClass::slow_down:
            // A slow_down adds 5 seconds to the interval, while a retry doubles it. From 5
            // seconds, two slow_down answers lead to 15 and two retries to 20; both stop at 60,
            // and a pending answer leaves the interval unchanged.
            poll->interval = std::min(poll->interval + kSlowDownStep, kLongestInterval);
            return poll_token(service, poll);
        case TokenClass::retry:
            poll->interval = std::min(poll->interval * 2, kLongestInterval);
            return poll_token(service, poll);
        case TokenClass::failed:
            return fail(service, poll, outcome.failure);
        case TokenClass::token:
            break;
    }
    poll->token = std::move(outcome.token);
    // The sign-in may have been cancelled while the token request was running. The token has been
    // granted all the same, so it is signed out instead of dropped.
    bool current = false;
    {
        auto data = service.lock();
        current = data->generation == poll->generation;
    }
    if (!current) return sign_token_out(service, poll, [](AccountService&) {});
    // A generation change between the check above and this subscription is not lost, because
    // read_account begins by comparing the watched value with the task's own generation.
    poll->watch = service.generation_watch().subscribe();
    read_account(service, poll);
}

// First phase: one wait of the interval (cut short by the deadline), then one token request.
void poll_token(AccountService& service, const PollPtr& poll) {
    // No token has been granted in this phase, so an overtaken task has nothing to sign out and
    // can just end; whoever advanced the generation is responsible for the state.
    if (poll->overtaken()) return;
    if (poll->past_deadline()) return fail(service, poll, AccountErrorKind::expired);
    wait_then(service, poll, poll->until_deadline_or(poll->interval), [poll](bool timed_out) {
        const auto service = poll->owner.lock();
        if (!service || !timed_out) return;  // cancelled, signed out or overtaken
        // The wait may have been shortened to end exactly at the deadline, in which case no
        // further request is sent. With an interval of 5 seconds and 3 left, the task waits 3
        // seconds and fails as expired.
        if (poll->past_deadline()) return fail(*service, poll, AccountErrorKind::expired);
        const auto id = service->next_call_id();
        service->keep_call(
            id, read_auth_response(service->runtime(), service->client(),
                                   json_post(*service, "device/token", token_request_body(poll->device_code)),
                                   [poll, id](std::expected<AuthAnswer, AccountErrorKind> answer) {
                                       const auto service = poll->owner.lock();
                                       if (!service) return;
                                       service->finished(id);
                                       on_token_answer(*service, poll, answer);
                                   }));
    });
}

// --- Starting ------------------------------------------------------------------------------------

// What a start keeps while its code request runs; like the polling task it reaches the service
// weakly.
struct Start {
    std::weak_ptr<AccountService> owner;
    std::shared_ptr<RefreshPermit> permit;
    std::uint64_t generation = 0;
    std::int64_t started_ms = 0;
    // The same moment as started_ms but on the steady clock: this one sets the polling deadline,
    // while started_ms gives the expiry time reported in the flow.
    SteadyTime started{};
    FlowDone done;
};

// Turns a lifetime into an absolute time in milliseconds: a start of 1000000 with 600 seconds
// gives 1600000. The comparison subtracts from the maximum instead of adding first, because signed
// overflow is undefined; a sum that would not fit becomes the maximum. The lifetime must already
// have passed checked_code for the multiplication to fit.
std::int64_t saturating_expiry(std::int64_t started_ms, std::uint64_t lifetime_seconds) {
    const auto extra = static_cast<std::int64_t>(lifetime_seconds) * 1000;
    if (started_ms > std::numeric_limits<std::int64_t>::max() - extra) return std::numeric_limits<std::int64_t>::max();
    return started_ms + extra;
}

void on_code_answer(const std::shared_ptr<AccountService>& service, const std::shared_ptr<Start>& start,
                    const std::expected<AuthAnswer, AccountErrorKind>& answer) {
    auto code = checked_code(*service, answer);
    if (!code) {
        // Tells the caller apart two cases: a start that was cancelled meanwhile answers
        // cancelled, whatever the request itself returned, and only a current one reports the
        // request's error. The permit goes back before done runs, so the caller may start again
        // from within it.
        bool current = false;
        {
            auto data = service->lock();
            current = data->generation == start->generation;
        }
        start->permit.reset();
        if (!current) return start->done(std::unexpected(AccountErrorKind::cancelled));
        fail_if_current(*service, start->generation, code.error());
        return start->done(std::unexpected(code.error()));
    }
    SignInFlow flow{code->user_code, code->verification_uri + "?user_code=" + code->user_code,
                    saturating_expiry(start->started_ms, code->expires_in)};
    bool current = false;
    {
        auto data = service->lock();
        current = data->generation == start->generation;
        // The pending state is set under the same lock as the check, so it cannot overwrite the
        // signed-out state left by a cancellation.
        if (current) {
            data->state = AccountState::pending(flow);
            service->state_changed(*data);
        }
    }
    if (!current) {
        start->permit.reset();
        return start->done(std::unexpected(AccountErrorKind::cancelled));
    }
    auto poll = std::make_shared<Poll>(service, service->generation_watch().subscribe());
    // The permit moves on to the polling task. The callback below still holds the Start object,
    // which would otherwise keep the gate closed for as long as that callback lives.
    poll->permit = std::move(start->permit);
    poll->generation = start->generation;
    poll->device_code = std::move(code->device_code);
    poll->interval = std::chrono::seconds(code->interval);
    // Counted from before the code request was sent, so the time the request took comes out of the
    // lifetime and polling stops early rather than late.
    poll->deadline = start->started + std::chrono::seconds(code->expires_in);
    // The browser's result does not matter: the page can offer to open it again.
    open_verification_page(*service, [start, poll, flow = std::move(flow)](std::expected<void, AccountErrorKind>) {
        if (const auto service = poll->owner.lock()) poll_token(*service, poll);
        start->done(flow);
    });
}

}  // namespace

// Rounds down, also for times before 1970: half a millisecond before the epoch gives -1, where a
// plain duration_cast would give 0.
std::int64_t utc_now_ms(const Clock& clock) {
    return std::chrono::floor<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
}

// Begins a sign-in, or hands back the flow already pending, so that a second request shows the
// same code. An existing session, or a refresh gate held by someone else, answers busy; the latter
// covers a start whose code request is still running. The done callback receives the code to show,
// not the end of the sign-in, which appears later as a change of the account state.
void start_sign_in(const std::shared_ptr<AccountService>& service, FlowDone done) {
    std::optional<SignInFlow> pending;
    bool signed_in = false;
    {
        auto data = service->lock();
        if (data->state.kind == Kind::pending && data->state.flow) pending = data->state.flow;
        signed_in = data->session.has_value();
    }
    if (pending) return done(std::move(*pending));
    if (signed_in) return done(std::unexpected(AccountErrorKind::busy));
    auto permit = service->try_refresh_gate();
    if (!permit) return done(std::unexpected(AccountErrorKind::busy));
    auto start = std::make_shared<Start>(Start{service, std::move(permit), 0, 0, {}, std::move(done)});
    bool stored = false;
    {
        auto data = service->lock();
        // Without a store entry the session could not be kept, so the start is refused before the
        // state changes or a request goes out.
        stored = data->entry != nullptr;
        if (stored) {
            service->advance_generation(*data);
            data->state = AccountState::of(Kind::starting);
            service->state_changed(*data);
            // Copied after the advance and under the same lock, so the number belongs to this
            // start; an earlier copy would make the sign-in look overtaken from the beginning.
            start->generation = data->generation;
        }
    }
    if (!stored) {
        start->permit.reset();
        return start->done(std::unexpected(AccountErrorKind::credential_storage));
    }
    // Both clocks are read before the request is sent, so that neither the shown expiry nor the
    // deadline reaches past the code's lifetime.
    start->started_ms = utc_now_ms(service->runtime().clock());
    start->started = service->runtime().clock().now();
    const auto id = service->next_call_id();
    service->keep_call(id, read_auth_response(service->runtime(), service->client(),
                                              json_post(*service, "device/code", code_request_body()),
                                              [start, id](std::expected<AuthAnswer, AccountErrorKind> answer) {
                                                  const auto service = start->owner.lock();
                                                  if (!service) return;
                                                  service->finished(id);
                                                  on_code_answer(service, start, answer);
                                              }));
}

// Acts only while a sign-in is starting or pending, so a finished session is left alone. It does
// not stop running requests: advancing the generation makes their callbacks find themselves
// overtaken, and a token that still arrives is signed out by them.
void cancel_sign_in(AccountService& service) {
    auto data = service.lock();
    if (data->state.kind != Kind::starting && data->state.kind != Kind::pending) return;
    service.advance_generation(*data);
    data->state = AccountState::of(Kind::signed_out);
    service.state_changed(*data);
}

void register_sign_in_commands(CommandTable& table) {
    table.task_async<>("start_sign_in", {}, [](CommandContext& context, AnswerSink sink) {
        const auto service = account_service(context.app);
        if (!service) return sink(std::unexpected(unavailable_error(context.app)));
        // The sink is answered once the code is known and opening the page has been tried, long
        // before the user has approved anything.
        start_sign_in(service, [sink](const std::expected<SignInFlow, AccountErrorKind>& flow) {
            sink(flow ? Answer(Json{sign_in_flow_json(*flow)}) : std::unexpected(account_command_error(flow.error())));
        });
    });
    // Answers null even when there was no sign-in to cancel.
    table.task<>("cancel_sign_in", {}, [](CommandContext& context) -> Answer {
        const auto service = account_service(context.app);
        if (!service) return std::unexpected(unavailable_error(context.app));
        cancel_sign_in(*service);
        return Json::null();
    });
    table.task_async<>("open_sign_in_page", {}, [](CommandContext& context, AnswerSink sink) {
        const auto service = account_service(context.app);
        if (!service) return sink(std::unexpected(unavailable_error(context.app)));
        open_verification_page(*service, [sink](std::expected<void, AccountErrorKind> opened) {
            if (!opened) return sink(std::unexpected(account_command_error(opened.error())));
            sink(Json::null());
        });
    });
}

}  // namespace fernwick::account
