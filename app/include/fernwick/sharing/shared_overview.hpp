// The overview of a shared deck that was just placed (the library's deck summary, as JSON text
// with its fixed key order), and the hand-over of a service answer only while the signed-in
// session is still the one a request started with.
//
// Thread-safety: any thread; lock order account state, then `Shared`; both only read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "fernwick/account/account.hpp"
#include "fernwick/app_handle.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::sharing {

// The deck summary of `local` as JSON text: {id, title, language, answer_languages, purpose,
// custom_languages, language_revision, description, file, cards, due, fresh, reverse, languages,
// warnings}.
Checked<std::string> shared_deck_overview(const account::SessionHandle& session, AppHandle& app,
                                          const std::filesystem::path& library_root, std::string_view local);

// `answer` unchanged while `session` is still the signed-in one; else cancelled "The signed-in
// account changed.".
Checked<fernwick_core::json::Value> answer_if_same_account(const account::SessionHandle& session,
                                                           fernwick_core::json::Value answer);

}  // namespace fernwick::sharing
