/*
 * Ends the sharing of a deck, by a stop or a leave, in steps that can be resumed after an
 * interruption. The request is first recorded as a row in the store; then the service is asked,
 * the row is confirmed, and the files are finished in a job. retire_shared_deck covers the part
 * from an existing row on, for the refresh as well as for EndShare, which creates or resumes the
 * row for an incoming request. A definite refusal deletes the row, while other service failures
 * leave it open for a later refresh.
 */
#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "fernwick/shared.hpp"
#include "fernwick/sharing/files.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/placing.hpp"
#include "fernwick/sharing/refresh.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick/sharing/store_steps.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

// A write of the row under both locks, in the row's library folder.
template <class Write>
std::expected<void, CommandError> write_row(AppHandle& app, const account::SessionHandle& session,
                                            const managed::Retention& row, Write write) {
    return run_guarded_step(app, session, [&](AppContext& context) -> std::expected<void, CommandError> {
        // The row belongs to one library folder. If another one is open by now, the write is
        // refused and the row stays as it was.
        if (auto same = require_same_library(context.library.root, row.replica.root); !same) {
            return std::unexpected(std::move(same.error()));
        }
        // Only the id goes to the write, so an older copy of the row is enough to name it and none
        // of its other fields are stored back.
        if (auto written = write(context.sharing_store, row.id); !written) {
            return std::unexpected(managed_error_to_command_error(std::move(written.error())));
        }
        return {};
    });
}

std::expected<void, CommandError> delete_row(AppHandle& app, const account::SessionHandle& session,
                                             const managed::Retention& row) {
    return write_row(app, session, row, managed::delete_retention);
}
std::expected<void, CommandError> confirm_row(AppHandle& app, const account::SessionHandle& session,
                                              const managed::Retention& row) {
    return write_row(app, session, row, managed::confirm_retention);
}

bool lists_deck(const json::Value& decks, std::string_view remote) {
    for (const auto& element : decks) {
        if (!element.is_object()) continue;
        const auto id = element.find("id");
        if (id != element.end() && id->is_string() && id->get_ref<const std::string&>() == remote) return true;
    }
    return false;
}

// The request is confirmed: its files are finished at once; a failure there is left to the
// shared-files worker, which finishes confirmed requests on every pass.
void finish_confirmed(SharingService& service, AppHandle& app, const managed::Retention& retention, StepDone done) {
    finish_retention_in_job(app, retention, [owner = &service, done = std::move(done)](Checked<json::Value>) {
        // The worker is woken whatever the job answered, and the caller hears of success because
        // the sharing itself has already ended.
        owner->files_wake.signal();
        done({});
    });
}

CommandError unsent_changes_error(json::Value status) {
    CommandError error("unsent-changes", "Review the changes and drafts kept on this PC before ending sharing.");
    // The status travels with the error, so the receiver can tell what is still unsent without
    // asking again.
    error.data = std::move(status);
    return error;
}

void require_nothing_unsent(AppHandle& app, const managed::Retention& retention, StepDone done) {
    // Two kinds of error reach `done`: a status that could not be read keeps its own code, and
    // kept work gives "unsent-changes". retire_shared_deck tells them apart by that code.
    deck_unsent_work(app, retention.replica.account, retention.replica.remote,
                     [accepted = retention.accepted_drafts, done = std::move(done)](SharingOutcome status) {
                         if (!status) return done(std::unexpected(std::move(status.error())));
                         if (has_unsent_changes(*status, accepted)) {
                             return done(std::unexpected(unsent_changes_error(std::move(*status))));
                         }
                         done({});
                     });
}

}  // namespace

