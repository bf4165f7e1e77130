/*
 * Brings the local copies of shared decks in line with the service's list, for one account and one
 * library folder. The run fetches the list, resumes open requests to end sharing, marks decks no
 * longer listed as ended, then fetches and places the listed decks that are not being left. Steps
 * run one after another: a callback holds the run alive while it waits and continues at the next
 * index. Some failures are kept in `deferred` while the run goes on, others end it at once. The
 * library can change during a wait, so steps that touch the store compare it again.
 */
#include "fernwick/sharing/refresh.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/placing.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

// One run of the refresh: what the steps share while it waits for the service.
struct Refresh : std::enable_shared_from_this<Refresh> {
    Refresh(std::shared_ptr<SharingService> service, AppHandle& app, account::SessionHandle session,
            std::filesystem::path root, StepDone done)
        : service(std::move(service)), app(app), session(std::move(session)), root(std::move(root)),
          done(std::move(done)) {}

    std::shared_ptr<SharingService> service;
    // Held by reference, so the handle must outlive the run and its callbacks.
    AppHandle& app;
    account::SessionHandle session;
    std::filesystem::path root;
    StepDone done;

    json::Value decks;
    std::vector<managed::Replica> replicas;
    // The latest failure that did not stop the run. A later one replaces it, and finish reports it
    // in place of success.
    std::optional<CommandError> deferred;

    void fail(CommandError error) { done(std::unexpected(std::move(error))); }

    // read_open_retention under the `Shared` guard.
    Checked<std::optional<managed::Retention>> open_row(const std::string& local) {
        const auto shared = app.states().get<Shared>();
        if (!shared) return std::unexpected(CommandError::internal());
        auto row = with_context(*shared, [&](AppContext& context) -> Checked<std::optional<managed::Retention>> {
            // Another library may be open by now, and a row must not be read for a folder this run
            // was not started for.
            if (auto same = require_same_library(root, context.library.root); !same) {
                return std::unexpected(std::move(same.error()));
            }
            return read_open_retention(context, local);
        });
        if (!row) return std::unexpected(std::move(row.error()));
        // This is the inner result, so a library mismatch or a failed read still reaches the
        // caller as an error.
        return std::move(*row);
    }

    // Elements that are no objects or have no string "id" are passed over and match no deck.
    bool listed(const std::string& remote) const {
        for (const auto& element : decks) {
            if (!element.is_object()) continue;
            const auto id = element.find("id");
            if (id != element.end() && id->is_string() && id->get_ref<const std::string&>() == remote) return true;
        }
        return false;
    }

    void start() {
        call_sharing_service(session, "", {}, [self = shared_from_this()](std::expected<json::Value, CommandError> list) {
            if (!list) return self->fail(std::move(list.error()));
            // An answer that is no object yields `end()` as well, so the one condition below
            // covers a wrong type, a missing key and a "decks" that is no array.
            const auto decks = list->is_object() ? list->find("decks") : list->end();
            if (decks == list->end() || !decks->is_array()) return self->fail(not_shared_error());
            self->decks = std::move(*decks);
            auto listed = run_guarded_step(self->app, self->session, [&](AppContext& context) -> Checked<std::vector<managed::Replica>> {
                if (auto same = require_same_library(self->root, context.library.root); !same) {
                    return std::unexpected(std::move(same.error()));
                }
                auto rows = managed::select_replicas_of_root(context.sharing_store, self->root);
                if (!rows) return std::unexpected(managed_error_to_command_error(std::move(rows.error())));
                return std::move(*rows);
            });
            if (!listed) return self->fail(std::move(listed.error()));
            self->replicas = std::move(*listed);
            self->first_pass(0);
        });
    }

