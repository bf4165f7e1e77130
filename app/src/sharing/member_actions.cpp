/*
 * Starts sharing a local deck, changes its membership, lists incoming invitations and answers
 * them. Each service call hands a failed answer to done before any local state is touched. Sharing
 * and joining both end in place_shared_deck: sharing passes the user's own file as the source,
 * while joining passes none and lets the placing code find or make a place. Membership changes
 * leave the deck alone and store only the new sharing view.
 */
#include "fernwick/sharing/member_actions.hpp"

#include <fmt/format.h>

#include "fernwick/sharing/answer_checks.hpp"
#include "fernwick/sharing/placing.hpp"
#include "fernwick/sharing/service_calls.hpp"
#include "fernwick/sharing/shared_overview.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/check.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/deck_json.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace library = fernwick_core::library;
namespace model = fernwick_core::model;

namespace {

using Request = std::shared_ptr<SharingRequest>;

// The two halves part ways in start_share: the deck goes into the request body, and the source
// waits for the answer, when its path and bytes are needed to place the deck.
struct ShareSource {
    model::Deck deck;
    LocalShareSource source;
};

// The deck file of a local deck, read for sharing: it must read as a valid deck (broken-deck
// otherwise) that still carries the deck's id (not-found otherwise).
Checked<ShareSource> load_shared_deck_source(AppHandle& app, std::string_view deck) {
    const auto shared = app.states().get<Shared>();
    if (!shared) return std::unexpected(CommandError::internal());
    auto loaded = with_context(*shared, [&](AppContext& context) -> Checked<ShareSource> {
        // A managed deck is refused before its file is looked up, because this path is only for
        // turning a plain local deck into a shared one.
        if (library::is_managed_deck(context.library, deck)) {
            return std::unexpected(
                library_error_to_command_error(library::LibraryError{library::LibraryError::SharedUnavailable{}}));
        }
        auto path = library::find_deck_for_edit(context.library, deck);
        if (!path) return std::unexpected(library_error_to_command_error(std::move(path.error())));
        // Asking for one byte more than the limit lets an oversized file show itself as too long,
        // where a read of exactly the limit would look the same as a file that just fits.
        auto bytes =
            context.library.file_system->read_file(*path, fernwick_core::deck_file::max_deck_file_bytes + 1);
        if (!bytes) return std::unexpected(text_io_error(bytes.error().render()));
        auto read = fernwick_core::deck_file::read_deck_file(*bytes);
        if (!read) return std::unexpected(CommandError("broken-deck", "Fix this deck's file before sharing it."));
        // The id is taken from the file's content, since the file may have been replaced after the
        // library recorded which deck it holds.
        if (read->deck.id.str() != deck) {
            return std::unexpected(
                CommandError("not-found", "This deck's file now holds a different deck, so nothing was sent."));
        }
        // The bytes are kept exactly as read, and store_shared_deck later hands them to
        // insert_replica together with the new replica.
        return ShareSource{std::move(read->deck),
                           LocalShareSource{context.library.root, *path, std::string(deck), std::move(*bytes)}};
    });
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return std::move(*loaded);
}

}  // namespace

// A deck that already has a replica is not created a second time. If the signed-in account is the
// one that joined it, the request is answered with the current sharing view instead.
void start_share(Request request, SharingDone done) {
    auto replica = shared_replica(request->app, *request->deck);
    if (!replica) return done(std::unexpected(std::move(replica.error())));
    if (*replica) {
        if (auto joined = require_joined_account(request->session->account_id, (*replica)->account); !joined) {
            return done(std::unexpected(std::move(joined.error())));
        }
        return sharing_view(request, std::move(done));
    }
    auto source = load_shared_deck_source(request->app, *request->deck);
    if (!source) return done(std::unexpected(std::move(source.error())));
    json::Value body{{"deck", fernwick_core::deck_json::deck_to_value(source->deck)},
                     {"display_name", member_or_null(request->input, "display_name")}};
    // The source has to outlive this function, because the callback uses it once the service
    // answers. The deck was already turned into JSON above, so only this half needs to be kept.
    auto local = std::make_shared<LocalShareSource>(std::move(source->source));
    call_sharing_service(*request->session, "/create", std::move(body),
                         [request, local, done = std::move(done)](std::expected<json::Value, CommandError> answer) {
                             if (!answer) return done(std::unexpected(std::move(answer.error())));
                             auto placed = place_shared_deck(*request->service, request->app, *request->session,
                                                             *request->library_root, *answer, *local);
                             if (!placed) return done(std::unexpected(std::move(placed.error())));
                             done(member_or_null(*answer, "sharing"));
                         });
}

