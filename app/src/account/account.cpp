/*
 * Keeps the app's signed-in account: loads the saved session, confirms it with the service, signs
 * out, reports changes as events and answers the commands. Account data sits behind one lock
 * together with a generation number. A refresh leaves the lock for the network, notes the
 * generation and compares it on return, so an answer meant for an earlier session changes nothing.
 * register_online builds the service and starts the tasks; refresh_session then runs the load,
 * confirm_session and apply_answer in turn, holding a permit so that refreshes do not overlap.
 */
#include "fernwick/account/account.hpp"

#include <cstdio>
#include <cstdlib>

#include "fernwick/account/stored_session.hpp"
#include "fernwick/dispatcher.hpp"

namespace fernwick::account {

namespace json = fernwick_core::json;
using Kind = AccountState::Kind;

namespace {

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::loading: return "loading";
        case Kind::signed_out: return "signed_out";
        case Kind::starting: return "starting";
        case Kind::pending: return "pending";
        case Kind::signed_in: return "signed_in";
        case Kind::checking: return "checking";
        case Kind::offline: return "offline";
        case Kind::failed: return "failed";
    }
    return "loading";
}

CommandError cancelled_error() {
    return CommandError("cancelled", "The signed-in account changed.");
}

// Carried from step to step of one refresh. Keeping the permit here makes it live until the result
// has been handed to `done`.
struct Refresh {
    std::shared_ptr<AccountService> service;
    std::shared_ptr<RefreshPermit> permit;
    RefreshDone done;
};

// Steps 6 to 9: the service's answer, applied unless the session changed meanwhile.
void apply_answer(const Refresh& refresh, std::uint64_t generation, const std::string& token,
                  const std::expected<AccountView, AccountErrorKind>& answer) {
    auto& service = *refresh.service;
    std::expected<AccountState, AccountErrorKind> result = std::unexpected(AccountErrorKind::server);
    {
        auto data = service.lock();
        // A sign-out or another change has overtaken the request, so the answer is dropped and the
        // caller gets the state as it is now, not an error.
        if (data->generation != generation) {
            result = data->state;
        } else if (answer) {
            // The same token and account are already held, so nothing needs to be written.
            // answer_writes makes the same test to decide whether the store needs unlocking first.
            if (data->session && data->session->token == token && data->session->account == *answer) {
                data->state = AccountState::with_account(Kind::signed_in, *answer);
                service.state_changed(*data);
                result = data->state;
            } else if (!data->entry) {
                result = std::unexpected(AccountErrorKind::credential_storage);
            } else {
                SavedSession confirmed{token, *answer};
                // The store is written before the session in memory, so a failed save leaves the
                // earlier session in place and only the state shows the failure.
                if (auto saved = save_stored_session(*data->entry, confirmed)) {
                    data->session = std::move(confirmed);
                    data->state = AccountState::with_account(Kind::signed_in, *answer);
                    service.state_changed(*data);
                    result = data->state;
                } else {
                    data->state = AccountState::failed(saved.error());
                    service.state_changed(*data);
                    result = std::unexpected(saved.error());
                }
            }
        } else if (answer.error() == AccountErrorKind::unauthorized) {
            // Makes handles from current_session stop matching in require_same_account. The
            // session in memory goes even if deleting the stored copy fails; that outcome only
            // picks the error.
            service.advance_generation(*data);
            data->session.reset();
            if (!data->entry) {
                result = std::unexpected(AccountErrorKind::credential_storage);
            } else if (auto deleted = delete_stored_session(*data->entry)) {
                data->state = AccountState::failed(AccountErrorKind::unauthorized);
                service.state_changed(*data);
                result = data->state;
            } else {
                data->state = AccountState::failed(deleted.error());
                service.state_changed(*data);
                result = std::unexpected(deleted.error());
            }
        } else {
            // Other failures, such as no network, say nothing about the session: it is kept and
            // shown as offline while the caller still gets the error.
            if (data->session) {
                data->state = AccountState::with_account(Kind::offline, data->session->account);
                service.state_changed(*data);
            }
            result = std::unexpected(answer.error());
        }
    }
    // Called with the lock released, so `done` may use the service again.
    refresh.done(std::move(result));
}

