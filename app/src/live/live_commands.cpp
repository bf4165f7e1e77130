/*
 * Handles the page's commands for live connections and turns connection events into JSON for the
 * page. live_open registers a connection under a new id and hands it to run_live_connection; send,
 * ack and close then find it in the shared registry by page and id. Each connection is bound to
 * the account it was opened for, and open, send and ack check that binding again under the lock.
 * Where several locks are held, the order is account data, then pages, then credits, and new code
 * must keep to it to avoid a deadlock.
 */
#include "fernwick/live/live_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "fernwick/live/live_socket.hpp"
#include "fernwick/page_channel.hpp"
#include "fernwick/platform/uuid.hpp"
#include "fernwick_core/json.hpp"

namespace fernwick {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// Shown when a window other than "main" asks for the live context.
CommandError denied_window_error() { return CommandError("denied", "This window cannot edit together."); }

// The registry, or the page treated as gone when an earlier holder of its lock failed.
std::expected<LivePagesGuard, CommandError> lock_pages(LiveShared& service) {
    auto pages = lock_live_pages(service);
    if (!pages) return std::unexpected(stale_page_error());
    return std::move(*pages);
}

// The connection of the calling page, under the live page lock.
std::expected<std::shared_ptr<LiveConnection>, CommandError> find_for_page(LiveShared& service,
                                                                           std::string_view window,
                                                                           std::string_view page,
                                                                           std::string_view connection) {
    // The lock ends with this function. The returned pointer keeps the connection alive, but the
    // registry may have dropped it by the time the caller uses it, so callers that act on it look
    // it up again.
    auto pages = lock_pages(service);
    if (!pages) return std::unexpected(pages.error());
    if (auto checked = check_live_page(**pages, window, page); !checked) return std::unexpected(checked.error());
    return find_live_connection(**pages, page, connection);
}

// Built from the values stored when the connection was opened, not from the current session, so
// that require_same_account can compare the two.
account::SessionHandle session_of(const AccountBinding& binding) {
    return account::SessionHandle{binding.account_id, binding.account, binding.generation};
}

// Gives the main window the registry's current token; other windows are refused before the
// registry is locked.
Answer live_context(CommandContext& context) {
    auto service = get_live_service(context.app);
    if (!service) return std::unexpected(service.error());
    if (context.webview != "main") return std::unexpected(denied_window_error());
    auto pages = lock_pages(**service);
    if (!pages) return std::unexpected(pages.error());
    return Json::string((*pages)->token);
}

// Works in steps that each hold their locks briefly: bind the account, copy the token, build the
// record, register it, and only then start the connection. A refusal at any step leaves nothing in
// the registry. The answer is the id that later commands must pass.
Answer live_open(CommandContext& context, std::string page, std::string expected_account, PageChannel channel) {
    auto got = get_live_service(context.app);
    if (!got) return std::unexpected(got.error());
    const std::shared_ptr<LiveShared>& service = *got;
    const auto& online = service->online;

    std::shared_ptr<AccountBinding> binding;
    {
        auto data = online->lock();
        if (!data->session) return std::unexpected(CommandError("signed-out", "Sign in to edit together."));
        // The page names the account it believes is signed in, so a switch it has not noticed yet
        // is refused instead of opening under another account.
        if (data->session->account.id != expected_account) {
            return std::unexpected(CommandError("wrong-account", "The signed-in account changed."));
        }
        // The subscription and the generation are taken under the same lock as the account check,
        // so all three belong to one session.
        auto changes = online->generation_watch().subscribe();
        changes.read();
        binding = std::make_shared<AccountBinding>(
            AccountBinding{data->session->account.id, online, std::move(changes), data->generation});
    }
    std::string bearer;
    {
        auto data = online->lock();
        // The lock was released in between, so the account is checked again before its token is
        // copied.
        auto same = account::require_same_account(session_of(*binding), *data);
        if (!same) return std::unexpected(same.error());
        bearer = (*same)->token;
    }

    std::string id = platform::new_random_uuid();
    auto record = std::make_shared<LiveConnection>();
    record->page = page;
    record->account = binding;
    // The channel is opened once, here, and the lambda owns it from then on. Each event is turned
    // into JSON before it goes to the page.
    record->events = [sink = open_page_channel(context.app, context.webview, channel.id)](const LiveEvent& event) {
        return sink(live_event_json(event));
    };
    auto still_current = make_still_current(service, page, id, binding);

    {
        // Account, page and room are checked in the same hold of both locks as the insert.
        // Checking earlier would let any of them change before the record is in the registry.
        auto data = online->lock();
        if (auto same = account::require_same_account(session_of(*binding), *data); !same) {
            return std::unexpected(same.error());
        }
        auto pages = lock_pages(*service);
        if (!pages) return std::unexpected(pages.error());
        if (auto checked = check_live_page(**pages, context.webview, page); !checked) {
            return std::unexpected(checked.error());
        }
        // Counts the entries of all pages together. A connection that is closing takes up room
        // until its entry is removed.
        if ((*pages)->connections.size() >= kLiveConnectionLimit) {
            return std::unexpected(CommandError("busy", "The previous live connection is still closing."));
        }
        (*pages)->connections.emplace(id, record);
    }

    // Started after both locks are released. The id is copied rather than moved because it is
    // still needed for the answer, and a branch order set on the service takes the place of the
    // random one.
    run_live_connection(LiveTaskInputs{service, std::move(page), id, std::move(bearer), std::move(binding),
                                       std::move(record), std::move(still_current),
                                       service->branch_order ? service->branch_order : random_live_branch_order});
    return Json::string(id);
}

// Answers through the sink: at once when the frame is refused, otherwise when the outcome of the
// write arrives. Each path answers once.
void live_send(CommandContext& context, AnswerSink answer, std::string page, std::string connection,
               std::string frame) {
    auto service = get_live_service(context.app);
    if (!service) return answer(std::unexpected(service.error()));
    // This first lookup only serves to learn which account to lock. The account lock has to come
    // before the page lock, so the page lock is let go here and everything is checked again below
    // with both held.
    auto found = find_for_page(**service, context.webview, page, connection);
    if (!found) return answer(std::unexpected(found.error()));
    const std::shared_ptr<AccountBinding> binding = (*found)->account;

    // Declared outside the block so that the wait for the write begins after both locks are
    // released.
    std::optional<OneShot<std::expected<void, LiveError>>::Receiver> written;
    {
        auto data = binding->account->lock();
        if (auto same = account::require_same_account(session_of(*binding), *data); !same) {
            return answer(std::unexpected(same.error()));
        }
        auto pages = lock_pages(**service);
        if (!pages) return answer(std::unexpected(pages.error()));
        if (auto checked = check_live_page(**pages, context.webview, page); !checked) {
            return answer(std::unexpected(checked.error()));
        }
        auto record = find_live_connection(**pages, page, connection);
        if (!record) return answer(std::unexpected(record.error()));
        // A connection that has been asked to close takes no more frames, even if its entry is
        // still in the registry.
        if (close_requested(**record)) return answer(std::unexpected(live_error(LiveError::closed)));
        // Counts bytes; a frame of exactly kLiveFrameLimit is accepted.
        if (frame.size() > kLiveFrameLimit) return answer(std::unexpected(live_error(LiveError::too_large)));
        // The reply end travels with the frame through the queue, and the receiving end stays here
        // to learn how the write went.
        auto [reply, receiver] = OneShot<std::expected<void, LiveError>>::make();
        // A refusal is answered straight away instead of waiting for room. Any refusal other than
        // a closed queue is reported as catching up.
        if (auto put = (*record)->outgoing->try_put(std::move(frame), std::move(reply)); !put) {
            const bool closed = put.error() == LiveOutgoing::Refusal::closed;
            return answer(std::unexpected(live_error(closed ? LiveError::closed : LiveError::catching_up)));
        }
        written.emplace(std::move(receiver));
    }
    written
        ->receive(context.app.runtime(),
                 [answer = std::move(answer)](std::expected<std::expected<void, LiveError>, NoReply> result) {
                     // There are two layers of result. The outer one fails when no reply ever
                     // came, which the page sees as a closed connection; the inner one carries the
                     // outcome of the write itself.
                     if (!result) return answer(std::unexpected(live_error(LiveError::closed)));
                     if (!*result) return answer(std::unexpected(live_error(result->error())));
                     answer(Json::null());
                 })
        .detach();
}

// Looks the connection up twice for the same reason as live_send: the binding names the account
// lock, which must be taken before the page lock.
Answer live_ack(CommandContext& context, std::string page, std::string connection, std::uint64_t sequence) {
    auto service = get_live_service(context.app);
    if (!service) return std::unexpected(service.error());
    auto found = find_for_page(**service, context.webview, page, connection);
    if (!found) return std::unexpected(found.error());
    const std::shared_ptr<AccountBinding> binding = (*found)->account;

    auto data = binding->account->lock();
    if (auto same = account::require_same_account(session_of(*binding), *data); !same) {
        return std::unexpected(same.error());
    }
    auto pages = lock_pages(**service);
    if (!pages) return std::unexpected(pages.error());
    if (auto checked = check_live_page(**pages, context.webview, page); !checked) {
        return std::unexpected(checked.error());
    }
    auto record = find_live_connection(**pages, page, connection);
    if (!record) return std::unexpected(record.error());
    // Credits have their own lock, taken last. A failure of an earlier holder is ignored here,
    // while for the page registry it makes the page count as gone.
    auto credits = (*record)->credits.lock_ignoring_poison();
    // A sequence number that the credits do not accept is an error for the page, not something to
    // skip quietly.
    if (!credits->acknowledge(sequence)) return std::unexpected(live_error(LiveError::invalid_ack));
    return Json::null();
}

// Unlike send and ack, this does not check the account, so a page can still close its connection
// after the session has changed. Code and reason are checked before any lock is taken.
Answer live_close(CommandContext& context, std::string page, std::string connection, std::uint16_t code,
                  std::string reason) {
    auto service = get_live_service(context.app);
    if (!service) return std::unexpected(service.error());
    if (!is_valid_live_close(code, reason)) {
        return std::unexpected(CommandError("invalid", "The live close request is invalid."));
    }
    auto pages = lock_pages(**service);
    if (!pages) return std::unexpected(pages.error());
    if (auto checked = check_live_page(**pages, context.webview, page); !checked) {
        return std::unexpected(checked.error());
    }
    // An unknown connection, one of another page, or one already closing: nothing to do.
    if (auto record = find_live_connection(**pages, page, connection); record && !close_requested(**record)) {
        (*record)->close_reason = std::move(reason);
        // The reason is stored before the request is made, so it is in place for whoever acts on
        // the close. A repeated close never gets here and cannot replace the first reason.
        request_live_close(**record, code);
    }
    return Json::null();
}

}  // namespace

