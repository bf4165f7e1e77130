// Shared links: a shared deck or an invitation opened from outside the program with a link such
// as fernwick://shared/deck/<uuid>. A link given as the program's only argument is checked
// against a strict grammar and kept in a one-slot `Inbox` until the page dismisses it; the page
// hears of it through "shared-link-changed", reads it with `shared_link_pending` and dismisses it
// with `shared_link_clear`.
//
// Thread-safety: the inbox is guarded by its own lock, held only to copy, compare or replace the
// slot and always released before an event is emitted.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fernwick/app_handle.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/sync.hpp"

namespace fernwick::shared_link {

inline constexpr std::string_view kChangedEvent = "shared-link-changed";

struct PendingLink {
    std::string id;   // names this arrival of a link: a new random UUID, not the deck's
    std::string url;  // the shared deck or invitation on the service's web site
    bool operator==(const PendingLink&) const = default;
};

// The one-slot inbox, registered as a managed state before any command can run.
class Inbox {
public:
    // `origin`: the service's web site, without a trailing "/".
    explicit Inbox(std::string origin) : origin_(std::move(origin)) {}

    const std::string& origin() const { return origin_; }
    PoisonableMutex<std::optional<PendingLink>>& slot() { return slot_; }

private:
    std::string origin_;
    PoisonableMutex<std::optional<PendingLink>> slot_;
};

// A link that passed the grammar.
struct SharedLink {
    std::string_view kind;  // "deck" or "invite"
    std::string_view id;    // the deck's or invitation's UUID
};

// The grammar: exactly one argument after the program path, 18 to 96 bytes,
// "fernwick://shared/" + ("deck" | "invite") + "/" + a non-nil UUID in canonical lower-case form
// and nothing after it. The views point into `arguments`.
std::optional<SharedLink> parse_shared_link(std::span<const std::string> arguments);

// ORIGIN + "/shared/?deck=<id>" for a deck, ORIGIN + "/shared/#invite=<id>" for an invitation.
std::string shared_link_url(std::string_view origin, const SharedLink& link);

enum class ParseOutcome { nothing_stored, stored, inbox_poisoned };

// Stores a valid link with a fresh id, replacing any pending one; emits nothing.
ParseOutcome parse_shared_link_args(Inbox& inbox, std::span<const std::string> arguments);

// A later start of the program handed its arguments (program path first) to this one: stores a
// link and emits "shared-link-changed" when one was stored, wakes the update scheduler, then
// restores, shows and focuses the window "main" in every case.
void handle_deep_link(AppHandle& app, std::span<const std::string> arguments);

// The quick commands: the pending link as {"id","url"} or null; forgetting it by its id.
Answer shared_link_pending(AppHandle& app);
Answer shared_link_clear(AppHandle& app, std::string_view id);

void register_shared_link_commands(CommandTable& table);

}  // namespace fernwick::shared_link
