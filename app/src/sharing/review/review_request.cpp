/*
 * Carries one review request from its common checks to a single answer. Stop and status are
 * answered straight after the checks, while the other actions first need a permit. A new review is
 * read from disk, sent to the service, built and then stored; later actions find it again by
 * token, and an apply goes on to check its selection and have the packet admitted. Work is split
 * between blocking jobs and callbacks, and after each job or service call the context is checked
 * again before the result is used. The callbacks own the action, which keeps it and its permit
 * alive until the answer.
 */
#include "fernwick/sharing/review/review_request.hpp"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fernwick/shared.hpp"
#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/review/held_review.hpp"
#include "fernwick/sharing/review/review_selection.hpp"
#include "fernwick/sharing/review/review_view.hpp"
#include "fernwick/sharing/review_apply_status.hpp"
#include "fernwick/sharing/review_queue.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick_core/managed/publication.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick::sharing::review {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

// The most card ids a selection may name.
constexpr std::size_t kMaxSelectedIds = 20'000;

bool named(std::string_view action, std::string_view name) { return action == name; }

// For a job that failed as such; errors found by the job's own code arrive separately as a
// CommandError.
CommandError io_error(const JobFailure& failure) { return CommandError("io", failure.message); }

// `source` of "review-file": exactly "mirror" or "previous"; with "previous" the `publication`
// text, passed on as written once it reads as a UUID.
std::expected<std::optional<std::string>, CommandError> read_source(const json::Value& input) {
    // The lookup is made only on an object. For other input the iterator is never examined,
    // because the object test below comes first.
    const auto source = input.is_object() ? input.find("source") : input.end();
    if (!input.is_object() || source == input.end() || !source->is_string()) {
        return std::unexpected(CommandError("invalid", "Invalid review source."));
    }
    const auto& text = source->get_ref<const std::string&>();
    // Success with an empty optional stands for "mirror". A publication sent along with it is
    // ignored, not checked.
    if (text == "mirror") return std::optional<std::string>();
    if (text != "previous") return std::unexpected(CommandError("invalid", "Invalid review source."));
    auto publication = require_review_text(input, "publication");
    if (!publication) return std::unexpected(std::move(publication.error()));
    if (auto parsed = parse_invitation_token(*publication); !parsed) return std::unexpected(std::move(parsed.error()));
    return std::optional<std::string>(std::move(*publication));
}

// `accept_unknown` must be JSON true.
bool accepts_unknown(const json::Value& input) {
    // A missing key, the text "true" and the number 1 all count as no.
    const auto found = input.is_object() ? input.find("accept_unknown") : input.end();
    return input.is_object() && found != input.end() && found->is_boolean() && found->get<bool>();
}

// `selected`: an array of at most 20,000 card ids, in the order given.
std::expected<std::vector<std::string>, CommandError> read_selected(const json::Value& input) {
    const auto found = input.is_object() ? input.find("selected") : input.end();
    // The size is tested before any element is read, so an oversized list costs no more than this
    // comparison.
    if (!input.is_object() || found == input.end() || !found->is_array() || found->size() > kMaxSelectedIds) {
        return std::unexpected(CommandError("invalid", "Invalid reviewed selection."));
    }
    const auto& elements = found->get_ref<const json::Value::array_t&>();
    // The span borrows the elements from the input, which has to stay unchanged during the call.
    return read_selected_card_ids(std::span<const json::Value>(elements.data(), elements.size()));
}

// The review source from the store (closed again before the decks are read).
std::expected<managed::ReviewSource, CommandError> read_source_files(const std::filesystem::path& store,
                                                                     managed::LibraryFolderAccess access,
                                                                     const managed::Replica& replica,
                                                                     const std::optional<std::string>& publication) {
    auto connection = managed::open_shared_store(store);
    if (!connection) return std::unexpected(managed_error_to_command_error(std::move(connection.error())));
    auto source = managed::read_review_source(*connection, access, replica,
                                              publication ? std::optional<std::string_view>(*publication) : std::nullopt);
    // Failures of this read are turned into review errors by review_expired_error, unlike a
    // failure to open the store above.
    if (!source) return std::unexpected(review_expired_error(std::move(source.error())));
    // An empty result without an error is answered as busy, so the user can simply try again.
    if (!*source) return std::unexpected(CommandError("busy", "This file is open elsewhere. Try again when it is saved."));
    return std::move(**source);
}

