// The join page origin: the public web site of the maker's service, whose join page
// ("/join/#<token>") every study link address points to. A setting beside the service origin,
// with the maker's site as its default; tests point it at the local double.
//
// Thread-safety: plain values.
#pragma once

#include <string>
#include <string_view>

namespace fernwick {

inline constexpr std::string_view kJoinPageOrigin = "https://fernwick.app";

// The configured join page origin, registered as a managed state at setup; without one the study
// links are checked against kJoinPageOrigin.
struct JoinPageOrigin {
    std::string value{kJoinPageOrigin};
};

}  // namespace fernwick
