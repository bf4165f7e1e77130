// Installing a signed release over the running copy of the program, the Linux way.
//
// Linux decisions:
// - The installed layout (what `cmake --install` makes): `<prefix>/lib/fernwick/<version>/` holds
//   the programs, `<prefix>/lib/fernwick/current` is a link to the running version's folder, and
//   `<prefix>/bin/fernwick` and `fernctl` go through `current`.
// - Only a program running as `<prefix>/lib/fernwick/<running version>/fernwick` with `current`
//   pointing at its folder installs; a build tree cannot update itself.
// - The signature of the archive's bytes in memory is checked once more, and exactly those bytes
//   are unpacked (libarchive) into a fresh private folder beside the versions: only regular files
//   and folders under relative names without "..", modes 0755 (any execute bit) or 0644, at most
//   512 MiB in all, a `fernwick` at the top. Everything is fsynced, the folder is renamed to the
//   new version's name (an earlier attempt's folder is moved aside and removed first), and
//   `current` is switched by renaming a new link over it.
// - A child in a session of its own waits (pidfd) for this process to end, which frees the
//   single-instance name, and then starts the new `fernwick`; this process ends with exit code 0.
// - A failure before the switch removes the unpacked folder; a failed hand-over switches
//   `current` back.
//
// Thread-safety: one install at a time (the update permit sees to it); the functions touch only
// the versions folder they are given.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "fernwick/updates/minisign.hpp"

namespace fernwick::platform {

inline constexpr std::uint64_t kUnpackedReleaseLimit = 512ULL * 1024 * 1024;

// The versions folder (`<prefix>/lib/fernwick`) of a program running from an installed copy of
// `running_version`; why not otherwise.
std::expected<std::filesystem::path, std::string> installed_versions_folder(const std::filesystem::path& running_program,
                                                                            std::string_view running_version);

// Unpacks the gzip tar archive in `archive` into the empty folder `folder` under the rules above,
// fsyncing every file and folder; why not otherwise (the folder may then hold a part).
std::expected<void, std::string> unpack_release(std::string_view archive, const std::filesystem::path& folder);

// Unpacks the archive beside the versions as `<versions>/<version>` and switches `current` to it;
// answers what `current` pointed to before, for a switch back.
std::expected<std::string, std::string> place_release(std::string_view archive, const std::filesystem::path& versions,
                                                      std::string_view version);

// Points `current` in `versions` at `target` by renaming a new link over it.
std::expected<void, std::string> switch_current(const std::filesystem::path& versions, std::string_view target);

// The whole install; on success this process has ended with exit code 0 and the function does not
// return. Answers why not otherwise, with the installed version left as it was.
std::expected<void, std::string> install_signed_release(const updates::MinisignKey& key, std::string_view signature,
                                                        std::string_view version, std::string_view archive,
                                                        const std::filesystem::path& running_program,
                                                        std::string_view running_version);

}  // namespace fernwick::platform
