/*
 * Judges from a sync status whether work is still unsent, and asks the live storage what a deck
 * has yet to send. The request is answered by the storage thread, and either its result or the
 * first failure on the way reaches the caller through `done`.
 */
#include "fernwick/live/live_records.hpp"
#include "fernwick/live/live_storage.hpp"
#include "fernwick/sharing/sharing_request.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;

namespace {

CommandError storage_error() {
    return CommandError(live_store::kStorageError.code, std::string(live_store::kStorageError.message));
}

}  // namespace

// Doubt counts as unsent: a status that is no object, lacks a field or holds a non-integer gives
// true. With changes 0 and drafts 2, accepted 2 gives false, while 1 or 3 gives true.
bool has_unsent_changes(const json::Value& status, std::uint32_t accepted) {
    if (!status.is_object()) return true;
    const auto changes = status.find("changes");
    const auto drafts = status.find("drafts");
    if (changes == status.end() || drafts == status.end()) return true;
    if (!changes->is_number_integer() || changes->get<std::int64_t>() != 0) return true;
    return !drafts->is_number_integer() || drafts->get<std::int64_t>() != static_cast<std::int64_t>(accepted);
}

void deck_unsent_work(AppHandle& app, const std::string& account, const std::string& remote, SharingDone done) {
    const auto storage = app.states().get<LiveStorage>();
    if (!storage) return done(std::unexpected(storage_error()));
    auto reply = storage->ask("deckUnsent", json::Value::array({account, remote}));
    if (!reply) return done(std::unexpected(CommandError(reply.error().code, std::string(reply.error().message))));
    auto wait = reply->receive(app.runtime(), [done = std::move(done)](std::expected<LiveStorageReply, NoReply> answer) {
        // The storage thread dropped the request without answering it.
        if (!answer) return done(std::unexpected(CommandError("io", "channel closed")));
        // The outer expected tells whether a reply came at all, the inner one whether the storage
        // could carry out the request.
        if (!*answer) return done(std::unexpected(CommandError(answer->error().code, std::string(answer->error().message))));
        done(std::move(**answer));
    });
    // The reply is awaited to its end; nobody cancels it.
    wait.detach();
}

}  // namespace fernwick::sharing
