// The account service: the one long-lived object that knows who is signed in, registered as the
// managed state `fernwick::Online`.
//
// It holds the service's HTTP client, the credential store, and the account state behind one
// lock: the state value the page shows (`AccountState`), the saved session, the time of the last
// refresh, the session generation and the opened credential entry. Every change of the state value
// is queued, in order, under the lock and emitted as "account-changed" by one task at a time after
// the lock is released, so a listener may read the account. At start it restores the stored
// session once and refreshes it every 1800 s (and on focus) when 300 s have passed since the last
// refresh.
//
// The credential store is touched in two ways only. Loading (which may ask to unlock the store)
// runs on the pool for blocking work with no lock held. Writing and deleting run under the lock so
// they never interleave, after an unlock on the pool for blocking work; under the lock they never
// ask the learner (a locked store fails them at once) and give up after 5 s.
//
// Thread-safety: every function may be called from any thread. The lock is held only for copies,
// comparisons, state changes and a credential write or delete; a poisoned lock ends the process
// with "fernwick: account state lock poisoned".
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "fernwick/account/account_http.hpp"
#include "fernwick/account/account_records.hpp"
#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/platform/credential_store.hpp"
#include "fernwick/service/http_client.hpp"
#include "fernwick/sync.hpp"

namespace fernwick {
class CommandTable;
}

namespace fernwick::account {

// A refresh is due this long after the last one began.
inline constexpr Duration kRefreshSpacing = std::chrono::seconds(300);
// The refresh timer's period.
inline constexpr Duration kRefreshPeriod = std::chrono::seconds(1800);

struct SignInFlow {
    std::string user_code;
    std::string verification_uri;
    std::int64_t expires_at = 0;  // milliseconds since 1970, UTC
    bool operator==(const SignInFlow&) const = default;
};

// The state value the page shows.
struct AccountState {
    enum class Kind : std::uint8_t { loading, signed_out, starting, pending, signed_in, checking, offline, failed };
    Kind kind = Kind::loading;
    std::optional<SignInFlow> flow;       // pending
    std::optional<AccountView> account;   // signed_in, checking, offline
    AccountErrorKind code = AccountErrorKind::server;  // failed

    static AccountState of(Kind kind) { return {kind, {}, {}, AccountErrorKind::server}; }
    static AccountState with_account(Kind kind, AccountView account) { return {kind, {}, std::move(account), {}}; }
    static AccountState pending(SignInFlow flow) { return {Kind::pending, std::move(flow), {}, {}}; }
    static AccountState failed(AccountErrorKind code) { return {Kind::failed, {}, {}, code}; }
    bool operator==(const AccountState&) const = default;
};

// A flow's JSON: {"user_code","verification_uri","expires_at"}.
void write_sign_in_flow(fernwick_core::json::Writer& writer, const SignInFlow& flow);
std::string sign_in_flow_json(const SignInFlow& flow);

// Its JSON: {"state":name} with "flow", "account" or "code" after it.
std::string account_state_json(const AccountState& state);

// What the account-state lock guards.
struct AccountData {
    AccountState state;
    std::optional<SavedSession> session;
    std::optional<SteadyTime> last_refresh;
    std::uint64_t generation = 0;
    std::shared_ptr<platform::CredentialEntry> entry;  // set by the first successful load, never cleared
};

// Held while a refresh or a sign-in runs; given back when the last copy goes.
class RefreshPermit {
public:
    explicit RefreshPermit(std::shared_ptr<std::atomic<bool>> gate) : gate_(std::move(gate)) {}
    ~RefreshPermit() { gate_->store(false); }
    RefreshPermit(const RefreshPermit&) = delete;
    RefreshPermit& operator=(const RefreshPermit&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> gate_;
};

struct AccountConfig {
    std::string application_id;
    std::unique_ptr<service::HttpClient> client;
    std::shared_ptr<platform::CredentialStore> store;
};

class AccountService : public std::enable_shared_from_this<AccountService> {
public:
    using Guard = PoisonableMutex<AccountData>::Guard;

    AccountService(AppHandle& app, AccountConfig config);

    AppHandle& app() { return app_; }
    Runtime& runtime() { return app_.runtime(); }
    service::HttpClient& client() { return *config_.client; }
    const std::string& application_id() const { return config_.application_id; }
    // The credential entry of this service's host.
    platform::CredentialTarget session_target() const;
    const std::shared_ptr<platform::CredentialStore>& store() const { return config_.store; }

    // The account state; ends the process when an earlier holder unwound.
    Guard lock();
    // Queues "account-changed" with the state value; call with the lock held, after each change.
    void state_changed(const AccountData& data);
    // Advances the generation and publishes it; call with the lock held.
    void advance_generation(AccountData& data);
    // Each new generation, published under the lock.
    Watched<std::uint64_t>& generation_watch() { return generation_watch_; }

