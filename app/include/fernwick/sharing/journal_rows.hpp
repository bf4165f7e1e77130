// The shared-deck store's rows as the sharing actions read and write them: review journal entries
// of a deck (with the saved proof of a settled automatic review as the fallback), the deck's
// file-sync token, and the rows of leave and stop-sharing requests. Each operation first makes sure
// the row still belongs to the deck the request started with; none repairs the store.
//
// Thread-safety: call with the `Shared` lock held; each reads the store anew through the context's
// connection. The retention writes run in the store's own `BEGIN IMMEDIATE` transactions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fernwick/sharing/guards.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/managed/review_journal.hpp"

namespace fernwick::sharing {

// review-expired "Open this file review again.".
CommandError review_expired();

// The journal entry `id` of the deck `local` under the context's library folder: review-expired
// without the deck's replica, for an unknown entry or one of another account, and for an entry
// whose folder, deck, shared deck or file is not the replica's.
Checked<fernwick_core::managed::ReviewApply> load_review_apply(AppContext& context, std::string_view local,
                                                               std::string_view id);
// The same against a replica already read under this lock.
Checked<fernwick_core::managed::ReviewApply> load_review_apply(AppContext& context,
                                                               const fernwick_core::managed::Replica& replica,
                                                               std::string_view id);

// The id and entry of the deck's latest settled automatic review; none when there is none, or when
// it was made for another shared deck or file than the replica's now. review-expired without the
// deck's replica.
Checked<std::optional<std::pair<std::string, fernwick_core::managed::ReviewApply>>> latest_settled_review(
    AppContext& context, std::string_view local);
// The same against a replica already read under this lock.
Checked<std::optional<std::pair<std::string, fernwick_core::managed::ReviewApply>>> latest_settled_review(
    AppContext& context, const fernwick_core::managed::Replica& replica);

// The token of the deck's file-sync row, or none; review-expired without the deck's replica or when
// it changed meanwhile.
Checked<std::optional<std::string>> read_file_sync_token(AppContext& context, std::string_view local);

// Records the leave or stop-sharing request of the replica `expected` captured when the request
// started, or answers the deck's unfinished one (see managed::begin_retention). not-found when the
// library folder changed; nothing is opened then.
Checked<fernwick_core::managed::Retention> begin_retention(AppContext& context,
                                                           const fernwick_core::managed::Replica& expected,
                                                           fernwick_core::managed::RetentionAction action, bool keep,
                                                           std::uint32_t accepted_drafts);
// Marks the request accepted by the service; not-found when the library folder changed, server when
// the row is gone.
Checked<void> confirm_retention(AppContext& context, const fernwick_core::managed::Retention& retention);
// Withdraws an unconfirmed request; not-found when the library folder changed, server when the row
// is gone, leaving-deck for a confirmed one, which stays.
Checked<void> delete_retention(AppContext& context, const fernwick_core::managed::Retention& retention);

}  // namespace fernwick::sharing
