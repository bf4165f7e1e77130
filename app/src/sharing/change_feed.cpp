/*
 * Follows the account's change feed in an endless loop of requests. cycle() asks for changes after
 * the last known revision and races the answer against two wake signals; answer() checks what
 * came, emits "profile-changed" and passes a new deck revision on through sync_context; conclude()
 * sets the feed's status and starts the next cycle, at once or after a wait. Each stage takes a
 * step number, and keep() uses it to drop handles that a later step has overtaken. The callbacks
 * hold weak pointers, so the loop ends when its owner lets go.
 */
#include "fernwick/sharing/change_feed.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <utility>

#include "fernwick/account/account.hpp"
#include "fernwick/account/sharing_http.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::sharing {

namespace {

namespace json = fernwick_core::json;

// Revisions of the feed are whole numbers below 2^53.
constexpr std::uint64_t kRevisionBound = std::uint64_t{1} << 53;

CommandError invalid_feed_error() { return CommandError("invalid-response", "The account change feed is not valid."); }

// A valid answer of the feed.
struct FeedAnswer {
    std::uint64_t revision = 0;
    bool has_profile = false;
    std::uint64_t profile = 0;
    std::uint64_t people = 0;

    // Separates deck changes from people changes. With revision 12 and people 5 this is 7; if both
    // rise by one it stays 7, and answer() sends no new sync context. read_feed_answer refuses
    // people above revision, so the subtraction can't wrap.
    std::uint64_t deck_revision() const { return revision - people; }
};

// A member that must be a JSON integer (no fraction, no exponent, not negative) below 2^53;
// none when it is absent, an error when it is anything else.
std::expected<std::optional<std::uint64_t>, CommandError> feed_number(const json::Value& answer, const char* key) {
    const auto found = answer.find(key);
    if (found == answer.end()) return std::nullopt;
    // The type is tested before the value is read. 2^53 itself is refused and 2^53 - 1 passes.
    if (!found->is_number_unsigned() || found->get<std::uint64_t>() >= kRevisionBound) {
        return std::unexpected(invalid_feed_error());
    }
    return found->get<std::uint64_t>();
}

std::expected<FeedAnswer, CommandError> read_feed_answer(const json::Value& answer) {
    if (!answer.is_object()) return std::unexpected(invalid_feed_error());
    auto revision = feed_number(answer, "revision");
    auto profile = feed_number(answer, "profile");
    auto people = feed_number(answer, "people");
    // `revision` must be present, while `profile` and `people` come together or not at all. The
    // three error tests come first because the later ones look inside the results.
    if (!revision || !profile || !people || !*revision || profile->has_value() != people->has_value()) {
        return std::unexpected(invalid_feed_error());
    }
    // Without a profile both numbers become 0, so the deck revision equals the whole revision.
    FeedAnswer read{**revision, profile->has_value(), profile->value_or(0), people->value_or(0)};
    if (read.people > read.revision) return std::unexpected(invalid_feed_error());
    return read;
}

// The feed's memory of its last valid answer.
struct FeedCursor {
    // The root and the generation say which library and session the numbers belong to; cycle()
    // forgets the cursor when either has changed.
    std::filesystem::path root;
    std::uint64_t generation = 0;
    bool has_profile = false;
    std::uint64_t profile = 0;
    std::uint64_t people = 0;
    std::uint64_t revision = 0;
    std::uint64_t deck_revision = 0;
};

// The values of the last "profile-changed" sent.
struct ReportedProfile {
    std::uint64_t generation = 0;
    std::uint64_t profile = 0;
    std::uint64_t people = 0;
    // The generation takes part, so a new session reports its profile even when the numbers are
    // the same.
    bool operator==(const ReportedProfile&) const = default;
};

// Must be owned by a shared_ptr, because the callbacks are built from weak_from_this(). The steps
// follow one another: after starting a race, a step touches only the fields under wait_mutex_.
// That is why cursor_, reported_, wait_next_ and backoff_ need no lock, and why new code must not
// use them after a race has started.
class ChangeFeed : public std::enable_shared_from_this<ChangeFeed> {
public:
    // The last initializer reads the member sharing_, as the parameter has been moved from by
    // then. This relies on sharing_ being declared before backoff_.
    ChangeFeed(AppHandle& app, std::shared_ptr<SharingService> sharing)
        : app_(app), sharing_(std::move(sharing)), backoff_(sharing_->timings.retry_first) {}

