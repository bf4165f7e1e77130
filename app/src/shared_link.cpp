#include "fernwick/shared_link.hpp"

#include "fernwick/platform/uuid.hpp"
#include "fernwick/updates/update_scheduler.hpp"
#include "fernwick_core/json.hpp"

namespace fernwick::shared_link {

namespace {

constexpr std::string_view kPrefix = "fernwick://shared/";
// This is the length of the prefix alone. A full link is longer: 18 + 5 + 36 = 59 characters for a
// deck and 61 for an invite.
constexpr std::size_t kShortestLink = 18;
constexpr std::size_t kLongestLink = 96;

// The slot of the registered inbox; the inbox is registered before anything can ask for it.
std::shared_ptr<Inbox> inbox_of(AppHandle& app) {
    return app.states().get<Inbox>();
}

}  // namespace

std::optional<SharedLink> parse_shared_link(std::span<const std::string> arguments) {
    if (arguments.size() != 2) {
        return std::nullopt;
    }
    const std::string_view text = arguments[1];
    if (text.size() < kShortestLink || text.size() > kLongestLink || !text.starts_with(kPrefix)) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(kPrefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view kind = rest.substr(0, slash);
    const std::string_view id = rest.substr(slash + 1);
    if ((kind != "deck" && kind != "invite") || !platform::is_canonical_uuid(id)) {
        return std::nullopt;
    }
    return SharedLink{kind, id};
}

std::string shared_link_url(std::string_view origin, const SharedLink& link) {
    // A deck gives /shared/?deck=ID and an invite /shared/#invite=ID. Browsers do not send the
    // part after # to the server, so an invite's id stays out of the page request.
    const char separator = link.kind == "deck" ? '?' : '#';
    std::string url(origin);
    url += "/shared/";
    url += separator;
    url += link.kind;
    url += '=';
    url += link.id;
    return url;
}

ParseOutcome parse_shared_link_args(Inbox& inbox, std::span<const std::string> arguments) {
    const auto link = parse_shared_link(arguments);
    if (!link) {
        return ParseOutcome::nothing_stored;
    }
    // Each stored link gets its own id, even when the same link is opened twice. Both strings are
    // built before the lock is taken, which keeps the locked part down to one move.
    PendingLink pending{platform::new_random_uuid(), shared_link_url(inbox.origin(), *link)};
    auto slot = inbox.slot().lock();
    if (!slot) {
        return ParseOutcome::inbox_poisoned;
    }
    **slot = std::move(pending);
    return ParseOutcome::stored;
}

void handle_deep_link(AppHandle& app, std::span<const std::string> arguments) {
    if (const auto inbox = inbox_of(app); inbox && parse_shared_link_args(*inbox, arguments) == ParseOutcome::stored) {
        app.emit(kChangedEvent);
    }
    // From here on the steps run whether or not a link was stored, so arguments without a link
    // still bring the window forward.
    updates::wake_update_scheduler(app);
    app.unminimize_window("main");
    app.show_window("main");
    app.focus_window("main");
}

Answer shared_link_pending(AppHandle& app) {
    const auto inbox = inbox_of(app);
    std::optional<PendingLink> pending;
    {
        auto slot = inbox->slot().lock();
        if (!slot) {
            return std::unexpected(
                CommandError("shared-link-unavailable", "The shared link could not be opened. Try opening it again."));
        }
        // The link is copied out so that the JSON below is written without holding the lock.
        pending = **slot;
    }
    if (!pending) {
        return Json::null();
    }
    std::string text;
    fernwick_core::json::Writer writer(text);
    writer.begin_object();
    writer.key("id");
    writer.string(pending->id);
    writer.key("url");
    writer.string(pending->url);
    writer.end_object();
    return Json{std::move(text)};
}

Answer shared_link_clear(AppHandle& app, std::string_view id) {
    const auto inbox = inbox_of(app);
    {
        auto slot = inbox->slot().lock();
        if (!slot) {
            return std::unexpected(
                CommandError("shared-link-unavailable", "The shared link could not be dismissed. Try again."));
        }
        // The ids are compared so that dismissing an older link leaves alone one that arrived in
        // the meantime.
        if (**slot && (**slot)->id == id) {
            (*slot)->reset();
        }
    }
    // The event goes out even when the id no longer matched and nothing was removed.
    app.emit(kChangedEvent);
    return Json::null();
}

void register_shared_link_commands(CommandTable& table) {
    table.quick<>("shared_link_pending", {}, [](CommandContext& context) { return shared_link_pending(context.app); });
    table.quick<std::string>("shared_link_clear", {"id"}, [](CommandContext& context, std::string id) {
        return shared_link_clear(context.app, id);
    });
}

}  // namespace fernwick::shared_link
