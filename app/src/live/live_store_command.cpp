/*
 * Registers the two commands through which a page reaches the live storage. `live_store_context`
 * hands out the current page token, and `live_store` expects that token back with a method and its
 * arguments. Requests that write an edit are first decoded from a copy, to find the deck they
 * touch, and are queued only if the signed-in account may edit it; the rest go straight to the
 * storage. The answer reaches the page through the sink once the worker has replied.
 */
#include "fernwick/live/live_store_command.hpp"

#include "fernwick/account/account.hpp"
#include "fernwick/live/live_checks.hpp"
#include "fernwick/live/live_storage.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing/edit_role.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick {

namespace {

using fernwick_core::json::Value;
using live_store::Key;
using live_store::Request;

using Submitted = std::expected<LiveStorage::Reply, FixedCommandError>;

// Only these methods are decoded in `offer_request`, so one that `edited_key` should handle must
// be listed here as well; otherwise its rights check never runs.
bool is_inspected(std::string_view method) {
    return method == "append" || method == "addCommand" || method == "movePending" || method == "putPending";
}

// The key whose deck must still be editable, when the decoded request writes an edit.
std::optional<Key> edited_key(const Request& request) {
    if (const auto* append = std::get_if<Request::Append>(&request.method)) {
        // Any other kind of append falls through to `nullopt` and is queued without the rights
        // check.
        if (append->kind == live_store::RowKind::local) return append->key;
    } else if (const auto* command = std::get_if<Request::AddCommand>(&request.method)) {
        return command->key;
    } else if (const auto* move = std::get_if<Request::MovePending>(&request.method)) {
        return move->key;
    } else if (const auto* put = std::get_if<Request::PutPending>(&request.method)) {
        // Empty text without a seed yields no key and so needs no edit rights; empty text with a
        // seed still does.
        if (!put->pending.text.empty() || put->pending.seed) return put->pending.key;
    }
    return std::nullopt;
}

// The three refusals the page tells apart keep their own text; everything else is "storage".
FixedCommandError edit_rights_rejection(std::string_view code) {
    for (const auto& kept : {live_store::kLeavingDeck, live_store::kReviewPending, live_store::kPermissionDenied}) {
        // Compares the code alone and returns the fixed error, so any text that came with the
        // rejection is dropped.
        if (kept.code == code) return kept;
    }
    return live_store::kStorageError;
}

// The account id of the signed-in session, when someone is signed in.
std::optional<std::string> signed_in_account(AppHandle& app) {
    const auto online = app.states().get<Online>();
    if (!online || !online->service) return std::nullopt;
    auto data = online->service->lock();
    if (!data->session) return std::nullopt;
    // The id is copied out while the lock is held, so the caller can use it after the session
    // changes.
    return data->session->account.id;
}

// This code is none of the three that `edit_rights_rejection` keeps, so the page sees
// `kStorageError` instead.
CommandError incomplete_deck() { return CommandError("invalid-response", "Incomplete shared deck response."); }

// Checks that the signed-in account may still edit the deck of `key`, then offers the job while
// the context lock is still held, so that no command changes the deck in between.
Submitted check_live_edit_rights(AppHandle& app, LiveStorage& storage, const Key& key, std::string_view webview,
                                 std::string_view page, std::string method, Value args) {
    if (auto checked = live_store::check_live_key(key); !checked) return std::unexpected(checked.error());
    // Only the signed-in account may edit, whatever account the page names.
    if (signed_in_account(app) != key.account) return std::unexpected(live_store::kPermissionDenied);
    const auto shared = app.states().get<Shared>();
    if (!shared) return std::unexpected(live_store::kStorageError);
    auto offered = with_context(*shared, [&](AppContext& context) -> std::expected<LiveStorage::Reply, CommandError> {
        const auto slash = key.document.find('/');
        if (slash == std::string::npos) return std::unexpected(incomplete_deck());
        // The part before the first slash names the remote deck: "d7/cards" gives "d7". The view
        // points into `key`, which outlives this call.
        const std::string_view remote = std::string_view(key.document).substr(0, slash);
        auto found = fernwick_core::managed::find_replica_by_remote(context.sharing_store, context.library.root,
                                                                    key.account, remote);
        if (!found) return std::unexpected(managed_error_to_command_error(std::move(found.error())));
        if (!*found) return std::unexpected(incomplete_deck());
        if (auto editable = require_edit_role(context, **found); !editable) {
            return std::unexpected(std::move(editable.error()));
        }
        auto submitted = storage.submit(webview, page, std::move(method), std::move(args));
        // The text can stay empty because `edit_rights_rejection` reads only the code.
        if (!submitted) return std::unexpected(CommandError(submitted.error().code, ""));
        return std::move(*submitted);
    });
    // Two layers to unwrap: the outer one fails when `with_context` itself does, the inner one
    // when the checks or the submit inside it refuse.
    if (!offered) return std::unexpected(edit_rights_rejection(offered.error().code));
    if (!*offered) return std::unexpected(edit_rights_rejection(offered->error().code));
    return std::move(**offered);
}

Submitted offer_request(CommandContext& context, LiveStorage& storage, const std::string& page, std::string method,
                        Value args) {
    if (is_inspected(method)) {
        // Passes a copy, as the original `args` must still travel with the job; the worker decodes
        // them again. A request that does not decode is refused here and takes no slot in the
        // queue.
        auto copy = live_store::parse_live_store_request(method, args);
        if (!copy) return std::unexpected(copy.error());
        if (const auto key = edited_key(*copy)) {
            return check_live_edit_rights(context.app, storage, *key, context.webview, page, std::move(method),
                                          std::move(args));
        }
    }
    return storage.submit(context.webview, page, std::move(method), std::move(args));
}

Answer rejected(FixedCommandError error) { return std::unexpected(CommandFailure(error)); }

}  // namespace

void register_live_store_commands(CommandTable& table) {
    table.quick<>("live_store_context", {}, [](CommandContext& context) -> Answer {
        const auto storage = context.app.states().get<LiveStorage>();
        if (!storage) return rejected(live_store::kStorageError);
        auto token = storage->page_token(context.webview);
        if (!token) return rejected(token.error());
        return Json::string(*token);
    });

    table.task_async<std::string, std::string, Value>(
        "live_store", {"page", "method", "args"},
        [](CommandContext& context, AnswerSink sink, std::string page, std::string method, Value args) {
            const auto storage = context.app.states().get<LiveStorage>();
            // Tested before anything is decoded. Each path through this handler calls the sink
            // once and then returns.
            if (!storage || storage->failed()) {
                sink(rejected(live_store::kStorageError));
                return;
            }
            auto offered = offer_request(context, *storage, page, std::move(method), std::move(args));
            if (!offered) {
                sink(rejected(offered.error()));
                return;
            }
            // The wait is asynchronous, so this handler returns before the job has run. The
            // callback holds its own copy of the sink, and detaching lets the wait go on without
            // anyone keeping its handle.
            offered
                ->receive(context.app.runtime(),
                          [sink](std::expected<LiveStorageReply, NoReply> reply) {
                              // The outer result tells whether a reply came at all, the inner one
                              // how the job went. A job dropped unanswered is reported as
                              // `kStorageError`, while a job's own error is passed on unchanged.
                              if (!reply) {
                                  sink(rejected(live_store::kStorageError));
                              } else if (!*reply) {
                                  sink(rejected(reply->error()));
                              } else {
                                  sink(Json::value(**reply));
                              }
                          })
                .detach();
        });
}

}  // namespace fernwick
