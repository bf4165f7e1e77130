// One request of a sharing action to the service, kept alive until its answer has come, with the
// answer read as a plain JSON value; and the answers whose keys must keep their written order.
//
// Thread-safety: any thread; `done` runs once, as a task on the runtime.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "fernwick/account/account.hpp"
#include "fernwick/account/sharing_answers.hpp"
#include "fernwick/account/sharing_http.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::sharing {

using ValueDone = std::function<void(std::expected<fernwick_core::json::Value, CommandError>)>;

// Sends GET (no body) or POST to the sharing API `path` and hands the answer to `done`.
void call_sharing_service(const account::SessionHandle& session, std::string_view path, account::SharingBody body,
                          ValueDone done);
// The same, with a 2xx answer read by `read` (one of the answer records); `done` gets the body text
// that `read` accepted.
void call_sharing_text(const account::SessionHandle& session, std::string_view path, account::SharingBody body,
                       account::SharingReader read, account::SharingTextDone done);

using WireDone = std::function<void(std::expected<account::Wire, CommandError>)>;
// The file reviews' request: POST `body` to `path`, the answer read as `Wire`.
void call_sharing_wire(const account::SessionHandle& session, std::string_view path, fernwick_core::json::Value body,
                       WireDone done);

// An answer already written as JSON text whose key order matters (the deck overview), carried
// through the JSON value of a sharing outcome; answer_text gives the text back, none for any
// other value.
fernwick_core::json::Value ordered_answer(std::string text);
std::optional<std::string> answer_text(const fernwick_core::json::Value& value);

}  // namespace fernwick::sharing