    void start() {
        app_.runtime().spawn([weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->cycle();
        });
    }

private:
    Runtime& runtime() { return app_.runtime(); }

    // Keeps what the step just started (a wait, and the request it races). A wait that ended
    // already, and whose callback began the next step, is older than the kept one and is dropped.
    void keep(std::uint64_t step, WaitHandle wait, account::SharingCall call = {}) {
        std::lock_guard lock(wait_mutex_);
        // For example, cycle() takes step 5 and its race ends at once; the callback moves step_ to
        // 6, and the late keep(5) must not overwrite the handles of step 6.
        if (step != step_) return;
        wait_ = std::move(wait);
        call_ = std::move(call);
    }
    // Begins a step; the request of the step before, if still in flight, is abandoned.
    std::uint64_t next_step() {
        // Declared before the lock, so it is destroyed after the lock is released and the
        // abandoned request is not torn down under wait_mutex_.
        account::SharingCall dropped;
        std::lock_guard lock(wait_mutex_);
        dropped = std::move(call_);
        call_ = {};
        return ++step_;
    }

    // After this the next request starts from -1, and the next valid answer sends the sync context
    // again and reports its profile, if it has one.
    void forget_cursor() {
        cursor_.reset();
        reported_.reset();
        wait_next_ = false;
    }

    void cycle() {
        // Drops the earlier request before the checks below, which may leave through conclude().
        next_step();
        auto online = require_online_account(app_);
        if (!online) return conclude(std::move(online.error()));
        auto session = account::current_session(*online);
        if (!session) return conclude(std::move(session.error()));
        auto root = shared_library_root(app_);
        if (!root) return conclude(std::move(root.error()));

        // Roots are compared as native strings, so two spellings of one folder count as different,
        // which costs a fresh start and no more.
        if (cursor_ && (cursor_->generation != session->generation || cursor_->root.native() != root->native())) {
            forget_cursor();
        }
        // A sync problem of another session or folder is not this one's.
        const auto context = sharing_->sync_context.get();
        // A missing context counts as a foreign one, so the sync problem is cleared then as well.
        if (!context || context->generation != session->generation || context->root.native() != root->native()) {
            set_sharing_connection_status(*sharing_, app_, ConnectionSlot::sync, std::nullopt);
        }

        // With revision 12 the path is "/changes?after=12&wait=1" after an accepted answer and
        // "...&wait=0" after a profile wake. The full revision is sent, not the deck revision.
        const std::string path = cursor_ ? fmt::format("/changes?after={}&wait={}", cursor_->revision, wait_next_ ? 1 : 0)
                                         : std::string("/changes?after=-1");
        auto answered = std::make_shared<WakeSignal>();
        // Shared by the two callbacks. It is filled before the signal, so the race's callback
        // finds a value whenever the answer wins.
        auto slot = std::make_shared<std::optional<std::expected<json::Value, CommandError>>>();
        // Taken before the request and the race start, since either may finish before keep() is
        // reached.
        const auto step = next_step();
        auto call = account::send_sharing_request<json::Value>(
            *session, path, std::monostate{},
            [answered, slot](std::expected<account::SharingAnswer<json::Value>, CommandError> outcome) {
                if (outcome) {
                    slot->emplace(std::move(outcome->value));
                } else {
                    slot->emplace(std::unexpected(std::move(outcome.error())));
                }
                answered->signal();
            });
        // The order of the wakes gives the winner's number in the switch below: 0 is the answer, 1
        // the feed wake, 2 the profile wake.
        auto race = Race().wake(*answered).wake(sharing_->feed_wake).wake(sharing_->profile_wake);
        keep(step,
             race.start(runtime(),
                        [weak = weak_from_this(), answered, slot, session = std::move(*session),
                         root = std::move(*root)](std::size_t winner) mutable {
                            const auto self = weak.lock();
                            if (!self) return;
                            switch (winner) {
                                case 0: return self->answer(std::move(**slot), session, root);
                                // Starts over without a cursor, so the next valid answer sends the
                                // sync context again even if the deck revision is the same.
                                case 1: self->forget_cursor(); return self->cycle();
                                default:
                                    // Keeps the cursor but forgets what was reported, so the
                                    // profile is emitted again even with unchanged numbers.
                                    self->reported_.reset();
                                    self->wait_next_ = false;
                                    return self->cycle();
                            }
                        }),
             std::move(call));
    }

