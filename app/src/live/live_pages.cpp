/*
 * Ties live connections to the page that opened them and decides whether a connection may still
 * act. A random token names the current page; resetting the page replaces the token and asks the
 * connections to close, so later checks against the old token fail. The token and the connection
 * map share one lock, which callers hold while they use the check and find helpers. Outgoing
 * frames pass through a bounded queue with a byte budget, and incoming ones are tracked until
 * acknowledged. Registration stores either a working service or the error that lookups return
 * later.
 */
#include "fernwick/live/live_pages.hpp"

#include "fernwick/live/live_transport.hpp"
#include "fernwick/platform/uuid.hpp"

namespace fernwick {

LiveShared::LiveShared(std::string origin, std::shared_ptr<LiveHttp> http,
                       std::shared_ptr<account::AccountService> online)
    : origin(std::move(origin)),
      http(std::move(http)),
      online(std::move(online)),
      pages(LivePages{platform::new_random_uuid(), {}}) {}

CommandError stale_page_error() { return CommandError("stale-page", "This page is no longer connected."); }

CommandError live_closed_error() { return CommandError("closed", "The live connection has ended."); }

// The closed case leaves the switch and shares the final return, which also answers for a value
// outside the enum.
CommandError live_error(LiveError error) {
    switch (error) {
        case LiveError::closed:
            break;
        case LiveError::too_large:
            return CommandError("invalid", "The live message is too large.");
        case LiveError::catching_up:
            return CommandError("busy", "The live connection is catching up.");
        case LiveError::invalid_ack:
            return CommandError("invalid", "The live acknowledgement is invalid.");
    }
    return live_closed_error();
}

std::expected<void, LiveOutgoing::Refusal> LiveOutgoing::try_put(std::string text,
                                                                 OneShot<std::expected<void, LiveError>>::Sender done) {
    // The size is taken now because the text is moved into the frame further down.
    const std::size_t bytes = text.size();
    {
        std::lock_guard lock(mutex_);
        std::size_t left = *budget_;
        // The budget can change between the load and the exchange, so a failed exchange reloads
        // left and the check runs again. With 1000 left, a frame of 600 leaves 400; if another
        // sender takes 500 first, the retry sees 500 and refuses.
        do {
            if (left < bytes) return std::unexpected(Refusal::budget);
        } while (!budget_->compare_exchange_weak(left, left - bytes));
        // The reserved bytes pass to the permit before the next two checks, so a refusal there
        // does not need its own code to give them back.
        BudgetHold permit(budget_, bytes);
        if (closed_) return std::unexpected(Refusal::closed);
        if (frames_.size() >= kLiveOutgoingFrames) return std::unexpected(Refusal::full);
        frames_.push_back(OutgoingFrame{std::move(text), std::move(permit), std::move(done)});
    }
    // Signalled after the lock is released, so a woken reader does not run straight into a held
    // mutex.
    arrivals_.signal();
    return {};
}

// Takes the oldest frame without waiting. The permit and the done sender move out with it, so they
// live as long as the caller keeps the frame.
std::optional<OutgoingFrame> LiveOutgoing::try_take() {
    std::lock_guard lock(mutex_);
    if (frames_.empty()) return std::nullopt;
    OutgoingFrame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

void LiveOutgoing::close() {
    // Declared before the lock so that it is destroyed after the unlock: the dropped frames, with
    // their permits and senders, are torn down outside the mutex. Swapping the order would run
    // that work while it is held.
    std::deque<OutgoingFrame> dropped;
    std::lock_guard lock(mutex_);
    // Set under the same lock that try_put holds, so a frame is either queued before this and
    // swept up, or refused as closed.
    closed_ = true;
    dropped.swap(frames_);
}

// The oldest unacknowledged entry sets the deadline, and with nothing pending there is none.
std::optional<SteadyTime> LiveCredits::deadline() const {
    if (pending.empty()) return std::nullopt;
    return pending.front().received_at + kLiveAckDeadline;
}

// One acknowledgement covers everything up to its sequence. With 3, 4 and 5 pending at 100, 200
// and 300 bytes, acknowledging 4 takes 300 off in_flight and leaves 5. Repeating it returns true
// and changes nothing, while 0 or a number beyond last_sequence is refused before any change.
bool LiveCredits::acknowledge(std::uint64_t sequence) {
    if (sequence == 0 || sequence > last_sequence) return false;
    while (!pending.empty() && pending.front().sequence <= sequence) {
        in_flight -= pending.front().bytes;
        pending.pop_front();
    }
    return true;
}

std::expected<std::shared_ptr<LiveShared>, CommandError> get_live_service(AppHandle& app) {
    const auto state = app.states().get<LiveService>();
    if (!state) return std::unexpected(CommandError("offline", "Live editing could not start."));
    // The error can be read here because register_live_service sets it whenever it leaves shared
    // empty.
    if (!state->shared) return std::unexpected(*state->error);
    return state->shared;
}

std::expected<LivePagesGuard, Poisoned> lock_live_pages(LiveShared& service) { return service.pages.lock(); }

std::expected<void, CommandError> check_live_page(const LivePages& pages, std::string_view window,
                                                  std::string_view page) {
    if (window != "main" || page != pages.token) return std::unexpected(stale_page_error());
    return {};
}

// An unknown id and a connection of another page give the same error. The returned shared pointer
// keeps the record alive after the caller lets go of the page lock.
std::expected<std::shared_ptr<LiveConnection>, CommandError> find_live_connection(const LivePages& pages,
                                                                                  std::string_view page,
                                                                                  std::string_view connection) {
    const auto found = pages.connections.find(std::string(connection));
    if (found == pages.connections.end() || found->second->page != page) {
        return std::unexpected(live_closed_error());
    }
    return found->second;
}

bool close_requested(const LiveConnection& record) { return record.close.get().has_value(); }

void request_live_close(LiveConnection& record, std::uint16_t code) {
    // Writers hold the live page lock, so nothing can store a code between the look and the send.
    if (!close_requested(record)) record.close.send(code);
}

void reset_live_page(LiveShared& service, std::string_view window) {
    if (window != "main") return;
    // A poisoned lock is taken anyway, because the old page must lose its access even after a
    // failure elsewhere.
    auto pages = service.pages.lock_ignoring_poison();
    pages->token = platform::new_random_uuid();
    // The records stay in the map and are just asked to close. A connection that already has a
    // close code keeps it.
    for (const auto& [id, record] : pages->connections) request_live_close(*record, 1001);
}

void reset_live_page(AppHandle& app, std::string_view window) {
    const auto state = app.states().get<LiveService>();
    if (state && state->shared) reset_live_page(*state->shared, window);
}

bool live_connection_is_current(LiveShared& service, std::string_view page, std::string_view connection,
                                const AccountBinding& binding) {
    if (!binding.account) return false;
    // The account lock is taken before the page lock and both are held to the end, so the session
    // and the page are judged together. Code that needs both must take them in this order, or two
    // threads can deadlock.
    auto data = binding.account->lock();
    const account::SessionHandle session{binding.account_id, binding.account, binding.generation};
    if (!account::require_same_account(session, *data)) return false;
    // A poisoned page lock counts as not current, unlike in reset_live_page, so doubt ends in a
    // refusal.
    auto pages = service.pages.lock();
    if (!pages) return false;
    if (!check_live_page(**pages, "main", page)) return false;
    const auto record = find_live_connection(**pages, page, connection);
    return record && !close_requested(**record);
}

std::function<bool()> make_still_current(const std::shared_ptr<LiveShared>& service, std::string page,
                                         std::string connection, std::shared_ptr<AccountBinding> binding) {
    // The weak pointer keeps a stored callback from holding the service alive. Once the service is
    // gone the answer is false.
    return [weak = std::weak_ptr<LiveShared>(service), page = std::move(page), connection = std::move(connection),
            binding = std::move(binding)] {
        const auto held = weak.lock();
        return held && binding && live_connection_is_current(*held, page, connection, *binding);
    };
}

// Stores a state even when setup fails, so get_live_service can report the reason instead of
// finding nothing.
void register_live_service(AppHandle& app, LiveSetup setup) {
    auto state = std::make_shared<LiveService>();
    const auto online = app.states().get<Online>();
    if (!online || online->unavailable()) {
        state->error = account_command_error(online ? online->kind : AccountErrorKind::server);
    } else {
        LiveHttp::Options options;
        options.ca_pem = std::move(setup.ca_pem);
        if (auto http = LiveHttp::build(setup.service_origin, app.runtime(), std::move(options))) {
            // The origin is copied, not moved, because LiveHttp::build has just used it from the
            // same setup.
            state->shared = std::make_shared<LiveShared>(setup.service_origin, std::move(*http), online->service);
        } else {
            state->error = CommandError("offline", "Live editing could not start.");
        }
    }
    app.states().manage(std::move(state));
}

}  // namespace fernwick