// The review's candidate and base, read from the store and the library, as decks.
std::expected<ReviewDecks, CommandError> read_review_candidate(const std::filesystem::path& store,
                                                               managed::LibraryFolderAccess access,
                                                               const managed::Replica& replica,
                                                               const std::optional<std::string>& publication) {
    auto source = read_source_files(store, access, replica, publication);
    if (!source) return std::unexpected(std::move(source.error()));
    return load_review_decks(std::move(*source));
}

using Built = std::pair<HeldReview, json::Value>;

// The service's answer as the held review, with its first page.
std::expected<Built, CommandError> build_file_review(ReviewDecks decks, account::Wire answer,
                                                     std::uint64_t generation) {
    auto review = parse_review_answer(std::move(decks), std::move(answer), generation);
    if (!review) return std::unexpected(std::move(review.error()));
    // The page is made from the very object that will be held, so its token and revision match
    // what later requests find. If the page fails, the review is dropped here and never reaches
    // the slot.
    auto held = std::make_shared<const FileReview>(std::move(*review));
    auto page = review_page(*held, 0);
    if (!page) return std::unexpected(std::move(page.error()));
    return Built{std::move(held), std::move(*page)};
}

// One review action, from its common start to its answer.
class ReviewAction : public std::enable_shared_from_this<ReviewAction> {
public:
    ReviewAction(std::shared_ptr<SharingRequest> request, SharingDone done)
        : request_(std::move(request)), done_(std::move(done)) {}

    // Needs the request's deck and session to be set, and the action to be owned by a shared_ptr,
    // since later steps call shared_from_this.
    void start() {
        auto replica = shared_replica(app(), *request_->deck);
        if (!replica) return answer(std::unexpected(std::move(replica.error())));
        if (!*replica) return answer(std::unexpected(not_shared_error()));
        // Kept for the whole action; each later context check compares this copy with the store.
        replica_ = std::move(**replica);
        if (auto joined = require_joined_account(session().account_id, replica_.account); !joined) {
            return answer(std::unexpected(std::move(joined.error())));
        }
        if (auto checked = check(); !checked) return answer(std::unexpected(std::move(checked.error())));

        const auto& action = request_->action;
        // Stop and status come before the permit, so they aren't turned away as busy while an
        // apply or another review is running.
        if (named(action, "review-stop")) {
            // Without the explicit consent nothing is stopped, and the caller learns that a sent
            // request may still finish.
            if (!accepts_unknown(input())) {
                return answer(std::unexpected(
                    CommandError("confirmation-required", "A request already sent may still finish.")));
            }
            auto id = require_review_text(input(), "operation_id");
            if (!id) return answer(std::unexpected(std::move(id.error())));
            return answer(stop_review_apply(*request_->service, app(), session(), replica_, *id));
        }
        if (named(action, "review-status")) {
            auto id = require_review_text(input(), "operation_id");
            if (!id) return answer(std::unexpected(std::move(id.error())));
            return answer(review_apply_status(app(), session(), replica_, *id));
        }

        // Applying and reviewing use separate semaphores, so reading a page isn't refused because
        // an apply is running. The flag also tells answer whether to wake the worker.
        applying_ = named(action, "review-apply") || named(action, "review-retry") || named(action, "review-cancel");
        auto& semaphore = applying_ ? request_->service->apply_semaphore : request_->service->file_review_semaphore;
        // Doesn't wait: if no permit is free the request fails at once as busy, and a closed
        // semaphore gets an error of its own.
        auto permit = semaphore.try_acquire();
        if (!permit) {
            if (permit.error() == SemaphoreError::closed) return answer(std::unexpected(semaphore_closed_error()));
            return answer(std::unexpected(file_review_busy_error()));
        }
        // From here on the permit is held until answer gives it back, across all jobs and
        // callbacks in between.
        permit_.emplace(std::move(*permit));

        if (named(action, "review-retry")) return retry();
        if (named(action, "review-cancel")) {
            auto id = require_review_text(input(), "operation_id");
            if (!id) return answer(std::unexpected(std::move(id.error())));
            return answer(cancel_review_apply(app(), session(), replica_, *id));
        }
        if (named(action, "review-file")) return review_file();
        // A name that none of the tests above match ends up here too. It needs a valid token
        // before read_review_view gets to see it.
        use_held_review();
    }

private:
    AppHandle& app() { return request_->app; }
    const account::SessionHandle& session() const { return *request_->session; }
    const json::Value& input() const { return request_->input; }
    std::expected<void, CommandError> check() { return check_review_context(app(), session(), replica_); }

