// `review-export`: saves the candidate of a file review (the deck file's bytes as the review
// proposed them) as a JSON deck file where the learner chooses. It is one of the application's
// file transfers: it holds the one transfer permit from the dialog to the file, and the file is
// written through a temporary file beside the destination that then replaces it.

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "fernwick/shared.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/journal_rows.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick/transfer/export_commands.hpp"
#include "fernwick/transfer/transfers.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/managed/review_journal.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/text.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"json"};

// The review must belong to the deck's replica, joined by the signed-in account.
Checked<void> check_review_belongs_to_deck(const account::SessionHandle& session, AppHandle& app,
                                           const std::string& deck, const std::string& review_id) {
    return run_guarded_step(app, session, [&](AppContext& context) -> Checked<void> {
        auto replica = read_replica(context, deck);
        if (!replica) return std::unexpected(std::move(replica.error()));
        if (!*replica) return std::unexpected(not_shared_error());
        if (auto joined = require_joined_account(session.account_id, (*replica)->account); !joined) return joined;
        auto review = load_review_apply(context, deck, review_id);
        if (!review) return std::unexpected(std::move(review.error()));
        return {};
    });
}

// The signed-in session is still the request's.
Checked<void> require_request_account(const account::SessionHandle& session) {
    auto account = session.service->lock();
    if (auto same = account::require_same_account(session, *account); !same) {
        return std::unexpected(std::move(same.error()));
    }
    return {};
}

// What the job reads of the review: the deck it was made for and the candidate's bytes.
struct Candidate {
    std::string local;
    std::string bytes;
};

Checked<Candidate> load_candidate(AppHandle& app, const account::SessionHandle& session,
                                  const std::string& review_id) {
    auto path = run_guarded_step(app, session, [&](AppContext& context) -> Checked<std::filesystem::path> {
        return context.data_folder / managed::kSharedStoreFileName;
    });
    if (!path) return std::unexpected(std::move(path.error()));
    auto store = managed::open_shared_store(*path);
    if (!store) return std::unexpected(managed_error_to_command_error(std::move(store.error())));
    auto review = managed::load_review_with_payload(*store, review_id, session.account_id);
    if (!review) return std::unexpected(managed_error_to_command_error(std::move(review.error())));
    return Candidate{std::move(review->first.local), std::move(review->second)};
}

// The blocking job: the candidate, the dialog, then the file; null when the dialog is cancelled.
Checked<json::Value> export_review_candidate(AppHandle& app, const account::SessionHandle& session,
                                             const std::string& review_id) {
    const auto online = app.states().get<Online>();
    if (!online || online->unavailable()) return std::unexpected(CommandError("unauthorized", "Sign in to export this source."));
    auto current = account::current_session(online->service);
    if (!current) return std::unexpected(std::move(current.error()));
    if (current->account_id != session.account_id || current->generation != session.generation) {
        return std::unexpected(CommandError("account-changed", "The signed-in account changed."));
    }
    auto candidate = load_candidate(app, session, review_id);
    if (!candidate) return std::unexpected(std::move(candidate.error()));
    if (auto same = require_request_account(session); !same) return std::unexpected(std::move(same.error()));
    auto deck = fernwick_core::deck_file::read_deck_file(candidate->bytes);
    if (!deck) return std::unexpected(kept_source_error());
    if (deck->deck.cards.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(CommandError("invalid", "The kept source has too many cards."));
    }
    const auto cards = static_cast<std::uint32_t>(deck->deck.cards.size());

    const FileChoice chosen = app.choose_save_file(transfer::kExportDialogTitle, candidate->local + "-review.json",
                                                   FileFilter{transfer::kExportFilterName, kExtensions});
    switch (chosen.kind) {
        case FileChoice::Kind::none:
            return json::Value();
        case FileChoice::Kind::not_local:
            return std::unexpected(local_destination_error());
        case FileChoice::Kind::local_path:
            break;
    }
    const auto shared = app.states().get<Shared>();
    const auto transfers = app.states().get<transfer::Transfers>();
    if (!shared || !transfers) return std::unexpected(CommandError::internal());
    auto prepared = transfer::check_export_destination(*shared->system.file_system, chosen.path, candidate->bytes, cards);
    if (!prepared) return std::unexpected(std::move(prepared.error()));

    // The name as the page shows it: none for a path without one or one that is not Unicode.
    const std::string name = chosen.path.filename().string();
    const json::Value file_name =
        name.empty() || !fernwick_core::text::is_valid_utf8(name) ? json::Value() : json::Value(name);
    auto account = session.service->lock();
    if (auto same = account::require_same_account(session, *account); !same) {
        return std::unexpected(std::move(same.error()));
    }
    auto done = transfer::finish_export(std::move(*prepared), *transfers);
    if (!done) return std::unexpected(std::move(done.error()));
    return json::Value{{"cards", done->cards}, {"file_name", file_name}};
}

}  // namespace

void export_review(std::shared_ptr<SharingRequest> request, SharingDone done) {
    const auto id = request->input.find("operation_id");
    if (id == request->input.end() || !id->is_string() ||
        !fernwick_core::uuid::Uuid::parse(id->get_ref<const std::string&>())) {
        return done(std::unexpected(not_shared_error()));
    }
    std::string review_id = id->get<std::string>();
    if (request->deck) {
        if (auto belongs = check_review_belongs_to_deck(*request->session, request->app, *request->deck, review_id);
            !belongs) {
            return done(std::unexpected(std::move(belongs.error())));
        }
    }
    auto permit = transfer::take_transfer_permit(request->app);
    if (!permit) return done(std::unexpected(std::move(permit.error())));
    auto* app = &request->app;
    transfer::run_transfer_job<json::Value>(
        request->app, std::move(*permit),
        [app, session = *request->session, review_id = std::move(review_id)] {
            return export_review_candidate(*app, session, review_id);
        },
        std::move(done));
}

}  // namespace fernwick::sharing
