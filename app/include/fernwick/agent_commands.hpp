// The commands that connect the interface with the world outside the window: `agent_info`
// answers what the Agents page shows (the library folder, the agents' guide as AGENTS.md holds
// it, the shorter chat guide, the console tool's path and how the guide files were last
// refreshed); `reveal` shows the library folder, or one file of it, in the file manager;
// `pick_folder` asks the learner for a library folder with the system's folder dialog.
//
// The file manager is started and the dialog shown on the pool for blocking work, without any
// lock held.
//
// Thread-safety: the registered bodies may run on any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "fernwick/dispatcher.hpp"
#include "fernwick_core/lang.hpp"

namespace fernwick {

template <>
struct ArgDecoder<fernwick_core::lang::LanguageDefaults> {
    static std::expected<fernwick_core::lang::LanguageDefaults, std::string> decode(
        const fernwick_core::json::Value& value);
};

// The file that `reveal` names inside the library: none for a path that is absolute or holds
// anything but plain names (a root, ".", ".."), or an empty one.
std::optional<std::filesystem::path> file_in_library(const std::filesystem::path& root, std::string_view file);

// agent_info, reveal, pick_folder.
void register_agent_commands(CommandTable& table);

}  // namespace fernwick
