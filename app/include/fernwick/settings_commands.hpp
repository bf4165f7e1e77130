// The settings commands: `settings` answers the learner's settings and `save_settings` brings new
// ones into range, checks, stores and applies them. Saving is also how the library moves to another
// folder: the new folder is registered with the shared-deck store before anything is written, then
// settings.json is replaced, then the context takes the new folder's library index and drops the
// study sessions, and the library watch, the sharing workers and the page are told. Both commands
// also work when the context failed to open, so that a bad setting can be repaired; a save then
// opens the context again.
//
// Thread-safety: the registered bodies may run on any thread; each holds the `Shared` lock for its
// whole work and wakes and emits only after releasing it.
#pragma once

#include <expected>
#include <string>

#include "fernwick/dispatcher.hpp"
#include "fernwick_core/settings.hpp"

namespace fernwick {

// Every key optional; a missing one takes its default (not its current value); an unknown key or a
// malformed value is refused.
template <>
struct ArgDecoder<fernwick_core::settings::Settings> {
    static std::expected<fernwick_core::settings::Settings, std::string> decode(
        const fernwick_core::json::Value& value);
};

// settings, save_settings.
void register_settings_commands(CommandTable& table);

}  // namespace fernwick