    // The answer, once: the permit goes back first; the review-apply permit's release wakes the
    // worker that applies reviewed edits.
    void answer(SharingOutcome outcome) {
        // An apply refused as busy has applying_ set but no permit, so the permit decides whether
        // there is anything to release or signal. Signalling before the reset could wake the
        // worker while the permit is still taken.
        if (permit_) {
            permit_.reset();
            if (applying_) request_->service->review_signal->signal();
        }
        // Moved out before the call, so the callback is used up; every path through the action
        // must reach this function just once.
        auto done = std::move(done_);
        done(std::move(outcome));
    }
    // The context check after a wait; its failure is the answer.
    bool still_current() {
        // False means that the answer has already been given, so the caller must return without
        // answering again.
        if (auto checked = check(); !checked) {
            answer(std::unexpected(std::move(checked.error())));
            return false;
        }
        return true;
    }

    void retry() {
        auto id = require_review_text(input(), "operation_id");
        if (!id) return answer(std::unexpected(std::move(id.error())));
        // The callback's reference to this action keeps the permit held until the retry reports
        // its result.
        advance_review_apply(std::move(*id), request_->service, app(), session(), replica_, false,
                             [self = shared_from_this()](Checked<json::Value> result) { self->answer(std::move(result)); });
    }

    void review_file() {
        auto publication = read_source(input());
        if (!publication) return answer(std::unexpected(std::move(publication.error())));
        const auto shared = app().states().get<Shared>();
        if (!shared) return answer(std::unexpected(CommandError::internal()));
        auto store = sharing_store_path(*shared);
        if (!store) return answer(std::unexpected(std::move(store.error())));
        // The job gets its own copies of the store path, replica and publication, so it doesn't
        // read this action from another thread.
        run_blocking(
            app().runtime(),
            [shared, store = std::move(*store), replica = replica_, publication = std::move(*publication)] {
                // The access object is built from references into the shared state, which the
                // captured pointer keeps alive during the job.
                managed::LibraryFolderAccess access{*shared->system.file_system, *shared->system.identities};
                return read_review_candidate(store, access, replica, publication);
            },
            [self = shared_from_this()](std::expected<std::expected<ReviewDecks, CommandError>, JobFailure> read) {
                // The context comes first: if the account or library changed during the wait, that
                // is reported rather than a read error that no longer matters. Then the outer
                // error is a failed job and the inner one a refused file.
                if (!self->still_current()) return;
                if (!read) return self->answer(std::unexpected(io_error(read.error())));
                if (!*read) return self->answer(std::unexpected(std::move(read->error())));
                self->send_review(std::make_shared<ReviewDecks>(std::move(**read)));
            });
    }

    void send_review(std::shared_ptr<ReviewDecks> decks) {
        // Starts as an array so that two decks without cards still send an empty list instead of
        // null.
        json::Value ids = json::Value::array();
        for (const auto& id : decks->card_ids) ids.push_back(id);
        call_sharing_wire(session(), fmt::format("/decks/{}/review", replica_.remote), json::Value{{"ids", std::move(ids)}},
                          [self = shared_from_this(), decks](std::expected<account::Wire, CommandError> wire) {
                              if (!self->still_current()) return;
                              if (!wire) return self->answer(std::unexpected(std::move(wire.error())));
                              // Moves the decks out of the shared holder, which is empty
                              // afterwards, so this callback can run only once.
                              self->build(std::move(*decks), std::move(*wire));
                          });
    }