    void answer(std::expected<json::Value, CommandError> outcome, const account::SessionHandle& session,
                const std::filesystem::path& root) {
        next_step();
        if (!outcome) return conclude(std::move(outcome.error()));
        auto read = read_feed_answer(*outcome);
        if (!read) return conclude(std::move(read.error()));

        const ReportedProfile profile{session.generation, read->profile, read->people};
        if (read->has_profile && (!reported_ || !(*reported_ == profile))) {
            {
                // The session may have been replaced while the request was in flight, so its
                // account is checked again under the lock.
                auto account = session.service->lock();
                if (auto same = account::require_same_account(session, *account); !same) {
                    return conclude(std::move(same.error()));
                }
            }
            // Emitted once the account lock is released: a listener may take it.
            app_.emit("profile-changed",
                      json::to_text(json::Value{{"account", session.account_id},
                                                {"people", read->people},
                                                {"profile", read->profile}}));
            reported_ = profile;
        }

        const auto deck_revision = read->deck_revision();
        // A change of people or profile alone does not get here, because the deck revision then
        // stays the same.
        if (!cursor_ || cursor_->generation != session.generation || cursor_->deck_revision != deck_revision ||
            cursor_->root.native() != root.native()) {
            auto account = session.service->lock();
            if (auto same = account::require_same_account(session, *account); !same) {
                return conclude(std::move(same.error()));
            }
            // Stored under the account lock, so that no context of a replaced session is stored.
            sharing_->sync_context.send(SyncContext{root, session.generation, deck_revision});
        }

        // Stored only after both parts above have succeeded. An earlier return goes through
        // conclude() with an error, which forgets the cursor, so no change is skipped.
        cursor_ = FeedCursor{root,           session.generation, read->has_profile, read->profile, read->people,
                             read->revision, deck_revision};
        wait_next_ = true;
        conclude(std::nullopt);
    }

    // No outcome means success and leads straight to the next cycle. An error forgets the cursor;
    // it is followed by a wait if next_sync_retry gives a problem, and otherwise by an immediate
    // new cycle.
    void conclude(std::optional<CommandError> outcome) {
        const auto problem = next_sync_retry(outcome, backoff_, sharing_->timings);
        set_sharing_connection_status(*sharing_, app_, ConnectionSlot::feed,
                                      problem ? std::optional<std::string>(problem->message) : std::nullopt);
        if (!outcome) return cycle();
        forget_cursor();
        if (!problem) return cycle();
        // The timer and both wakes lead to the same new cycle, so a wake merely cuts the wait
        // short.
        const auto step = next_step();
        keep(step, Race()
                       .timer(problem->wait)
                       .wake(sharing_->feed_wake)
                       .wake(sharing_->profile_wake)
                       .start(runtime(), [weak = weak_from_this()](std::size_t) {
                           if (const auto self = weak.lock()) self->cycle();
                       }));
    }

    AppHandle& app_;
    const std::shared_ptr<SharingService> sharing_;
    std::optional<FeedCursor> cursor_;
    std::optional<ReportedProfile> reported_;
    // True only after an accepted answer; it chooses between wait=1 and wait=0 when there is a
    // cursor.
    bool wait_next_ = false;
    Duration backoff_;

    std::mutex wait_mutex_;
    std::uint64_t step_ = 0;      // under wait_mutex_
    WaitHandle wait_;             // under wait_mutex_
    account::SharingCall call_;   // under wait_mutex_
};

// Keeps the feed alive with the application.
struct ChangeFeedTask {
    std::shared_ptr<ChangeFeed> feed;
};

}  // namespace

void run_change_feed_worker(AppHandle& app, std::shared_ptr<SharingService> sharing) {
    auto feed = std::make_shared<ChangeFeed>(app, std::move(sharing));
    // The application's states take the lasting strong reference. Without it the feed would be
    // destroyed when this function returns, and the weak pointers in its callbacks would find
    // nothing.
    app.states().manage(std::make_shared<ChangeFeedTask>(ChangeFeedTask{feed}));
    feed->start();
}

}  // namespace fernwick::sharing