// Carries a recorded row through to its end at the service. The continuations hold `service` and
// `app` by raw pointer, so the caller must keep both alive until `done` runs; session and row are
// copied. Success means the row is confirmed, not that its files are finished.
void retire_shared_deck(SharingService& service, AppHandle& app, const account::SessionHandle& session,
                        const managed::Retention& retention, StepDone done) {
    if (auto joined = require_joined_account(session.account_id, retention.replica.account); !joined) {
        return done(std::unexpected(std::move(joined.error())));
    }
    auto* owner = &service;
    auto* handle = &app;
    call_sharing_service(session, "", {}, [owner, handle, session, retention, done = std::move(done)](
                                              std::expected<json::Value, CommandError> list) {
        if (!list) return done(std::unexpected(std::move(list.error())));
        const auto decks = list->is_object() ? list->find("decks") : list->end();
        if (decks == list->end() || !decks->is_array()) return done(std::unexpected(not_shared_error()));
        // Worked out now and passed on as a flag, because the answer it is read from is gone when
        // the later callbacks run.
        const bool listed = lists_deck(*decks, retention.replica.remote);
        require_nothing_unsent(*handle, retention, [=](std::expected<void, CommandError> nothing_unsent) {
            if (!nothing_unsent) {
                // While the deck is still listed, nothing has ended yet, so dropping the row
                // simply withdraws the request. Once it is unlisted, the row is kept and a later
                // refresh resumes it after the unsent work is dealt with. A status that could not
                // be read keeps the row in both cases.
                if (listed && nothing_unsent.error().code == "unsent-changes") {
                    if (auto deleted = delete_row(*handle, session, retention); !deleted) {
                        return done(std::unexpected(std::move(deleted.error())));
                    }
                }
                return done(std::unexpected(std::move(nothing_unsent.error())));
            }
            // The service no longer lists the deck, so there is nothing to ask of it. A resumed
            // request whose earlier call got through without its answer being recorded ends up
            // here.
            if (!listed) {
                if (auto confirmed = confirm_row(*handle, session, retention); !confirmed) return done(confirmed);
                return finish_confirmed(*owner, *handle, retention, done);
            }
            // For a remote id "abc" this gives "/decks/abc/stop" or "/decks/abc/leave".
            const auto path = fmt::format("/decks/{}/{}", retention.replica.remote, retention.stop ? "stop" : "leave");
            // The revision is that of the replica stored in the row, not of the deck as it is now.
            // The service can answer "conflict" when the two have moved apart.
            json::Value body{{"base_revision", retention.replica.revision}, {"delete_shared_copy", true}};
            call_sharing_service(session, path, std::move(body), [=](std::expected<json::Value, CommandError> sent) {
                if (sent) {
                    // The confirmation is written before the files are touched. If the file job
                    // fails afterwards, the confirmed row is what lets the worker take over.
                    if (auto confirmed = confirm_row(*handle, session, retention); !confirmed) return done(confirmed);
                    return finish_confirmed(*owner, *handle, retention, done);
                }
                const auto& code = sent.error().code;
                // These codes are final answers, and repeating the same request would not help, so
                // the row goes. With any other error, such as a lost connection, it is unclear
                // whether the service acted, and the open row lets a later refresh find out from
                // the list.
                if (code == "invalid" || code == "conflict" || code == "permission-denied") {
                    if (auto deleted = delete_row(*handle, session, retention); !deleted) return done(deleted);
                    owner->feed_wake.signal();
                    // `code` refers into the error of `sent`, so it must not be read after that
                    // error is moved out at the end.
                    if (code == "conflict") {
                        return done(std::unexpected(CommandError(
                            "retirement-conflict",
                            "This deck changed before sharing could end. Review the updated copy and try again.")));
                    }
                }
                done(std::unexpected(std::move(sent.error())));
            });
        });
    });
}


namespace {

using Request = std::shared_ptr<SharingRequest>;

// `accepted_drafts`: a non-negative integer below 2^32; a missing key or any other value counts as 0.
Checked<std::uint32_t> accepted_drafts(const json::Value& input) {
    const auto value = input.find("accepted_drafts");
    // A negative number, a fraction, a string or a missing key counts as 0 and is no error.
    if (value == input.end() || !value->is_number_unsigned()) return 0U;
    const auto count = value->get<std::uint64_t>();
    // 4294967295 is still accepted; 4294967296 is answered with "invalid" instead of being cut
    // down to 0 by the cast.
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(CommandError("invalid", "Invalid draft count."));
    }
    return static_cast<std::uint32_t>(count);
}

