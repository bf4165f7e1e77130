// The two folders Fernwick lives in and the learner's preferences.
//
// - The data folder holds the application's own files (settings.json, the databases); the library
//   folder holds the learner's deck files. Both programs find them by the rules here.
// - `Settings` is the record of settings.json. `load_settings` reads the file (or makes the
//   first-start record from the system's languages when there is none), brings the values into
//   range and checks them; `write_settings_file` checks and replaces the file atomically;
//   `serialize_settings_view` is the compact JSON the interface receives.
//
// settings.json is UTF-8 JSON of at most 64 KiB. The reader takes an object with any subset of the
// twelve keys (or an array of their values in declaration order) and refuses unknown and repeated
// keys; the writer prints the keys in byte order with a two-space indent and a final line feed.
//
// Thread-safety: no state; every function may run on any thread. Two writers of the same file
// are not serialised here; the atomic replacement means a reader sees the old or the new file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/files.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/known_folders.hpp"
#include "fernwick_core/lang.hpp"

namespace fernwick_core::settings {

inline constexpr std::string_view settings_file_name = "settings.json";
/// The largest settings.json, final line feed included.
inline constexpr std::size_t max_settings_bytes = 65'536;

inline constexpr std::uint32_t max_new_per_day = 500;
inline constexpr float min_retention = 0.8f;
inline constexpr float max_retention = 0.97f;
inline constexpr std::uint8_t max_day_starts_at = 23;

/// The record's keys in declaration order, the order of the settings view.
inline constexpr std::array<std::string_view, 12> field_names = {
    "ui_locale",         "greet_in_study_language", "language",        "languages",
    "learning_language", "custom_languages",        "new_per_day",     "retention",
    "day_starts_at",     "show_romanization",       "speak_on_reveal", "library",
};

/// The interface languages this version ships.
inline constexpr std::array<std::string_view, 6> interface_languages = {"en", "ko", "de", "fr", "es", "ja"};

struct Settings {
    /// The interface language, one of `interface_languages`; none follows the system.
    std::optional<lang::Lang> ui_locale;
    bool greet_in_study_language = true;
    /// The learner's own language; on a first start the system's interface language. ("en" is a
    /// canonical tag, so these parses cannot fail.)
    lang::Lang language = *lang::parse_language_tag("en");
    /// The default answer languages of new decks, in preference order.
    std::vector<lang::Lang> languages = {*lang::parse_language_tag("en")};
    std::optional<lang::Lang> learning_language;
    lang::CustomLanguages custom_languages;
    /// The daily limit of new cards.
    std::uint32_t new_per_day = 20;
    /// The desired retention of the memory model.
    float retention = 0.9f;
    /// The local hour at which a study day begins.
    std::uint8_t day_starts_at = 4;
    bool show_romanization = true;
    bool speak_on_reveal = false;
    /// The library folder as the learner chose it; none means Documents/Fernwick.
    std::optional<std::string> library;

    /// The defaults, which are also what `Settings{}` holds: the values above, nothing else set.
    static Settings defaults();

    friend bool operator==(const Settings&, const Settings&) = default;
};

/// A failure to read, check or save the settings. `message` is the whole text shown.
struct SettingsError {
    enum class Kind {
        system,         // the file could not be opened, read or written; the system's text
        invalid_data,   // the file's content was refused
        invalid_input,  // the record itself was refused (check, size of the written text)
    };
    Kind kind = Kind::system;
    std::string message;

    const std::string& render() const { return message; }
    friend bool operator==(const SettingsError&, const SettingsError&) = default;
};

// --- Folders --------------------------------------------------------------------------------

/// FERNWICK_DATA when it is set and not empty, taken as it is (not made absolute, not checked);
/// else the local application data folder joined with "Oldfern/Fernwick"; none when that folder
/// is unknown. Nothing is created.
std::optional<std::filesystem::path> data_folder(const known_folders::Environment& environment);

/// The settings' `library` exactly as written when set; else the Documents folder joined with
/// "Fernwick"; none when there is no Documents folder.
std::optional<std::filesystem::path> library_folder(const Settings& settings,
                                                    const known_folders::Environment& environment,
                                                    files::FileSystem& file_system);

// --- First start ------------------------------------------------------------------------------

/// The language tag a system language name stands for: "en-US" gives "en", "zh-TW" gives
/// "zh-Hant", "sr-Latn-RS" gives "sr-Latn", "pt_BR" gives "pt"; "en" when the result is not a
/// language tag.
lang::Lang language_from_system_name(std::string_view name);

/// The record used while no settings.json exists: the defaults, with `language` and `languages`
/// taken from the first usable name of `preferred` (the system's interface languages, most
/// preferred first), or "en" when there is none.
Settings first_start_settings(std::span<const std::string> preferred);

// --- Reading, normalising, checking -----------------------------------------------------------

/// The field number (0 to 11, declaration order) of a key, or the unknown-field error naming the
/// twelve keys.
json::Result<std::size_t> identify_settings_field(std::string_view key);

/// Reads the accepted form of settings.json: one object or array, white space around it and
/// nothing else. Missing keys keep their defaults. Nothing is normalised or checked.
json::Result<Settings> read_settings_text(std::string_view text);

/// Brings the values into range; never fails: `new_per_day` at most 500, `retention` clamped to
/// [0.8, 0.97] (the default when not finite), `day_starts_at` at most 23, `languages` without
/// repeats and never empty, a blank `library` removed.
Settings normalize_settings(Settings settings);

/// The language defaults must be valid and `ui_locale` one of the shipped languages. Fails with
/// kind invalid_input and the rule's text.
std::expected<void, SettingsError> check_settings(const Settings& settings);

/// Reads settings.json at `path` (the data folder joined with "settings.json"); at most 64 KiB.
/// A missing file gives the first-start record made from the environment's languages, neither
/// normalised nor checked. Otherwise the record is read, normalised and checked; the content's
/// faults read "{path}: {fault}".
std::expected<Settings, SettingsError> load_settings(files::FileSystem& file_system, const std::filesystem::path& path,
                                                     const known_folders::Environment& environment);

// --- Writing ----------------------------------------------------------------------------------

/// Checks the record and replaces the data folder's settings.json with it atomically. Every
/// failure reads "The settings could not be saved: {fault}" (the caller answers it as an "io"
/// command error); the old file is then unchanged.
std::expected<void, SettingsError> write_settings_file(files::FileSystem& file_system,
                                                       const std::filesystem::path& data_folder,
                                                       const Settings& settings);

/// The record as the interface sees it: compact JSON, keys in declaration order, every key
/// present (unset values as null), `retention` in the shortest form of its 32-bit value.
std::string serialize_settings_view(const Settings& settings);

}  // namespace fernwick_core::settings
