// The sharing actions that start a share, change its members and invitations, list the
// invitations addressed to the signed-in account, and accept or decline one. Each sends one
// request to the service and turns its answer into local state: a started or joined deck is
// placed in the library; a member change stores the service's new view of the share.
//
// Thread-safety: run as tasks of `sharing_request`; every action but `incoming` holds the sharing
// permit. Locks are taken only around local work.
#pragma once

#include <memory>
#include <string_view>

#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick::sharing {

// `start`: the deck's shared view when it is shared already (nothing sent); else the deck file is
// read, sent to "/create", and the answer placed over the local deck; answers the answer's
// `sharing`.
void start_share(std::shared_ptr<SharingRequest> request, SharingDone done);
// `invite`, `role`, `remove`, `cancel`, `resend`: POST "/decks/{remote}/{segment}"; the answer
// becomes the replica's view and is answered.
void change_membership(std::shared_ptr<SharingRequest> request, fernwick_core::managed::Replica replica,
                       std::string_view segment, fernwick_core::json::Value body, SharingDone done);
// The member action's path segment and body for `action`; none for another action.
std::optional<std::pair<std::string_view, fernwick_core::json::Value>> membership_change(
    std::string_view action, const fernwick_core::json::Value& input);
// `incoming`: the `invites` of the sharing API root, or null.
void list_incoming(std::shared_ptr<SharingRequest> request, SharingDone done);
// `join` and `decline` of the invitation in `input.invite`: decline answers null; join places the
// deck and answers its overview.
void answer_invitation(std::shared_ptr<SharingRequest> request, SharingDone done);

}  // namespace fernwick::sharing