// Maps an action to the path segment and body for change_membership, or to nothing for an unknown
// action. Changing a role and removing a member use the same segment, a removal being a role of
// null. The input {"member": "m", "note": "x"} with remove becomes {"member": "m", "role": null},
// while the other actions pass their input on unchanged.
std::optional<std::pair<std::string_view, json::Value>> membership_change(std::string_view action,
                                                                          const json::Value& input) {
    if (action == "invite") return std::pair{std::string_view("invite"), input};
    if (action == "role") return std::pair{std::string_view("members"), input};
    if (action == "remove") {
        return std::pair{std::string_view("members"),
                         json::Value{{"member", member_or_null(input, "member")}, {"role", nullptr}}};
    }
    if (action == "cancel") return std::pair{std::string_view("cancel-invite"), input};
    if (action == "resend") return std::pair{std::string_view("resend-invite"), input};
    return std::nullopt;
}

void change_membership(Request request, fernwick_core::managed::Replica replica, std::string_view segment,
                       json::Value body, SharingDone done) {
    // The path is built before the call because the replica is moved into the callback.
    const auto path = fmt::format("/decks/{}/{}", replica.remote, segment);
    call_sharing_service(
        *request->session, path, std::move(body),
        [request, replica = std::move(replica), done = std::move(done)](std::expected<json::Value, CommandError> answer) {
            if (!answer) return done(std::unexpected(std::move(answer.error())));
            // The view is stored before the event goes out, so a listener that reads it in
            // response finds the new one. If storing fails, no event is sent.
            if (auto stored = store_replica_view(request->app, *request->session, replica, *answer); !stored) {
                return done(std::unexpected(std::move(stored.error())));
            }
            request->app.emit("sharing-changed");
            done(std::move(*answer));
        });
}

void list_incoming(Request request, SharingDone done) {
    call_sharing_service(*request->session, "", {},
                         [done = std::move(done)](std::expected<json::Value, CommandError> answer) {
                             if (!answer) return done(std::unexpected(std::move(answer.error())));
                             done(member_or_null(*answer, "invites"));
                         });
}

void answer_invitation(Request request, SharingDone done) {
    // An input that is no object, or that lacks a string invite, ends here as an incomplete share
    // before a path is built.
    const auto invite = request->input.is_object() ? request->input.find("invite") : request->input.end();
    if (invite == request->input.end() || !invite->is_string()) return done(std::unexpected(incomplete_share_error()));
    const auto token = invite->get<std::string>();
    // The token becomes part of the path, so one that does not parse must not get past this line.
    if (auto parsed = parse_invitation_token(token); !parsed) return done(std::unexpected(std::move(parsed.error())));
    // Anything other than join is sent as a decline, so the caller must let only those two actions
    // reach this function.
    const bool joining = request->action == "join";
    const auto path = fmt::format("/invites/{}/{}", token, joining ? "join" : "decline");
    call_sharing_service(
        *request->session, path, json::Value::object(),
        [request, joining, done = std::move(done)](std::expected<json::Value, CommandError> answer) {
            if (!answer) return done(std::unexpected(std::move(answer.error())));
            // A declined invitation leaves nothing to place, so the answer is null and the library
            // stays as it was.
            if (!joining) return done(json::Value());
            // There is no local file to convert when joining, hence no source. The returned local
            // id is what the overview below is looked up by, so placing has to come first.
            auto local = place_shared_deck(*request->service, request->app, *request->session,
                                           *request->library_root, *answer, std::nullopt);
            if (!local) return done(std::unexpected(std::move(local.error())));
            auto overview = shared_deck_overview(*request->session, request->app, *request->library_root, *local);
            if (!overview) return done(std::unexpected(std::move(overview.error())));
            done(ordered_answer(std::move(*overview)));
        });
}

}  // namespace fernwick::sharing