// Whether applying the answer would write or delete the stored session.
bool answer_writes(AccountService& service, const std::string& token,
                   const std::expected<AccountView, AccountErrorKind>& answer) {
    if (!answer) return answer.error() == AccountErrorKind::unauthorized;
    auto data = service.lock();
    return !(data->session && data->session->token == token && data->session->account == *answer);
}

// Steps 4 and 5: asks the service about the saved session.
void confirm_session(Refresh refresh) {
    auto& service = *refresh.service;
    std::string token;
    std::uint64_t generation = 0;
    std::optional<AccountState> unchanged;
    {
        auto data = service.lock();
        if (!data->session) {
            unchanged = data->state;
        } else {
            token = data->session->token;
            data->last_refresh = service.runtime().clock().now();
            generation = data->generation;
        }
    }
    if (unchanged) return refresh.done(std::move(*unchanged));
    const auto id = service.next_call_id();
    // The service keeps the call and the call keeps this callback, so a shared pointer here would
    // keep the service alive through itself. An answer that comes after the service is gone is
    // dropped.
    std::weak_ptr<AccountService> weak = refresh.service;
    auto call = fetch_session(
        service.runtime(), service.client(), token,
        [weak, id, generation, token, permit = refresh.permit,
         done = refresh.done](std::expected<AccountView, AccountErrorKind> answer) mutable {
            auto held = weak.lock();
            if (!held) return;
            held->finished(id);
            Refresh refresh{held, std::move(permit), std::move(done)};
            // An answer that leaves the store untouched is applied at once; one that writes goes
            // through after_unlock first. apply_answer checks the generation under the lock, as
            // the session can change on the way.
            if (!answer_writes(*held, token, answer)) return apply_answer(refresh, generation, token, answer);
            after_unlock(held, [refresh, generation, token, answer] { apply_answer(refresh, generation, token, answer); });
        });
    service.keep_call(id, std::move(call));
}

}  // namespace

void write_sign_in_flow(json::Writer& writer, const SignInFlow& flow) {
    writer.begin_object();
    writer.key("user_code");
    writer.string(flow.user_code);
    writer.key("verification_uri");
    writer.string(flow.verification_uri);
    writer.key("expires_at");
    writer.number(flow.expires_at);
    writer.end_object();
}

std::string sign_in_flow_json(const SignInFlow& flow) {
    std::string text;
    json::Writer writer(text);
    write_sign_in_flow(writer, flow);
    return text;
}

// The fields depend on the kind: signed_out gives {"state":"signed_out"}, while failed adds
// "code", pending adds "flow" and the kinds with an account add "account".
std::string account_state_json(const AccountState& state) {
    std::string text;
    text.reserve(128);
    json::Writer writer(text);
    writer.begin_object();
    writer.key("state");
    writer.string(kind_name(state.kind));
    switch (state.kind) {
        case Kind::pending:
            writer.key("flow");
            write_sign_in_flow(writer, state.flow.value_or(SignInFlow{}));
            break;
        case Kind::signed_in:
        case Kind::checking:
        case Kind::offline:
            writer.key("account");
            write_account_view(writer, state.account.value_or(AccountView{}));
            break;
        case Kind::failed:
            writer.key("code");
            writer.string(account_error_code(state.code));
            break;
        default:
            break;
    }
    writer.end_object();
    return text;
}

// --- The service -----------------------------------------------------------------------------

AccountService::AccountService(AppHandle& app, AccountConfig config) : app_(app), config_(std::move(config)) {}

platform::CredentialTarget AccountService::session_target() const {
    return account::session_target(config_.application_id, origin_host(config_.client->origin()));
}

AccountService::Guard AccountService::lock() {
    auto guard = state_.lock();
    if (!guard) {
        std::fputs("fernwick: account state lock poisoned\n", stderr);
        std::abort();
    }
    return std::move(*guard);
}

