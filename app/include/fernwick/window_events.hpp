// What the shell does when a window changes: the window "main" destroyed ends the library watch;
// a window gaining the focus wakes the library watch, the sharing service's change feed and the
// update scheduler, and refreshes the account when a refresh is due.
// A page starting to load in a webview makes a new live storage page token when it is "main", and
// so does the window "main" being destroyed; both then reset the live page (a new token, and every
// live connection asked to close with 1001).
// States that are not registered are skipped in silence; nothing here reports an error.
//
// Thread-safety: called on the main thread; it only signals and never waits.
#pragma once

#include <string_view>

#include "fernwick/app_handle.hpp"

namespace fernwick {

enum class WindowEvent { destroyed, focused, unfocused, moved, resized, close_requested };

void handle_window_event(AppHandle& app, std::string_view window, WindowEvent event);
// A page started loading in the webview `webview`.
void handle_page_load(AppHandle& app, std::string_view webview);

}  // namespace fernwick
