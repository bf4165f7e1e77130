// Study links: the owner of a shared deck reads, prepares, publishes, resets and stops the deck's
// study link and lists and removes the people who joined through it, through the seven
// "study-link-*" actions of `sharing_request`. They run while a controls permit is held and the
// library folder is captured.
//
// Every input is checked before anything is sent (invalid "Invalid study link request."), every
// follow-up request must carry the context pair {remote, context} of the dialog it came from
// (cancelled "Open this deck's sharing controls again."), and every answer is read as its fixed
// record and then checked against what was asked (invalid-response "The server returned an
// incomplete deck response."). Nothing is stored locally.
//
// Thread-safety: runs as tasks on the runtime; the account-state and `Shared` locks are taken only
// around the replica checks, never across a request to the service.
#pragma once

#include <cstdint>
#include <memory>

#include "fernwick/account/sharing_answers.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick::sharing {

// Runs the study-link action of `kind` (parse_study_link_action); `done` is called once.
void study_link_request(std::shared_ptr<SharingRequest> request, std::uint8_t kind, SharingDone done);

// The deck a study link's preview shows: the preview's limits (a title of at most 80 characters, a
// count of at most 10,000 and not below the number of its cards, at most three cards, at most 16
// distinct languages), then the deck "preview" written and read back as a deck file, so that every
// deck rule applies. invalid-response "The server returned an incomplete deck response." otherwise.
Checked<fernwick_core::model::Deck> preview_to_deck(const account::Preview& preview);

}  // namespace fernwick::sharing
