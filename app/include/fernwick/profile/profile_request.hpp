// The command `profile_request`: the page's one way to the profile part of the maker's service
// ("/api/v1/profile"): the learner's own profile state, people lookups, and the photo (upload with
// its crop square, removal, reading a published photo).
//
// Every request is bound to the account the page names: it must be the signed-in one when the
// command starts, when the bearer token is taken, and again when the outcome is known; an outcome
// that arrives for a session that has gone is dropped for cancelled "The signed-in account
// changed.". Photo changes go one at a time in the whole process and are refused while one is on
// its way; reads are admitted 16 at a time, of which 4 may be on the network while the others wait
// at most 30 s for a slot. Admission comes before validation. A photo change whose outcome cannot
// be known fails with "unknown" and {"resend_safe": true}, so the page may resend the identical
// change to learn whether it was saved. Nothing is kept, retried or emitted.
//
// Thread-safety: the gates are shared by every request of the process; the command runs as a
// task and never holds the account lock across a wait or the network.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/profile/profile_records.hpp"
#include "fernwick/sync.hpp"
#include "fernwick/timings.hpp"

namespace fernwick::profile {

// The managed state: the admission gates of profile requests and the waits they use. The
// semaphores live as long as the process and are never closed.
struct ProfileGates {
    explicit ProfileGates(const Timings& timings) : timings(timings) {}

    const Timings timings;
    Semaphore write{1};            // photo changes, refused when taken
    Semaphore read_admission{16};  // reads, refused when all are taken
    Semaphore read_slots{4};       // reads on the network, waited for
};

void register_profile_gates(AppHandle& app, const Timings& timings);

// "unknown" "It is not known whether your photo change was saved. Retry the same change to
// check." with data {"resend_safe": true}.
CommandError photo_change_unknown_error();

// Reads a people answer and checks it against the ids asked for: every person one of them, none
// twice, one person per distinct id, revisions below 2^53, a photo only beside an equal revision
// other than 0. Else invalid-response "The people response is not valid.".
std::expected<std::vector<Person>, CommandError> parse_people_answer(std::string_view body,
                                                                      const std::vector<std::string>& requested);

// `profile_request` with the arguments `account` and `request`.
void register_profile_commands(CommandTable& table);

}  // namespace fernwick::profile