// A JSON boolean member, else `fallback`.
bool boolean_or(const json::Value& input, std::string_view key, bool fallback) {
    const auto value = input.find(key);
    return value != input.end() && value->is_boolean() ? value->get<bool>() : fallback;
}

// A view that is no object, has no "role" or holds null there gives false, and start then records
// the stored replica without fetching the deck.
bool has_role(const managed::Replica& replica) {
    if (!replica.view.is_object()) return false;
    const auto role = replica.view.find("role");
    return role != replica.view.end() && !role->is_null();
}

// One stop or leave from the row on: the row is recorded (`fresh` when this request created it).
class EndShare : public std::enable_shared_from_this<EndShare> {
public:
    EndShare(Request request, SharingDone done, managed::RetentionAction action, bool keep, std::uint32_t accepted)
        : request_(std::move(request)), done_(std::move(done)), action_(action), keep_(keep), accepted_(accepted) {}

    // Refreshes the local copy first when the service still gave this account a role in the deck.
    void start(managed::Replica replica) {
        // Without a role there is no fetch, and the row takes the revision already stored.
        if (!has_role(replica)) return record(std::move(replica));
        call_sharing_service(*request_->session, fmt::format("/decks/{}", replica.remote), {},
                             [self = shared_from_this()](std::expected<json::Value, CommandError> deck) {
                                 if (!deck) return self->done_(std::unexpected(std::move(deck.error())));
                                 auto& request = *self->request_;
                                 auto placed = place_shared_deck(*request.service, request.app, *request.session,
                                                                 *request.library_root, *deck, std::nullopt);
                                 if (!placed) return self->done_(std::unexpected(std::move(placed.error())));
                                 // Placing may have changed the stored replica, so it is read
                                 // again. The row then carries the current revision, which
                                 // retire_shared_deck sends as the base revision.
                                 auto fresh = shared_replica(request.app, *request.deck);
                                 if (!fresh) return self->done_(std::unexpected(std::move(fresh.error())));
                                 // The replica can be gone by the time it is read back, and then
                                 // there is nothing to record a request for.
                                 if (!*fresh) return self->done_(std::unexpected(not_shared_error()));
                                 self->record(std::move(**fresh));
                             });
    }

    // Resumes the deck's open row of the same action and keep choice.
    void resume(const managed::Retention& open) {
        // A stop cannot take over an open leave, nor a request to keep the copy one that drops it.
        // The count of accepted drafts is not compared.
        if (open.stop != (action_ == managed::RetentionAction::Stop) || open.keep != keep_) {
            return done_(std::unexpected(
                CommandError("leaving-deck", "The previous sharing request is still being completed.")));
        }
        // Tells record that the row existed before, so a failed check must not delete it there.
        created_ = false;
        record(open.replica);
    }

private:
    void record(const managed::Replica& replica) {
        auto& request = *request_;
        auto row = record_retention(request.app, *request.session, replica, action_, keep_, accepted_);
        if (!row) return done_(std::unexpected(std::move(row.error())));
        row_ = std::move(*row);
        // Signalled as soon as the row exists, before the service has been asked.
        request.service->feed_wake.signal();
        // A confirmed row has the service's part behind it, so only the local part is left.
        if (row_.confirmed) return complete();
        // A resumed row goes straight on, since retire_shared_deck makes the check for unsent work
        // itself.
        if (!created_) return retire();
        // A new row is checked before the service hears of it. Any failure here, an unreadable
        // status included, deletes the row again, so a refused request leaves nothing behind for a
        // refresh to resume.
        require_nothing_unsent(request.app, row_, [self = shared_from_this()](std::expected<void, CommandError> clear) {
            if (clear) return self->retire();
            auto& request = *self->request_;
            if (auto deleted = delete_row(request.app, *request.session, self->row_); !deleted) {
                return self->done_(std::unexpected(std::move(deleted.error())));
            }
            self->done_(std::unexpected(std::move(clear.error())));
        });
    }

