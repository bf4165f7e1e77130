// Whether the learner may still change a shared deck: the deck's role, then its pending work.
//
// Thread-safety: call with the `Shared` context lock held; it only reads.
#pragma once

#include <expected>

#include "fernwick/command_error.hpp"
#include "fernwick/shared.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick {

// Whether a stored sharing view names the role "edit" or "owner".
bool view_allows_editing(const fernwick_core::json::Value& view);

// Fails with "permission-denied" "You can study this deck, but cannot edit it." unless the
// replica's view names the role "edit" or "owner"; then, in the context's shared-deck store under
// its library folder, with the store's error for an unfinished leave or stop-sharing request
// ("leaving-deck"), for reviewed changes awaiting confirmation ("review-pending"), or for a
// failing query. Changes nothing.
std::expected<void, CommandError> require_edit_role(AppContext& context,
                                                    const fernwick_core::managed::Replica& replica);

}  // namespace fernwick
