// The base snapshots of a deck's sharing view: the fixed view of a deck that is not shared, and the
// service's view of a share as the shared-deck store last kept it. Neither needs the network, a
// sign-in or a lock beyond what the caller holds.
//
// Thread-safety: pure functions.
#pragma once

#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick::sharing {

// {state:"local", remote:null, live:false, role:null, owner:null, people:[], invites:[], file:null,
// leaving:null, sync:{state:"saved", pending:0, message:null}}.
fernwick_core::json::Value local_sharing_view();

// The replica's stored view with `state` "shared", `remote` set to the replica's shared deck id,
// `live` true only when the stored `live` is true and the stored `role` is "edit" or "owner", and
// the photos cleared unless `role` is "owner", "edit" or "study". A stored view that is not an
// object counts as empty.
fernwick_core::json::Value replica_sharing_view(const fernwick_core::managed::Replica& replica);

// Sets `photo` to null in `owner` (when an object) and in every object of `people` (when an array),
// adding it where missing; everything else is left alone.
void clear_member_photos(fernwick_core::json::Value& view);

}  // namespace fernwick::sharing