// Call with the account lock held, as the callers here do: the queue then gets the states in the
// order they were set. Emitting happens on a spawned task, so listeners run without that lock and
// may take it.
void AccountService::state_changed(const AccountData& data) {
    auto payload = account_state_json(data.state);
    std::lock_guard lock(events_mutex_);
    queued_events_.push_back(std::move(payload));
    // A running emit_queued will pick the new text up; a second task could deliver events out of
    // order.
    if (emitting_) return;
    emitting_ = true;
    runtime().spawn([weak = weak_from_this()] {
        if (auto service = weak.lock()) service->emit_queued();
    });
}

void AccountService::emit_queued() {
    for (;;) {
        std::string payload;
        {
            std::lock_guard lock(events_mutex_);
            if (queued_events_.empty()) {
                // Cleared under the same mutex as the empty check, so an event queued right after
                // it starts a new task instead of being left behind.
                emitting_ = false;
                return;
            }
            payload = std::move(queued_events_.front());
            queued_events_.pop_front();
        }
        app_.emit("account-changed", payload);
    }
}

// Takes the data, which the caller reaches by holding the lock. The new number makes older handles
// and pending answers stale, and the send passes it to those watching.
void AccountService::advance_generation(AccountData& data) {
    ++data.generation;
    generation_watch_.send(data.generation);
}

std::shared_ptr<RefreshPermit> AccountService::try_refresh_gate() {
    bool expected = false;
    if (!gate_->compare_exchange_strong(expected, true)) return nullptr;
    return std::make_shared<RefreshPermit>(gate_);
}

// Answer and keeping can come in either order. If finished(7) runs first it notes 7 in
// finished_early_, and keep_call(7) then removes the note and drops the call; otherwise the call
// stays in calls_ until finished(7).
void AccountService::keep_call(std::uint64_t id, AuthCall call) {
    std::lock_guard lock(calls_mutex_);
    // An answer that came before its call was kept needs nothing kept.
    if (finished_early_.erase(id) > 0) return;
    calls_.emplace(id, std::move(call));
}

void AccountService::finished(std::uint64_t id) {
    AuthCall done;  // dropped after the mutex is released
    std::lock_guard lock(calls_mutex_);
    if (const auto found = calls_.find(id); found != calls_.end()) {
        done = std::move(found->second);
        calls_.erase(found);
    } else {
        finished_early_.insert(id);
    }
}

std::size_t AccountService::calls_in_flight() {
    std::lock_guard lock(calls_mutex_);
    return calls_.size();
}

void AccountService::keep_wait(std::uint64_t serial, WaitHandle wait) {
    WaitHandle replaced;  // dropped after the mutex is released
    std::lock_guard lock(wait_mutex_);
    // Waits can arrive out of order: with wait_serial_ at 5, a wait with serial 4 is dropped,
    // while 5 or 6 replaces the kept one.
    if (serial < wait_serial_) {
        replaced = std::move(wait);
        return;
    }
    wait_serial_ = serial;
    replaced = std::exchange(wait_, std::move(wait));
}

// --- Session operations ----------------------------------------------------------------------

void after_unlock(const std::shared_ptr<AccountService>& service, std::function<void()> then) {
    std::shared_ptr<platform::CredentialEntry> entry;
    {
        auto data = service->lock();
        entry = data->entry;
    }
    // With nothing loaded there is nothing to unlock, and `then` runs on the calling thread before
    // this returns.
    if (!entry) return then();
    service->runtime().spawn_blocking([entry = std::move(entry), then = std::move(then)] {
        // The result is ignored: a store that stays locked shows up as the failure of the save or
        // delete that `then` makes.
        static_cast<void>(entry->unlock());
        then();
    });
}

// Ties the account to the generation under one lock; later work passes the handle to
// require_same_account to learn whether both still hold.
std::expected<SessionHandle, CommandError> current_session(const std::shared_ptr<AccountService>& service) {
    auto data = service->lock();
    if (!data->session) return std::unexpected(CommandError("unauthorized", "Sign in to use shared decks."));
    return SessionHandle{data->session->account.id, service, data->generation};
}

// The pointer returned leads into `data`, so it is good only while the caller holds the lock. The
// generation is checked besides the id because signing out and in again with the same account
// gives the same id.
std::expected<const SavedSession*, CommandError> require_same_account(const SessionHandle& handle,
                                                                      const AccountData& data) {
    if (!data.session || data.generation != handle.generation || data.session->account.id != handle.account_id) {
        return std::unexpected(cancelled_error());
    }
    return &*data.session;
}

