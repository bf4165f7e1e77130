/*
 * Reads, repairs, checks and writes the application's settings, and finds the folders for its data
 * and decks. Loading goes from bytes through the record codecs to normalize_settings, which
 * corrects what can be corrected, and then check_settings, which refuses the rest; a missing file
 * gives first-start settings based on the system's languages. Saving checks again but does not
 * normalise. There are two outputs, the stored file and a JSON view, and they differ in key order,
 * in how unset values appear and in how retention is printed.
 */
#include "fernwick_core/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "deck_codecs.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/text.hpp"

// settings.json is read by the same record machinery as deck files (without JSON paths): the
// record's twelve keys, each of which may be missing and then keeps its default, in object or
// array form. Two value codecs only the settings need are added here.

template <>
struct fernwick_core::model::RecordRules<fernwick_core::settings::Settings> {
    static constexpr std::string_view name = "Settings";
    static constexpr auto fields = [] {
        // Marks each name in field_names as optional in the input. A new setting has to be added
        // there and also to the Descriptor, to settings_file_text and to serialize_settings_view.
        std::array<FieldRule, settings::field_names.size()> rules{};
        for (std::size_t i = 0; i < rules.size(); ++i) rules[i] = {settings::field_names[i], Presence::defaulted};
        return rules;
    }();
};

namespace fernwick_core::deck_json::detail {

/// A whole number from 0 to 255 (the hour a study day starts at).
struct U8Codec {
    using type = std::uint8_t;
    static Read<type> read(Source& source, const Link& link) {
        constexpr std::string_view expected = "u8";
        auto& reader = source.reader;
        auto number = reader.read_number(expected);
        if (!number) return source.fail(link, std::move(number.error()));
        // The range is tested on the 64-bit value before the cast, which would otherwise turn 256
        // into 0.
        if (auto* u = std::get_if<std::uint64_t>(&*number); u && *u <= UINT8_MAX) return static_cast<type>(*u);
        // A number held as a double is a fault of type, while an integer out of range, such as
        // 256, is a fault of value.
        auto fault = std::holds_alternative<double>(*number)
                         ? json::invalid_type(json::describe_number(*number), expected)
                         : json::invalid_value(json::describe_number(*number), expected);
        return source.fail(link, reader.fix_position(std::move(fault)));
    }
    static void write(json::Writer& writer, type value) { writer.number(static_cast<std::uint64_t>(value)); }
    static json::Value to_value(type value) { return value; }
};

/// A 32-bit floating-point number. Text shows the shortest form of the 32-bit value (0.9f as
/// 0.9); a generic value holds it widened to 64 bits (0.8999999761581421). Neither form exists for
/// a value that is not finite, which the writer prints as null.
struct F32Codec {
    using type = float;
    static Read<type> read(Source& source, const Link& link) {
        auto number = source.reader.read_number("f32");
        if (!number) return source.fail(link, std::move(number.error()));
        // Integers are accepted as well as fractions: each kind of number the reader returns is
        // first turned into a double and then narrowed.
        return std::visit([](auto value) { return narrow(static_cast<double>(value)); }, *number);
    }
    static void write(json::Writer& writer, type value) { writer.number(shortest_widened(value)); }
    static json::Value to_value(type value) { return static_cast<double>(value); }

private:
    // The nearest 32-bit value, as an IEEE conversion rounds; beyond the 32-bit range it is
    // infinite.
    static float narrow(double value) {
        // The largest float plus half a unit in its last place: from here on the conversion overflows.
        const double overflow = static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
        // Converting a double far outside the range of float is undefined in C++, so the overflow
        // is turned into infinity by hand with its sign kept. normalize_settings later replaces
        // such a retention with the default.
        if (std::abs(value) >= overflow) return std::copysign(std::numeric_limits<float>::infinity(), value);
        return static_cast<float>(value);
    }
    // The 64-bit number whose shortest text is the shortest text of the 32-bit value.
    static double shortest_widened(float value) {
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        double widened = value;
        // 0.9f widened directly would be 0.8999999761581421. Printing the float gives "0.9", and
        // reading that back as a double gives the number whose shortest text is again 0.9. If
        // printing fails, the plain widened value stays.
        if (ec == std::errc()) std::from_chars(buffer, end, widened);
        return widened;
    }
};

template <>
struct Descriptor<settings::Settings> {
    using S = settings::Settings;
    using fields =
        std::tuple<Field<&S::ui_locale, OptionalCodec<LangCodec>>, Field<&S::greet_in_study_language, BoolCodec>,
                   Field<&S::language, LangCodec>, Field<&S::languages, ListCodec<LangCodec>>,
                   Field<&S::learning_language, OptionalCodec<LangCodec>>,
                   Field<&S::custom_languages, CustomLanguagesCodec>, Field<&S::new_per_day, U32Codec>,
                   Field<&S::retention, F32Codec>, Field<&S::day_starts_at, U8Codec>,
                   Field<&S::show_romanization, BoolCodec>, Field<&S::speak_on_reveal, BoolCodec>,
                   Field<&S::library, OptionalCodec<PlainStringCodec>>>;
    static constexpr std::string_view expected = "struct Settings";
    // The count in this text has to follow the number of fields listed above.
    static constexpr std::string_view expected_length = "struct Settings with 12 elements";
};

}  // namespace fernwick_core::deck_json::detail