    // Resumes open requests and marks the decks no longer listed, from replica `index` on.
    void first_pass(std::size_t index) {
        for (; index < replicas.size(); ++index) {
            const auto& replica = replicas[index];
            // Replicas of other accounts in the same folder are not this session's to resume or to
            // mark.
            if (replica.account != session.account_id) continue;
            auto row = open_row(replica.local);
            if (!row) return fail(std::move(row.error()));
            if (*row) {
                // The service's part of a confirmed request is over. Only the files remain, which
                // the woken worker finishes, and the deck is not marked as ended here.
                if ((*row)->confirmed) {
                    service->files_wake.signal();
                    continue;
                }
                // The loop is left here and taken up again at index + 1 from the callback, so one
                // request is under way at a time. `self` also keeps the service alive, which
                // retire_shared_deck holds only by raw pointer.
                return retire_shared_deck(*service, app, session, **row,
                                          [self = shared_from_this(), index](std::expected<void, CommandError> resumed) {
                                              if (!resumed) {
                                                  if (resumed.error().code == "cancelled") {
                                                      return self->fail(std::move(resumed.error()));
                                                  }
                                                  // Every failed resumption is answered: one the
                                                  // service refused or unsent work blocks would
                                                  // otherwise pass as a successful sync.
                                                  self->deferred = std::move(resumed.error());
                                              }
                                              self->service->files_wake.signal();
                                              self->first_pass(index + 1);
                                          });
            }
            // Reached only without an open row, so a deck that is missing from the list lost its
            // access without a request from this side still waiting.
            if (listed(replica.remote)) continue;
            auto ended = run_guarded_step(app, session, [&](AppContext& context) {
                return mark_shared_access_ended(context, replica);
            });
            if (!ended) return fail(std::move(ended.error()));
        }
        second_pass(0);
    }

    // Fetches and places the listed decks from element `index` on.
    void second_pass(std::size_t index) {
        for (; index < decks.size(); ++index) {
            const auto& element = decks[index];
            const auto id = element.is_object() ? element.find("id") : element.end();
            if (!element.is_object() || id == element.end() || !id->is_string()) {
                return fail(incomplete_share_error());
            }
            const auto remote = id->get<std::string>();
            // The id becomes part of the request path below, so its form is checked first.
            if (auto token = parse_invitation_token(remote); !token) return fail(std::move(token.error()));
            bool leaving = false;
            for (const auto& replica : replicas) {
                if (replica.account != session.account_id || replica.remote != remote) continue;
                // The row is read afresh because first_pass may have removed it: a request the
                // service refused is deleted, and the deck is then fetched again in this same run.
                auto row = open_row(replica.local);
                if (!row) return fail(std::move(row.error()));
                leaving = row->has_value();
                break;
            }
            if (leaving) continue;
            return call_sharing_service(session, fmt::format("/decks/{}", remote), {},
                                        [self = shared_from_this(), index](std::expected<json::Value, CommandError> deck) {
                                            // A failed fetch ends the run, whereas a failed
                                            // placing only defers its error, so the remaining
                                            // decks are still tried.
                                            if (!deck) return self->fail(std::move(deck.error()));
                                            auto placed = place_shared_deck(*self->service, self->app, self->session,
                                                                            self->root, *deck, std::nullopt);
                                            if (!placed) self->deferred = std::move(placed.error());
                                            self->second_pass(index + 1);
                                        });
        }
        finish();
    }

    void finish() {
        // A deferred failure is the run's answer even when other decks were placed. Neither the
        // account check nor the event follows it.
        if (deferred) return fail(std::move(*deferred));
        {
            // The account may have changed during the waits, so success is reported only while the
            // session's account is still the current one.
            auto account = session.service->lock();
            if (auto same = account::require_same_account(session, *account); !same) {
                return fail(std::move(same.error()));
            }
        }
        // Emitted once the account lock is released: a page's listener may take it.
        app.emit("sharing-changed");
        done({});
    }
};

}  // namespace

void refresh_shared_decks(std::shared_ptr<SharingService> service, AppHandle& app, account::SessionHandle session,
                          std::filesystem::path library_root, StepDone done) {
    // The run must be owned by a shared pointer before start, which calls shared_from_this. After
    // this call returns, the pending callback is what keeps it alive.
    std::make_shared<Refresh>(std::move(service), app, std::move(session), std::move(library_root), std::move(done))
        ->start();
}

}  // namespace fernwick::sharing
