// The error replies of the sharing commands that the tests of several of them expect.
#pragma once

#include <string_view>

namespace fernwick::testing {

inline constexpr std::string_view kExpired = "review-expired: Open this file review again.";
inline constexpr std::string_view kIncomplete = "invalid-response: The server returned an incomplete deck response.";
inline constexpr std::string_view kReopenDeck = "cancelled: Open this deck again.";
inline constexpr std::string_view kStudyOnly = "permission-denied: You can study this deck, but cannot edit it.";

}  // namespace fernwick::testing