namespace fernwick_core::settings {
namespace fs = std::filesystem;
using namespace deck_json::detail;

namespace {

// A path may hold bytes that are not valid UTF-8; they are repaired here because the text goes
// into error messages.
std::string path_text(const fs::path& path) {
    return text::to_valid_utf8(path.string());
}

// The text of settings.json: a generic value, so that object keys sort by bytes, printed with a
// two-space indent and a final line feed. `learning_language` is left out when unset and
// `custom_languages` when empty; `ui_locale` and `library` are null when unset.
std::string settings_file_text(const Settings& settings) {
    auto object = json::Value::object();
    if (!settings.custom_languages.empty()) {
        object["custom_languages"] = CustomLanguagesCodec::to_value(settings.custom_languages);
    }
    object["day_starts_at"] = U8Codec::to_value(settings.day_starts_at);
    object["greet_in_study_language"] = settings.greet_in_study_language;
    object["language"] = LangCodec::to_value(settings.language);
    object["languages"] = ListCodec<LangCodec>::to_value(settings.languages);
    if (settings.learning_language) object["learning_language"] = LangCodec::to_value(*settings.learning_language);
    object["library"] = settings.library ? json::Value(*settings.library) : json::Value(nullptr);
    object["new_per_day"] = settings.new_per_day;
    // Stored in its widened form, so 0.9 appears in the file as 0.8999999761581421. Narrowing on
    // the next read gives back exactly the same float.
    object["retention"] = F32Codec::to_value(settings.retention);
    object["show_romanization"] = settings.show_romanization;
    object["speak_on_reveal"] = settings.speak_on_reveal;
    object["ui_locale"] = settings.ui_locale ? LangCodec::to_value(*settings.ui_locale) : json::Value(nullptr);

    std::string text = json::to_text(object, json::Layout::pretty);
    text.push_back('\n');
    return text;
}

// These three helpers look at ASCII alone and ignore the process locale, so language tags come out
// the same on each system and bytes of longer UTF-8 characters pass through unchanged.
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

Settings Settings::defaults() {
    return Settings{};
}

// --- Folders ----------------------------------------------------------------------------------

std::optional<fs::path> data_folder(const known_folders::Environment& environment) {
    // The variable names the data folder itself: the two subfolders below are not added to it.
    // Without it and without a known local folder there is no result, and the caller has to cope
    // with that.
    if (auto moved = environment.non_empty("FERNWICK_DATA")) return fs::path(*moved);
    auto local = known_folders::local_application_data_folder(environment);
    if (!local) return std::nullopt;
    return *local / "Oldfern" / "Fernwick";
}

std::optional<fs::path> library_folder(const Settings& settings, const known_folders::Environment& environment,
                                       files::FileSystem& file_system) {
    // A folder chosen in the settings is used as it is, and the Documents folder is then not
    // looked up at all.
    if (settings.library) return fs::path(*settings.library);
    auto documents = known_folders::documents_folder(environment, file_system);
    if (!documents) return std::nullopt;
    return *documents / "Fernwick";
}

// --- First start --------------------------------------------------------------------------------

lang::Lang language_from_system_name(std::string_view name) {
    // Reduces a system locale name to a language with at most a script: "pt_BR" becomes "pt",
    // "sr-latn-RS" becomes "sr-Latn" and "zh_TW" becomes "zh-Hant". Underscores are turned into
    // hyphens first so that both spellings take the same path.
    std::string normalized(name);
    std::replace(normalized.begin(), normalized.end(), '_', '-');
    std::string_view rest = normalized;
    auto hyphen = rest.find('-');
    // Without a hyphen the position is npos, and substr then takes the whole name.
    std::string language(rest.substr(0, hyphen));
    std::transform(language.begin(), language.end(), language.begin(), ascii_lower);
    std::optional<std::string_view> second;
    if (hyphen != std::string_view::npos) {
        rest.remove_prefix(hyphen + 1);
        second = rest.substr(0, rest.find('-'));
    }

    std::string script;
    // Four letters in second place are taken as a script and given its usual form, with one
    // capital followed by small letters. Regions are shorter and fall through to the next case.
    if (second && second->size() == 4 && std::all_of(second->begin(), second->end(), is_ascii_letter)) {
        script = *second;
        script[0] = ascii_upper(script[0]);
        std::transform(script.begin() + 1, script.end(), script.begin() + 1, ascii_lower);
    } else if (language == "zh") {
        // For Chinese the region decides the script. A bare "zh" counts as simplified, and a
        // region not listed here leaves the tag without a script.
        std::string region(second.value_or(""));
        std::transform(region.begin(), region.end(), region.begin(), ascii_upper);
        if (region.empty() || region == "CN" || region == "SG") {
            script = "Hans";
        } else if (region == "TW" || region == "HK" || region == "MO") {
            script = "Hant";
        }
    }

    std::string tag = script.empty() ? language : language + "-" + script;
    // A name that does not form a valid tag ends up as English, so the first start always has a
    // language.
    if (auto parsed = lang::parse_language_tag(tag)) return std::move(*parsed);
    return *lang::parse_language_tag("en");
}

Settings first_start_settings(std::span<const std::string> preferred) {
    // Takes the first name that is not empty and is valid UTF-8. Later names are not tried if that
    // one turns out not to be a language tag; the result is then English.
    auto usable = std::find_if(preferred.begin(), preferred.end(),
                               [](const std::string& name) { return !name.empty() && text::is_valid_utf8(name); });
    Settings settings = Settings::defaults();
    settings.language = language_from_system_name(usable != preferred.end() ? std::string_view(*usable) : "en");
    // The language list starts with the interface's main language, so it is not empty.
    settings.languages = {settings.language};
    return settings;
}

// --- Reading, normalising, checking -----------------------------------------------------------

json::Result<std::size_t> identify_settings_field(std::string_view key) {
    // Returns the key's index in field_names; an unknown key is an error that carries the list of
    // known names.
    auto found = std::find(field_names.begin(), field_names.end(), key);
    if (found == field_names.end()) return std::unexpected(json::unknown_field(key, field_names));
    return static_cast<std::size_t>(found - field_names.begin());
}

json::Result<Settings> read_settings_text(std::string_view text) {
    Source source(text, false);
    auto settings = RecordCodec<Settings>::read(source, Link{});
    if (!settings) return std::unexpected(std::move(settings.error()));
    // Reading the record is not enough: the reader must also accept the end of the text, or the
    // whole input is refused.
    if (auto end = source.reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return std::move(*settings);
}

// Brings values into range without reporting anything, so a file with, say, too many new cards per
// day still loads. What it cannot repair is left for check_settings.
Settings normalize_settings(Settings settings) {
    const Settings defaults = Settings::defaults();
    settings.new_per_day = std::min(settings.new_per_day, max_new_per_day);
    // Has to come before the range check, which would turn an infinite value into the maximum
    // instead of the default.
    if (!std::isfinite(settings.retention)) {
        settings.retention = defaults.retention;
    } else {
        settings.retention = std::min(max_retention, std::max(min_retention, settings.retention));
    }
    settings.day_starts_at = std::min(settings.day_starts_at, max_day_starts_at);

    std::vector<lang::Lang> distinct;
    for (auto& tag : settings.languages) {
        // Keeps the first of equal tags and the order of the list: en, de, en becomes en, de.
        if (std::find(distinct.begin(), distinct.end(), tag) == distinct.end()) distinct.push_back(std::move(tag));
    }
    settings.languages = distinct.empty() ? defaults.languages : std::move(distinct);

    // A library path of white space alone counts as unset, so library_folder goes back to the
    // Documents folder. Any other path is kept exactly as written, without trimming.
    if (settings.library && text::trim_white_space(*settings.library).empty()) settings.library.reset();
    return settings;
}

// Changes nothing and reports the first fault found. An unset ui_locale passes; one that is set
// must be among interface_languages.
std::expected<void, SettingsError> check_settings(const Settings& settings) {
    const lang::LanguageDefaults defaults{settings.languages, settings.learning_language, settings.custom_languages};
    if (auto valid = defaults.validate(); !valid) {
        return std::unexpected(SettingsError{SettingsError::Kind::invalid_input, valid.error().message()});
    }
    if (settings.ui_locale && std::find(interface_languages.begin(), interface_languages.end(),
                                        settings.ui_locale->view()) == interface_languages.end()) {
        return std::unexpected(SettingsError{SettingsError::Kind::invalid_input,
                                             "this interface language is not available in this version"});
    }
    return {};
}

std::expected<Settings, SettingsError> load_settings(files::FileSystem& file_system, const fs::path& path,
                                                     const known_folders::Environment& environment) {
    // Asks for one byte more than allowed, so that a file over the limit can be told from one that
    // just fits without reading all of it.
    auto bytes = file_system.read_file(path, max_settings_bytes + 1);
    if (!bytes) {
        // Only a missing file counts as a first start. Other read errors are returned, so existing
        // settings that cannot be read now are not mistaken for absent ones. Nothing is written
        // here.
        if (bytes.error().is_not_found()) {
            return first_start_settings(known_folders::preferred_interface_languages(environment));
        }
        return std::unexpected(SettingsError{SettingsError::Kind::system, bytes.error().message});
    }
    auto refused = [&](std::string_view fault) {
        return std::unexpected(
            SettingsError{SettingsError::Kind::invalid_data, fmt::format("{}: {}", path_text(path), fault)});
    };
    if (bytes->size() > max_settings_bytes) return refused("settings exceed the 64 KiB limit");
    auto read = read_settings_text(*bytes);
    if (!read) return refused(read.error().to_string());
    // Normalising comes before the check, so that values which can be repaired do not make the
    // whole file unusable.
    Settings settings = normalize_settings(std::move(*read));
    if (auto valid = check_settings(settings); !valid) return refused(valid.error().message);
    return settings;
}

// --- Writing ----------------------------------------------------------------------------------

std::expected<void, SettingsError> write_settings_file(files::FileSystem& file_system, const fs::path& data_folder,
                                                       const Settings& settings) {
    auto failed = [](SettingsError::Kind kind, std::string_view fault) {
        return std::unexpected(SettingsError{kind, fmt::format("The settings could not be saved: {}", fault)});
    };
    // Values are checked but not normalised, so the caller should pass settings that have been
    // through normalize_settings. A refusal comes before the file is touched.
    if (auto valid = check_settings(settings); !valid) return failed(valid.error().kind, valid.error().message);
    std::string text = settings_file_text(settings);
    // The same limit as in load_settings; without it a file could be saved that the next start
    // would refuse to read.
    if (text.size() > max_settings_bytes) {
        return failed(SettingsError::Kind::invalid_input, "settings exceed the 64 KiB limit");
    }
    if (auto written = files::write_file_atomically(file_system, data_folder / settings_file_name, text); !written) {
        return failed(SettingsError::Kind::system, written.error().message);
    }
    return {};
}

// Unlike the stored file, this form always contains learning_language and custom_languages, even
// when unset or empty, so a reader can count on all twelve keys.
std::string serialize_settings_view(const Settings& settings) {
    std::string out;
    out.reserve(128);
    json::Writer writer(out);
    auto optional_tag = [&](const std::optional<lang::Lang>& tag) {
        if (tag) {
            LangCodec::write(writer, *tag);
        } else {
            writer.null();
        }
    };
    writer.begin_object();
    writer.key("ui_locale");
    optional_tag(settings.ui_locale);
    writer.key("greet_in_study_language");
    writer.boolean(settings.greet_in_study_language);
    writer.key("language");
    LangCodec::write(writer, settings.language);
    writer.key("languages");
    deck_json::write_language_list(writer, settings.languages);
    writer.key("learning_language");
    optional_tag(settings.learning_language);
    writer.key("custom_languages");
    CustomLanguagesCodec::write(writer, settings.custom_languages);
    writer.key("new_per_day");
    writer.number(settings.new_per_day);
    writer.key("retention");
    // Goes through the codec's text form, which shows 0.9 here and not the widened number that the
    // file holds.
    F32Codec::write(writer, settings.retention);
    writer.key("day_starts_at");
    U8Codec::write(writer, settings.day_starts_at);
    writer.key("show_romanization");
    writer.boolean(settings.show_romanization);
    writer.key("speak_on_reveal");
    writer.boolean(settings.speak_on_reveal);
    writer.key("library");
    if (settings.library) {
        writer.string(*settings.library);
    } else {
        writer.null();
    }
    writer.end_object();
    return out;
}

}  // namespace fernwick_core::settings