    // The refresh gate: a permit, or none when a refresh or a sign-in holds it.
    std::shared_ptr<RefreshPermit> try_refresh_gate();

    // Keeps an auth call alive until its answer arrives; `finished` forgets it.
    void keep_call(std::uint64_t id, AuthCall call);
    void finished(std::uint64_t id);
    std::uint64_t next_call_id() { return next_call_.fetch_add(1); }
    // Auth calls kept and still waiting for their answer; tests wait for none to be left.
    std::size_t calls_in_flight();

    // Keeps the wait of the sign-in's polling task, which ends with the service. A wait replaces
    // the one kept before it (ended by then); a wait older than the kept one is dropped.
    void keep_wait(std::uint64_t serial, WaitHandle wait);
    std::uint64_t next_wait_serial() { return next_wait_.fetch_add(1); }

private:
    void emit_queued();

    AppHandle& app_;
    AccountConfig config_;
    std::shared_ptr<std::atomic<bool>> gate_ = std::make_shared<std::atomic<bool>>(false);
    Watched<std::uint64_t> generation_watch_{0};
    PoisonableMutex<AccountData> state_;

    std::mutex events_mutex_;  // taken inside the account lock only to queue
    std::deque<std::string> queued_events_;
    bool emitting_ = false;

    std::mutex calls_mutex_;
    std::map<std::uint64_t, AuthCall> calls_;
    std::set<std::uint64_t> finished_early_;
    std::atomic<std::uint64_t> next_call_{1};

    std::mutex wait_mutex_;
    WaitHandle wait_;
    std::uint64_t wait_serial_ = 0;
    std::atomic<std::uint64_t> next_wait_{1};
};

// What a caller acting for the signed-in learner holds: whose session, and which generation.
struct SessionHandle {
    std::string account_id;
    std::shared_ptr<AccountService> service;
    std::uint64_t generation = 0;
};

// "unauthorized" "Sign in to use shared decks." without a saved session.
std::expected<SessionHandle, CommandError> current_session(const std::shared_ptr<AccountService>& service);
// The saved session while it is the handle's (same generation and account id); else "cancelled"
// "The signed-in account changed.". The caller holds the lock.
std::expected<const SavedSession*, CommandError> require_same_account(const SessionHandle& handle,
                                                                      const AccountData& data);
// Runs `then` after unlocking the store on the pool for blocking work, so that a write or delete
// under the lock never waits for the learner. Without an entry nothing needs unlocking.
void after_unlock(const std::shared_ptr<AccountService>& service, std::function<void()> then);
// Sets `failed` with the kind when the generation is still `generation`.
void fail_if_current(AccountService& service, std::uint64_t generation, AccountErrorKind kind);

using RefreshDone = std::function<void(std::expected<AccountState, AccountErrorKind>)>;
// One session refresh: the first loads the stored session, then the service confirms it. Gives
// the state at its end, or a failure kind ("busy" while another refresh or a sign-in runs).
void refresh_session(const std::shared_ptr<AccountService>& service, RefreshDone done);
// A refresh whose result is dropped.
void refresh_in_background(const std::shared_ptr<AccountService>& service);
// Starts a background refresh when a session exists and 300 s have passed since the last one.
void refresh_account_if_due(const std::shared_ptr<AccountService>& service);
// Signs out locally and at the service; `expected_account`, when given, must be the signed-in id.
void sign_out(const std::shared_ptr<AccountService>& service, std::optional<std::string> expected_account,
              std::function<void(std::expected<void, AccountErrorKind>)> done);

// Starts the restore and the refresh timer (its first tick at once does nothing).
void start_account_tasks(const std::shared_ptr<AccountService>& service);

// For the account commands: the service of `Online`, or none while it is unavailable, and the
// failure every account command then answers.
std::shared_ptr<AccountService> account_service(AppHandle& app);
CommandError unavailable_error(AppHandle& app);

// `account`, `refresh_account` and `sign_out`.
void register_account_commands(CommandTable& table);

}  // namespace fernwick::account

namespace fernwick {

// The managed state: the account service, or none when it could not be built.
struct Online {
    std::shared_ptr<account::AccountService> service;
    AccountErrorKind kind = AccountErrorKind::server;
    bool unavailable() const { return service == nullptr; }
};

struct OnlineSetup {
    std::string application_id;
    std::string service_origin;
    std::shared_ptr<platform::CredentialStore> store;
};

// Builds the account service, registers it as `Online` and starts its tasks; an origin the HTTP
// client refuses (or no store) registers it unavailable, silently.
void register_online(AppHandle& app, OnlineSetup setup);

}  // namespace fernwick