    void retire() {
        auto& request = *request_;
        // On success the file job has already run once with its answer dropped. complete runs it
        // again to have an answer for the request.
        retire_shared_deck(*request.service, request.app, *request.session, row_,
                           [self = shared_from_this()](std::expected<void, CommandError> retired) {
                               if (!retired) return self->done_(std::unexpected(std::move(retired.error())));
                               self->complete();
                           });
    }

    // The library and the store are brought in line with the confirmed row; "sharing-retained"
    // comes from whichever run completes it.
    void complete() {
        auto& request = *request_;
        // The worker and the pages are told before the library check, so they hear of the ended
        // sharing even when that check fails.
        request.service->files_wake.signal();
        request.app.emit("sharing-changed");
        const auto shared = request.app.states().get<Shared>();
        if (!shared) return done_(std::unexpected(CommandError::internal()));
        // Two results are nested here: the outer one fails when the context cannot be had, the
        // inner one when another library is open.
        auto same = with_context(*shared, [&](AppContext& context) {
            return require_same_library(*request.library_root, context.library.root);
        });
        if (!same) return done_(std::unexpected(std::move(same.error())));
        if (!*same) return done_(std::unexpected(std::move(same->error())));
        finish_retention_in_job(request.app, row_, [self = shared_from_this()](Checked<json::Value> answer) {
            self->done_(std::move(answer));
        });
    }

    Request request_;
    SharingDone done_;
    managed::RetentionAction action_;
    bool keep_;
    std::uint32_t accepted_;
    // True unless resume ran. It decides whether record checks for unsent work and may delete the
    // row.
    bool created_ = true;
    // Set by record. retire and complete rely on it, so neither may run earlier.
    managed::Retention row_;
};

}  // namespace

void end_share(std::shared_ptr<SharingRequest> request, managed::Replica replica, SharingDone done) {
    // Only reports the unsent work. No row is read or written, and the options of the request are
    // not looked at.
    if (request->action == "retirement-check") {
        return deck_unsent_work(request->app, replica.account, replica.remote, std::move(done));
    }
    const bool stop = request->action == "stop";
    const auto& input = request->input;
    // A copy is kept unless the request says false outright; a value that is no boolean also means
    // true.
    const bool keep = boolean_or(input, "keep_copy", true);
    // A stop needs an explicit true, and a missing or non-boolean value counts as false. A leave
    // is not asked for it.
    if (stop && !boolean_or(input, "delete_shared_copy", false)) {
        return done(std::unexpected(CommandError("invalid", "Confirm whether to delete the shared copy.")));
    }
    const auto shared = request->app.states().get<Shared>();
    if (!shared) return done(std::unexpected(CommandError::internal()));
    // An open row is looked up before anything is created, so a repeated request continues the
    // earlier one.
    auto open = with_context(*shared, [&](AppContext& context) -> Checked<std::optional<managed::Retention>> {
        if (auto same = require_same_library(*request->library_root, context.library.root); !same) {
            return std::unexpected(std::move(same.error()));
        }
        return read_open_retention(context, replica.local);
    });
    if (!open) return done(std::unexpected(std::move(open.error())));
    if (!*open) return done(std::unexpected(std::move(open->error())));
    // Read before the run is made, so an invalid count is refused without a row being written.
    auto accepted = accepted_drafts(input);
    if (!accepted) return done(std::unexpected(std::move(accepted.error())));

    auto run = std::make_shared<EndShare>(request, std::move(done),
                                          stop ? managed::RetentionAction::Stop : managed::RetentionAction::Leave,
                                          keep, *accepted);
    // `**open` is the optional row inside the two nested results, and the third star takes the row
    // out of it.
    if (**open) return run->resume(***open);
    run->start(std::move(replica));
}

// end_share treats every name but "retirement-check" and "stop" as a leave, so this list and its
// branches must stay in step.
bool is_end_share_action(std::string_view name) {
    return name == "retirement-check" || name == "stop" || name == "leave";
}

}  // namespace fernwick::sharing
