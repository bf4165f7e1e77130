// Every wait of the service side in one place: permits, retry back-off, polls and the time-outs
// of exchanges with the maker's service. Setup passes the real figures in; tests pass the same or
// shorter ones and run them on a ManualClock.
//
// Thread-safety: a plain value, copied into the services that use it.
#pragma once

#include <chrono>

#include "fernwick/runtime.hpp"

namespace fernwick {

struct Timings {
    // Sharing commands and review controls wait at most this long for a permit.
    Duration permit_wait = std::chrono::seconds(10);
    // A review control waits at most this long for the deck's unsent live work to be counted.
    Duration unsent_work_check = std::chrono::seconds(5);
    // That limit runs only while the live store could answer: a store still opening (its first
    // opening checks the whole file, which a cold disk makes slow) is waited out, but for no longer
    // than this in all, so that a store whose opening never ends does not keep the sharing permit.
    Duration unsent_work_longest = std::chrono::seconds(60);
    // The sync and change-feed workers retry a failed pass after the first wait, doubling it up to
    // the longest.
    Duration retry_first = std::chrono::seconds(5);
    Duration retry_longest = std::chrono::seconds(120);
    // The shared-files worker runs at least this often.
    Duration shared_files_poll = std::chrono::seconds(10);
    // A language-defaults exchange with the service ends after this long.
    Duration language_exchange = std::chrono::seconds(20);
    // A profile request ends after this long; a photo upload after the longer time.
    Duration profile_exchange = std::chrono::seconds(25);
    Duration photo_upload = std::chrono::seconds(70);
    // A profile read waits at most this long for one of its network slots.
    Duration profile_read_slot = std::chrono::seconds(30);
};

}  // namespace fernwick
