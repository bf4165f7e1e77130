#include <fmt/format.h>

#include "fernwick/sharing/files.hpp"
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
        if (auto same = require_same_library(context.library.root, row.replica.root); !same) {
            return std::unexpected(std::move(same.error()));
        }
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
    finish_retention_in_job(app, retention, [owner = &service, done = std::move(done)](Checked<void>) {
        owner->files_wake.signal();
        done({});
    });
}

}  // namespace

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
        const bool listed = lists_deck(*decks, retention.replica.remote);
        deck_unsent_work(*handle, retention.replica.account, retention.replica.remote, [=](SharingOutcome status) {
            std::optional<CommandError> unsent;
            if (!status) {
                unsent = std::move(status.error());
            } else if (has_unsent_changes(*status, retention.accepted_drafts)) {
                unsent = CommandError("unsent-changes",
                                      "Review the changes and drafts kept on this PC before ending sharing.");
                unsent->data = *status;
            }
            if (unsent) {
                if (listed && unsent->code == "unsent-changes") {
                    if (auto deleted = delete_row(*handle, session, retention); !deleted) {
                        return done(std::unexpected(std::move(deleted.error())));
                    }
                }
                return done(std::unexpected(std::move(*unsent)));
            }
            if (!listed) {
                if (auto confirmed = confirm_row(*handle, session, retention); !confirmed) return done(confirmed);
                return finish_confirmed(*owner, *handle, retention, done);
            }
            const auto path = fmt::format("/decks/{}/{}", retention.replica.remote, retention.stop ? "stop" : "leave");
            json::Value body{{"base_revision", retention.replica.revision}, {"delete_shared_copy", true}};
            call_sharing_service(session, path, std::move(body), [=](std::expected<json::Value, CommandError> sent) {
                if (sent) {
                    if (auto confirmed = confirm_row(*handle, session, retention); !confirmed) return done(confirmed);
                    return finish_confirmed(*owner, *handle, retention, done);
                }
                const auto& code = sent.error().code;
                if (code == "invalid" || code == "conflict" || code == "permission-denied") {
                    if (auto deleted = delete_row(*handle, session, retention); !deleted) return done(deleted);
                    owner->feed_wake.signal();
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

}  // namespace fernwick::sharing