void fail_if_current(AccountService& service, std::uint64_t generation, AccountErrorKind kind) {
    auto data = service.lock();
    if (data->generation != generation) return;
    data->state = AccountState::failed(kind);
    service.state_changed(*data);
}

// `done` may run before this returns, as it does when another refresh holds the gate. While no
// entry has been loaded, the stored session is first read on a blocking thread; afterwards
// refreshes go straight to confirm_session.
void refresh_session(const std::shared_ptr<AccountService>& service, RefreshDone done) {
    auto permit = service->try_refresh_gate();
    if (!permit) return done(std::unexpected(AccountErrorKind::busy));
    Refresh refresh{service, std::move(permit), std::move(done)};
    std::uint64_t generation = 0;
    bool loaded_before = false;
    {
        auto data = service->lock();
        loaded_before = data->entry != nullptr;
        generation = data->generation;
    }
    if (loaded_before) return confirm_session(std::move(refresh));
    service->runtime().spawn_blocking([refresh = std::move(refresh), generation]() mutable {
        auto& service = *refresh.service;
        auto loaded = load_stored_session(service.store(), service.session_target());
        std::optional<AccountErrorKind> failure;
        {
            auto data = service.lock();
            if (!loaded) {
                // A load that failed after the session changed still tells its caller, but leaves
                // the newer state alone.
                if (data->generation == generation) {
                    data->state = AccountState::failed(loaded.error());
                    service.state_changed(*data);
                }
                failure = loaded.error();
            } else if (data->generation != generation) {
                failure = AccountErrorKind::expired;
            }
            if (!failure) {
            data->entry = std::move(loaded->entry);
            data->session = std::move(loaded->session);
            data->state = data->session ? AccountState::with_account(Kind::checking, data->session->account)
                                        : AccountState::of(Kind::signed_out);
            service.state_changed(*data);
            }
        }
        if (failure) return refresh.done(std::unexpected(*failure));
        confirm_session(std::move(refresh));
    });
}

void refresh_in_background(const std::shared_ptr<AccountService>& service) {
    refresh_session(service, [](std::expected<AccountState, AccountErrorKind>) {});
}

void refresh_account_if_due(const std::shared_ptr<AccountService>& service) {
    {
        auto data = service->lock();
        const auto now = service->runtime().clock().now();
        if (!data->session) return;
        // A clock reading before the last refresh counts as too early, which also keeps the
        // subtraction from going negative.
        if (data->last_refresh && (now < *data->last_refresh || now - *data->last_refresh < kRefreshSpacing)) return;
        // Set under the same lock as the test, so two callers at once cannot both find a refresh
        // due.
        data->last_refresh = now;
    }
    service->runtime().spawn([service] { refresh_in_background(service); });
}

void sign_out(const std::shared_ptr<AccountService>& service, std::optional<std::string> expected_account,
              std::function<void(std::expected<void, AccountErrorKind>)> done) {
    after_unlock(service, [service, expected_account = std::move(expected_account), done = std::move(done)] {
        std::optional<SavedSession> taken;
        std::optional<AccountErrorKind> failure;
        {
            auto data = service->lock();
            // An `expected_account` lets the caller sign out only the account it names; with none
            // given, whichever account is signed in goes.
            if (expected_account && (!data->session || data->session->account.id != *expected_account)) {
                failure = AccountErrorKind::cancelled;
            } else if (!data->entry) {
                failure = AccountErrorKind::credential_storage;
            } else if (auto deleted = delete_stored_session(*data->entry); !deleted) {
                // The stored copy is deleted before anything else changes, so on failure the
                // session, state and generation stay as they were.
                failure = deleted.error();
            } else {
                service->advance_generation(*data);
                taken = std::move(data->session);
                // A moved-from optional still holds a value, so it must be emptied.
                data->session.reset();
                data->state = AccountState::of(Kind::signed_out);
                service->state_changed(*data);
            }
        }
        if (failure) return done(std::unexpected(*failure));
        if (!taken) return done({});
        // The account is already signed out locally at this point; the service's answer only
        // reaches `done` and brings nothing back.
        const auto id = service->next_call_id();
        std::weak_ptr<AccountService> weak = service;
        service->keep_call(id, post_sign_out(service->runtime(), service->client(), taken->token,
                                         [weak, id, done](std::expected<void, AccountErrorKind> answer) {
                                             if (auto held = weak.lock()) held->finished(id);
                                             done(answer);
                                         }));
    });
}

