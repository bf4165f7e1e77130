// The commands `live_store_context` (the page token, answered at once) and `live_store` (one
// request to the storage thread).
//
// `live_store` decodes its own copy of the four requests that write a learner's edit into a
// shared document (`append` of a local row, `addCommand`, `movePending`, and a `putPending` that
// stores a value) and first checks that the signed-in account, which must be the key's account,
// may still edit the shared deck named by the document id's part before its first "/". That check
// holds the `Shared` context lock until the job is offered. Every rejection is a fixed
// {code, message} pair.
//
// Thread-safety: register before the first dispatch.
#pragma once

#include "fernwick/dispatcher.hpp"

namespace fernwick {

void register_live_store_commands(CommandTable& table);

}  // namespace fernwick