    void build(ReviewDecks decks, account::Wire wire) {
        run_blocking(
            app().runtime(),
            [decks = std::move(decks), wire = std::move(wire), generation = session().generation]() mutable {
                return build_file_review(std::move(decks), std::move(wire), generation);
            },
            [self = shared_from_this()](std::expected<std::expected<Built, CommandError>, JobFailure> built) {
                if (!self->still_current()) return;
                if (!built) return self->answer(std::unexpected(io_error(built.error())));
                if (!*built) return self->answer(std::unexpected(std::move(built->error())));
                auto& [review, page] = **built;
                // Stored before the answer goes out, because the page carries the token and the
                // client may use it at once. A review held until now is displaced, and its token
                // expires with it.
                auto stored = store_file_review(self->app(), *self->request_->service, self->session(), self->replica_,
                                                std::move(review));
                if (!stored) return self->answer(std::unexpected(std::move(stored.error())));
                self->answer(std::move(page));
            });
    }

    // "review-page", "review-card", "review-close" and "review-apply": the held review of the token.
    void use_held_review() {
        auto token = require_review_text(input(), "token");
        if (!token) return answer(std::unexpected(std::move(token.error())));
        // The lookup repeats the context checks and compares the token in one guarded step, so a
        // review found here matched the state at that moment.
        auto held = held_file_review(app(), *request_->service, session(), replica_, *token);
        if (!held) return answer(std::unexpected(std::move(held.error())));
        const auto& action = request_->action;
        if (named(action, "review-close")) {
            // Taking doesn't compare tokens, so the lookup above has to stay ahead of it: a close
            // with an outdated token ends there as expired.
            auto taken = take_file_review(app(), *request_->service, session(), replica_);
            if (!taken) return answer(std::unexpected(std::move(taken.error())));
            return answer(json::Value());
        }
        // The apply path shares the held review; it isn't removed from the slot here.
        if (named(action, "review-apply")) return check_selection(std::move(*held));
        run_blocking(
            app().runtime(),
            [action = action, input = input(), review = std::move(*held)] { return read_review_view(action, input, review); },
            [self = shared_from_this()](std::expected<SharingOutcome, JobFailure> view) {
                // The view is itself an outcome, value or error, so only the job's failure needs a
                // separate test before it is passed on.
                if (!self->still_current()) return;
                if (!view) return self->answer(std::unexpected(io_error(view.error())));
                self->answer(std::move(*view));
            });
    }

    void check_selection(HeldReview review) {
        // Read before the job starts, so a malformed selection is refused without any background
        // work.
        auto selected = read_selected(input());
        if (!selected) return answer(std::unexpected(std::move(selected.error())));
        run_blocking(
            app().runtime(),
            [review = std::move(review), selected = std::move(*selected)] {
                return check_review_selection(*review, selected);
            },
            [self = shared_from_this()](
                std::expected<std::expected<managed::ReviewPacket, CommandError>, JobFailure> checked) {
                if (!self->still_current()) return;
                if (!checked) return self->answer(std::unexpected(io_error(checked.error())));
                if (!*checked) return self->answer(std::unexpected(std::move(checked->error())));
                // The checked selection is now a packet, and the later steps work from that
                // instead of the review.
                self->admit(std::make_shared<const managed::ReviewPacket>(std::move(**checked)));
            });
    }

    void admit(std::shared_ptr<const managed::ReviewPacket> packet) {
        // What goes on to the control step is the packet handed back by the admission, not the one
        // passed in. The inner callback holds this action as well, so the apply permit covers both
        // steps.
        admit_review(std::move(packet), app(), session(), replica_,
                     [self = shared_from_this()](Checked<managed::ReviewPacket> admitted) {
                         if (!admitted) return self->answer(std::unexpected(std::move(admitted.error())));
                         control_review_apply(ControlRequest{}, self->request_->service, self->app(), self->session(),
                                              self->replica_,
                                              std::make_shared<const managed::ReviewPacket>(std::move(*admitted)),
                                              [self](Checked<json::Value> result) { self->answer(std::move(result)); });
                     });
    }

    std::shared_ptr<SharingRequest> request_;
    SharingDone done_;
    // Default until start has read it from the store; check and the later steps rely on it being
    // filled.
    managed::Replica replica_;
    bool applying_ = false;
    // Empty for stop and status, and for requests that fail before or while acquiring one.
    std::optional<Semaphore::Permit> permit_;
};

}  // namespace

void review_request(std::shared_ptr<SharingRequest> request, SharingDone done) {
    // The local reference ends with this statement. Afterwards only the callbacks of pending work
    // keep the action alive, and an action that answered at once is destroyed here.
    std::make_shared<ReviewAction>(std::move(request), std::move(done))->start();
}

}  // namespace fernwick::sharing::review