// --- Start-up ----------------------------------------------------------------------------------

namespace {

// The timer keeps its grid: tick n falls at start + n periods; ticks that were missed are skipped.
void schedule_tick(std::weak_ptr<AccountService> weak, SteadyTime start, std::uint64_t tick) {
    auto service = weak.lock();
    if (!service) return;
    auto& clock = service->runtime().clock();
    const auto deadline = start + kRefreshPeriod * static_cast<std::int64_t>(tick);
    const auto now = clock.now();
    // Late ticks do not shift later ones. If the timer for tick 2 runs at 3.4 periods, elapsed /
    // kRefreshPeriod is 3 and the next tick is 4, at start + 4 periods; tick 3 is skipped.
    service->runtime().after(deadline > now ? deadline - now : Duration::zero(), [weak, start] {
        auto service = weak.lock();
        if (!service) return;
        refresh_account_if_due(service);
        const auto elapsed = service->runtime().clock().now() - start;
        schedule_tick(weak, start, static_cast<std::uint64_t>(elapsed / kRefreshPeriod) + 1);
    });
}

}  // namespace

void start_account_tasks(const std::shared_ptr<AccountService>& service) {
    service->runtime().spawn([service] { refresh_in_background(service); });
    // The first tick, at once, is consumed without action.
    schedule_tick(service, service->runtime().clock().now(), 1);
}

// --- Commands ------------------------------------------------------------------------------------

std::shared_ptr<AccountService> account_service(AppHandle& app) {
    const auto online = app.states().get<Online>();
    // Null when register_online had no store or could not build the client; commands then answer
    // with unavailable_error.
    return online ? online->service : nullptr;
}

CommandError unavailable_error(AppHandle& app) {
    const auto online = app.states().get<Online>();
    return account_command_error(online ? online->kind : AccountErrorKind::server);
}

void register_account_commands(CommandTable& table) {
    table.task<>("account", {}, [](CommandContext& context) -> Answer {
        const auto service = account_service(context.app);
        if (!service) return std::unexpected(unavailable_error(context.app));
        AccountState state;
        {
            auto data = service->lock();
            state = data->state;
        }
        return Json{account_state_json(state)};
    });
    table.task_async<>("refresh_account", {}, [](CommandContext& context, AnswerSink sink) {
        const auto service = account_service(context.app);
        if (!service) return sink(std::unexpected(unavailable_error(context.app)));
        refresh_session(service, [sink](std::expected<AccountState, AccountErrorKind> result) {
            if (!result) return sink(std::unexpected(account_command_error(result.error())));
            sink(Json{account_state_json(*result)});
        });
    });
    table.task_async<std::optional<std::string>>(
        "sign_out", {"expectedAccount"},
        [](CommandContext& context, AnswerSink sink, std::optional<std::string> expected) {
            const auto service = account_service(context.app);
            if (!service) return sink(std::unexpected(unavailable_error(context.app)));
            sign_out(service, std::move(expected), [sink](std::expected<void, AccountErrorKind> result) {
                if (!result) return sink(std::unexpected(account_command_error(result.error())));
                sink(Json::null());
            });
        });
}

}  // namespace fernwick::account

namespace fernwick {

void register_online(AppHandle& app, OnlineSetup setup) {
    auto online = std::make_shared<Online>();
    if (setup.store) {
        if (auto client = service::HttpClient::build(setup.service_origin, app.runtime().clock())) {
            online->service = std::make_shared<account::AccountService>(
                app, account::AccountConfig{std::move(setup.application_id), std::move(*client), std::move(setup.store)});
        }
    }
    // Managed before the tasks start, and even without a service, so commands can find it and give
    // an error.
    app.states().manage(online);
    if (online->service) account::start_account_tasks(online->service);
}

}  // namespace fernwick