// The field names and the "kind" values are what the page reads, so changing one here means
// changing the page as well.
std::string live_event_json(const LiveEvent& event) {
    // Called by the open and closed cases only; the text case escapes the id straight into its
    // buffer and avoids this extra string.
    const auto connection = [&] { return Json::string(event.connection).text; };
    return std::visit(
        Overloaded{
            [&](const LiveEvent::Open& open) {
                // Doubled braces are how fmt writes a literal brace.
                return fmt::format(R"({{"connection":{},"kind":"open","protocol":{}}})", connection(),
                                   Json::string(open.protocol).text);
            },
            [&](const LiveEvent::Text& text) {
                // Every text of the service passes here: the event is written into one buffer of
                // its exact size, the data escaped straight into it.
                constexpr std::string_view head = R"({"connection":)";
                constexpr std::string_view kind = R"(,"kind":"text","sequence":)";
                constexpr std::string_view data = R"(,"data":)";
                // Twenty characters hold any 64-bit integer, sign included, so the conversion
                // cannot run out of room and its error is not looked at.
                std::array<char, 20> digits{};
                const auto sequence_end =
                    std::to_chars(digits.data(), digits.data() + digits.size(), text.sequence).ptr;
                const std::string_view sequence(digits.data(), static_cast<std::size_t>(sequence_end - digits.data()));
                std::string out;
                // The final 1 is for the closing brace. If a fixed piece is added below, it must
                // be counted here too, or the buffer may have to grow. Connection c with sequence
                // 7 and data hi becomes {"connection":"c","kind":"text","sequence":7,"data":"hi"}.
                out.reserve(head.size() + fernwick_core::json::escaped_string_size(event.connection) + kind.size() +
                            sequence.size() + data.size() + fernwick_core::json::escaped_string_size(text.data) + 1);
                out.append(head);
                fernwick_core::json::append_escaped_string(out, event.connection);
                out.append(kind).append(sequence).append(data);
                fernwick_core::json::append_escaped_string(out, text.data);
                out += '}';
                return out;
            },
            [&](const LiveEvent::Closed& closed) {
                return fmt::format(R"({{"connection":{},"kind":"closed","code":{},"reason":{}}})", connection(),
                                   closed.code, Json::string(closed.reason).text);
            },
        },
        event.kind);
}

// Leaves out 1004 to 1006 and 1015, which WebSocket reserves and which may not be sent in a close
// frame. So 1000 and 3000 pass, while 1005 and 2999 do not. The reason is measured in bytes and
// may be empty.
bool is_valid_live_close(std::uint16_t code, std::string_view reason) {
    const bool code_ok = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                         (code >= 3000 && code <= 4999);
    return code_ok && reason.size() <= kLiveCloseReasonLimit;
}

// The names in braces match the handler's parameters by position, after the context and any sink,
// and the template types must follow the same order. live_send is registered differently because
// it answers later through a sink, while the others return their answer.
void register_live_commands(CommandTable& table) {
    table.quick<>("live_context", {}, live_context);
    table.quick<std::string, std::string, PageChannel>("live_open", {"page", "expectedAccount", "channel"}, live_open);
    table.task_async<std::string, std::string, std::string>("live_send", {"page", "connection", "frame"}, live_send);
    table.quick<std::string, std::string, std::uint64_t>("live_ack", {"page", "connection", "sequence"}, live_ack);
    table.quick<std::string, std::string, std::uint16_t, std::string>("live_close",
                                                                       {"page", "connection", "code", "reason"},
                                                                       live_close);
}

}  // namespace fernwick
