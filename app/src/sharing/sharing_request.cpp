/*
 * Takes a sharing command from its entry to its handler and turns the outcome into the command's
 * answer. sharing_request builds one shared request object, adds the current session and picks a
 * route by action name. Some routes run at once; access and study-link actions wait for a controls
 * permit, and the remaining ones for a sharing permit. with_permit stores the permit and the
 * library folder in the request before the handler starts, so run_deck_action can use the folder
 * and session without testing them.
 */
#include "fernwick/sharing/sharing_request.hpp"

#include <limits>
#include <utility>

#include "fernwick/dispatcher.hpp"
#include "fernwick/sharing/access_requests.hpp"
#include "fernwick/sharing/deck_edits.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/history_trash.hpp"
#include "fernwick/sharing/member_actions.hpp"
#include "fernwick/sharing/refresh.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick/sharing/study_links.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;

namespace {

using Request = std::shared_ptr<SharingRequest>;

bool is_action(std::string_view action, std::string_view name) { return action.size() == name.size() && action == name; }

// `before` of `retired`: absent or null (the first page), or an integer from 1 to 2^63-1; none for
// any other value.
std::optional<std::optional<std::int64_t>> retired_cursor(const json::Value& input) {
    // An outer nullopt means an invalid cursor; an outer value that holds an empty inner one means
    // the first page. Input that is not an object is treated like a missing before.
    const auto before = input.is_object() ? input.find("before") : input.end();
    if (!input.is_object() || before == input.end() || before->is_null()) return std::optional<std::int64_t>();
    if (before->is_number_unsigned()) {
        const auto number = before->get<std::uint64_t>();
        // The range is tested before the cast to a signed type: 9223372036854775807 passes, while
        // 0 and 9223372036854775808 are refused.
        if (number < 1 || number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return std::optional<std::int64_t>(static_cast<std::int64_t>(number));
    }
    // Takes the signed integers. -3 fails here, as do 2.5 and the string "7", and all of them end
    // in nullopt.
    if (before->is_number_integer() && before->get<std::int64_t>() >= 1) {
        return std::optional<std::int64_t>(before->get<std::int64_t>());
    }
    return std::nullopt;
}

// Waits for a permit of `semaphore`, then captures the library folder and runs `next`; the permit
// is held until the answer is ready.
void with_permit(const Request& request, Semaphore& semaphore, std::string_view busy, SharingDone done,
                 std::function<void(const Request&, SharingDone)> next) {
    auto wait = semaphore.acquire(
        request->app.runtime(), request->service->timings.permit_wait,
        [request, busy = std::string(busy), done = std::move(done), next = std::move(next)](Semaphore::Acquired permit) {
            if (!permit) {
                if (permit.error() == SemaphoreError::closed) return done(std::unexpected(semaphore_closed_error()));
                return done(std::unexpected(CommandError("busy", busy)));
            }
            request->permit.emplace(std::move(*permit));
            // The permit is given back before done runs, so a caller that starts the next action
            // from done does not wait for the permit of this one. Handlers must therefore answer
            // through release.
            SharingDone release = [request, done](SharingOutcome outcome) {
                request->permit.reset();
                done(std::move(outcome));
            };
            // The folder is read after the wait, so a change of library made meanwhile is seen. A
            // failure goes through release because the permit is already held.
            auto root = shared_library_root(request->app);
            if (!root) return release(std::unexpected(std::move(root.error())));
            request->library_root = std::move(*root);
            next(request, std::move(release));
        });
    // Waits to its end: the answer comes through `done` whatever happens.
    wait.detach();
}

// The deck-changing actions, once the sharing permit and the library folder are held.
void run_deck_action(const Request& request, SharingDone done) {
    const auto& action = request->action;
    // sync, join and decline come before the deck test, so they can be asked without a deck id.
    // start needs the id but comes before the replica lookup, since a deck not yet shared has no
    // replica to find.
    if (is_action(action, "sync")) {
        return refresh_shared_decks(request->service, request->app, *request->session, *request->library_root,
                                    [done = std::move(done)](std::expected<void, CommandError> synced) {
                                        if (!synced) return done(std::unexpected(std::move(synced.error())));
                                        done(json::Value());
                                    });
    }
    if (is_action(action, "join") || is_action(action, "decline")) return answer_invitation(request, std::move(done));
    if (!request->deck) return done(std::unexpected(not_shared_error()));
    if (is_action(action, "start")) return start_share(request, std::move(done));
    auto replica = shared_replica(request->app, *request->deck);
    if (!replica) return done(std::unexpected(std::move(replica.error())));
    if (!*replica) return done(std::unexpected(not_shared_error()));
    if (auto joined = require_joined_account(request->session->account_id, (*replica)->account); !joined) {
        return done(std::unexpected(std::move(joined.error())));
    }
    // The parsers are tried in this order and the first match handles the action. Each branch
    // moves the replica away, so it must return at once.
    if (auto change = membership_change(action, request->input)) {
        return change_membership(request, std::move(**replica), change->first, std::move(change->second),
                                 std::move(done));
    }
    if (is_end_share_action(action)) return end_share(request, std::move(**replica), std::move(done));
    if (auto kind = parse_history_action(action)) {
        return history_request(request, std::move(**replica), *kind, std::move(done));
    }
    if (auto kind = parse_trash_action(action)) return trash_request(request, std::move(**replica), *kind, std::move(done));
    if (auto edit = parse_deck_edit_action(action)) {
        return edit_shared_deck(request, std::move(**replica), *edit, std::move(done));
    }
    // Every action of a joined deck answers through its own handler once that is in place.
    done(std::unexpected(unknown_action_error()));
}

// The access and study-link actions, once a controls permit and the library folder are held.
void run_controls_action(const Request& request, SharingDone done) {
    if (auto kind = parse_study_link_action(request->action)) return study_link_request(request, *kind, std::move(done));
    if (auto kind = parse_access_action(request->action)) return handle_access_requests(request, *kind, std::move(done));
    done(std::unexpected(unknown_action_error()));
}

}  // namespace

CommandError unknown_action_error() { return CommandError("invalid", "Unknown sharing action."); }

void sharing_request(AppHandle& app, std::string action, std::optional<std::string> deck,
                     std::optional<json::Value> input, SharingDone done) {
    auto service = sharing_service(app);
    if (!service) return done(std::unexpected(std::move(service.error())));
    // Shared ownership keeps the request alive through waits and service calls that outlast this
    // function.
    auto request = std::make_shared<SharingRequest>(app, std::move(*service));
    request->action = std::move(action);
    request->deck = std::move(deck);
    if (input && !input->is_null()) request->input = std::move(*input);

    // view is answered before the account checks, so it works with nobody signed in, and its
    // handler gets a request whose session has not been set here.
    if (is_action(request->action, "view")) return sharing_view(request, std::move(done));
    auto online = require_online_account(app);
    if (!online) return done(std::unexpected(std::move(online.error())));
    auto session = account::current_session(*online);
    if (!session) return done(std::unexpected(std::move(session.error())));
    // run_deck_action dereferences the session without a test, so it must be set before a route is
    // chosen.
    request->session = std::move(*session);

    const auto& name = request->action;
    if (is_action(name, "retired")) {
        const auto before = retired_cursor(request->input);
        if (!before) return done(std::unexpected(CommandError("invalid", "Invalid history cursor.")));
        // *before may itself be empty, which asks for the first page.
        return retained_decks_page(request, *before, std::move(done));
    }
    if (is_action(name, "incoming")) return list_incoming(request, std::move(done));
    if (is_action(name, "file-sync")) return switch_file_sync(request, std::move(done));
    // This test guards route_review_action, which would otherwise take an unknown name for an
    // export. No permit is taken here for reviews.
    if (is_review_action(name)) return route_review_action(request, std::move(done));
    if (parse_access_action(name)) {
        return with_permit(request, request->service->controls_semaphore,
                           "Access requests are busy. Try again in a moment.", std::move(done), run_controls_action);
    }
    // Study links draw on the same semaphore as access requests; only the busy message differs.
    if (parse_study_link_action(name)) {
        return with_permit(request, request->service->controls_semaphore,
                           "Sharing controls are busy. Try again in a moment.", std::move(done), run_controls_action);
    }
    // Names that no test above claimed come here, unknown ones included. run_deck_action refuses
    // those at its end, once the deck, replica and account checks have passed.
    with_permit(request, request->service->sharing_semaphore, "Shared decks are syncing. Try again in a moment.",
                std::move(done), run_deck_action);
}

void register_sharing_request(CommandTable& table) {
    table.task_async<std::string, std::optional<std::string>, std::optional<json::Value>>(
        "sharing_request", {"action", "deck", "input"},
        [](CommandContext& context, AnswerSink sink, std::string action, std::optional<std::string> deck,
           std::optional<json::Value> input) {
            sharing_request(context.app, std::move(action), std::move(deck), std::move(input),
                            [sink = std::move(sink)](SharingOutcome outcome) {
                                if (!outcome) return sink(std::unexpected(CommandFailure(std::move(outcome.error()))));
                                // Text wrapped by ordered_answer is sent on as it stands, neither
                                // parsed nor written again: a value that holds {"b":1,"a":2} keeps
                                // that key order. Other values are written out as JSON below.
                                if (auto text = answer_text(*outcome)) return sink(Json{std::move(*text)});
                                sink(Json::value(*outcome));
                            });
        });
}

}  // namespace fernwick::sharing
