#include "fernwick_core/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "fernwick_core/json_value.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick_core::settings {
namespace fs = std::filesystem;

namespace {

// --- Plain reading steps ------------------------------------------------------------------------
// The settings file is read without JSON paths. A fault found in a value just read is placed right
// after that value; a fault of a record or map (unknown, repeated or missing key) is placed once
// the container's closing step has run, like every other reader of Fernwick's JSON.

using json::Reader;
using json::Result;

std::unexpected<json::Error> fault_here(const Reader& reader, json::Error error) {
    return std::unexpected(reader.fix_position(std::move(error)));
}

template <class Body>
Result<void> within_container(Reader& reader, bool object, Body&& body) {
    if (auto entered = reader.enter_container(); !entered) return entered;
    Result<void> outcome = body();
    if (!outcome) {
        (void)(object ? reader.end_object() : reader.end_array());  // only the position matters now
        return std::unexpected(reader.fix_position(std::move(outcome.error())));
    }
    return object ? reader.end_object() : reader.end_array();
}

// The opening byte of an object or array, or the fault for whatever stands there instead.
Result<char> peek_container(Reader& reader, std::string_view expected) {
    auto c = reader.peek();
    if (!c) return std::unexpected(reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    if (*c != '{' && *c != '[') return std::unexpected(reader.invalid_type_here(expected));
    return *c;
}

Result<lang::Lang> read_plain_language_tag(Reader& reader) {
    auto text = reader.read_string("a string");
    if (!text) return std::unexpected(std::move(text.error()));
    auto tag = lang::parse_language_tag(*text);
    if (!tag) return fault_here(reader, json::Error::data(tag.error().message()));
    return std::move(*tag);
}

Result<std::optional<lang::Lang>> read_optional_language_tag(Reader& reader) {
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::nullopt;
    return read_plain_language_tag(reader);
}

Result<std::vector<lang::Lang>> read_language_list(Reader& reader) {
    auto c = reader.peek();
    if (!c) return std::unexpected(reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    if (*c != '[') return std::unexpected(reader.invalid_type_here("a sequence"));
    std::vector<lang::Lang> list;
    auto read = within_container(reader, false, [&]() -> Result<void> {
        bool first = true;
        for (;;) {
            auto more = reader.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
            auto tag = read_plain_language_tag(reader);
            if (!tag) return std::unexpected(std::move(tag.error()));
            list.push_back(std::move(*tag));
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return list;
}

// A custom language's name: a Text (trimmed, NFC, 1 to 2000 characters) that also passes the
// custom-language name rule.
Result<text::Text> read_custom_language_name(Reader& reader) {
    auto string = reader.read_string("a string");
    if (!string) return std::unexpected(std::move(string.error()));
    auto name = text::Text::make(*string);
    if (!name) return fault_here(reader, json::Error::data(name.error().message()));
    if (auto valid = lang::check_custom_language_name(name->view()); !valid) {
        return fault_here(reader, json::Error::data(valid.error().message()));
    }
    return std::move(*name);
}

// A definition as {"name": ...} or as ["..."].
Result<lang::Definition> read_definition(Reader& reader) {
    auto opening = peek_container(reader, "struct Definition");
    if (!opening) return std::unexpected(std::move(opening.error()));
    std::optional<text::Text> name;
    Result<void> read;
    if (*opening == '{') {
        read = within_container(reader, true, [&]() -> Result<void> {
            static constexpr std::string_view keys[] = {"name"};
            bool first = true;
            for (;;) {
                auto key = reader.next_key(first);
                if (!key) return std::unexpected(std::move(key.error()));
                if (!*key) break;
                if (**key != "name") return std::unexpected(json::unknown_field(**key, keys));
                if (name) return std::unexpected(json::duplicate_field("name"));
                if (auto colon = reader.expect_colon(); !colon) return colon;
                auto value = read_custom_language_name(reader);
                if (!value) return std::unexpected(std::move(value.error()));
                name = std::move(*value);
            }
            if (!name) return std::unexpected(json::missing_field("name"));
            return {};
        });
    } else {
        read = within_container(reader, false, [&]() -> Result<void> {
            bool first = true;
            auto more = reader.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return std::unexpected(json::invalid_length(0, "struct Definition with 1 element"));
            auto value = read_custom_language_name(reader);
            if (!value) return std::unexpected(std::move(value.error()));
            name = std::move(*value);
            return {};
        });
    }
    if (!read) return std::unexpected(std::move(read.error()));
    return lang::Definition{std::move(*name)};
}

// A map from custom language id to definition: at most 17 entries, every key a custom id and
// none twice.
Result<lang::CustomLanguages> read_plain_custom_languages(Reader& reader) {
    auto c = reader.peek();
    if (!c) return std::unexpected(reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    if (*c != '{') {
        return std::unexpected(reader.invalid_type_here("a bounded map of custom language IDs to definitions"));
    }
    lang::CustomLanguages map;
    auto read = within_container(reader, true, [&]() -> Result<void> {
        bool first = true;
        for (;;) {
            auto key = reader.next_key(first);
            if (!key) return std::unexpected(std::move(key.error()));
            if (!*key) return {};
            auto id = lang::parse_language_tag(**key);
            if (!id) return std::unexpected(json::Error::data(id.error().message()));
            if (map.size() >= lang::max_custom_languages || !id->is_custom() || map.contains(*id)) {
                return std::unexpected(
                    json::Error::data(lang::LangError{lang::LangError::Kind::definitions, {}}.message()));
            }
            if (auto colon = reader.expect_colon(); !colon) return colon;
            auto definition = read_definition(reader);
            if (!definition) return std::unexpected(std::move(definition.error()));
            map.emplace(std::move(*id), std::move(*definition));
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return map;
}

Result<bool> read_boolean(Reader& reader) { return reader.read_bool("a boolean"); }

// An unsigned integer of type T; a negative or too large integer is an invalid value, any other
// number an invalid type.
template <class T>
Result<T> read_unsigned(Reader& reader, std::string_view expected) {
    auto number = reader.read_number(expected);
    if (!number) return std::unexpected(std::move(number.error()));
    if (auto* value = std::get_if<std::uint64_t>(&*number); value && *value <= std::numeric_limits<T>::max()) {
        return static_cast<T>(*value);
    }
    auto described = json::describe_number(*number);
    if (std::holds_alternative<double>(*number)) return fault_here(reader, json::invalid_type(described, expected));
    return fault_here(reader, json::invalid_value(described, expected));
}

// The nearest 32-bit value, as an IEEE conversion rounds; beyond the 32-bit range it is infinite
// (normalisation then puts the default in its place).
float narrow_to_float(double value) {
    // The largest float plus half a unit in its last place: from here on the conversion overflows.
    const double overflow = static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
    if (std::abs(value) >= overflow) return std::copysign(std::numeric_limits<float>::infinity(), value);
    return static_cast<float>(value);
}

Result<float> read_retention(Reader& reader) {
    auto number = reader.read_number("f32");
    if (!number) return std::unexpected(std::move(number.error()));
    return std::visit([](auto value) { return narrow_to_float(static_cast<double>(value)); }, *number);
}

Result<std::optional<std::string>> read_library(Reader& reader) {
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::nullopt;
    auto text = reader.read_string("a string");
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(*text);
}

// Reads the value of field `index` (declaration order) into the record.
Result<void> read_field(Reader& reader, std::size_t index, Settings& settings) {
    // Stores a successful read in `target`, or passes the fault on.
    auto into = [](auto& target, auto&& read) -> Result<void> {
        if (!read) return std::unexpected(std::move(read.error()));
        target = std::move(*read);
        return {};
    };
    switch (index) {
        case 0: return into(settings.ui_locale, read_optional_language_tag(reader));
        case 1: return into(settings.greet_in_study_language, read_boolean(reader));
        case 2: return into(settings.language, read_plain_language_tag(reader));
        case 3: return into(settings.languages, read_language_list(reader));
        case 4: return into(settings.learning_language, read_optional_language_tag(reader));
        case 5: return into(settings.custom_languages, read_plain_custom_languages(reader));
        case 6: return into(settings.new_per_day, read_unsigned<std::uint32_t>(reader, "u32"));
        case 7: return into(settings.retention, read_retention(reader));
        case 8: return into(settings.day_starts_at, read_unsigned<std::uint8_t>(reader, "u8"));
        case 9: return into(settings.show_romanization, read_boolean(reader));
        case 10: return into(settings.speak_on_reveal, read_boolean(reader));
        default: return into(settings.library, read_library(reader));
    }
}

// --- Writing ----------------------------------------------------------------------------------

std::string path_text(const fs::path& path) { return text::to_valid_utf8(path.string()); }

void write_language_list(json::Writer& writer, std::span<const lang::Lang> languages) {
    writer.begin_array();
    for (const auto& tag : languages) writer.string(tag.view());
    writer.end_array();
}

// The retention as a 64-bit number whose shortest text is the shortest text of the 32-bit value
// (0.9f gives 0.9, where widening it would give 0.8999999761581421).
double shortest_float_value(float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = value;
    if (ec == std::errc()) std::from_chars(buffer, end, widened);
    return widened;
}

// The text of settings.json: a value whose object keys sort by bytes, printed with a two-space
// indent and a final line feed.
std::string settings_file_text(const Settings& settings) {
    auto object = json::Value::object();
    if (!settings.custom_languages.empty()) {
        auto definitions = json::Value::object();
        for (const auto& [id, definition] : settings.custom_languages) {
            definitions[id.str()] = json::Value{{"name", definition.name.str()}};
        }
        object["custom_languages"] = std::move(definitions);
    }
    object["day_starts_at"] = settings.day_starts_at;
    object["greet_in_study_language"] = settings.greet_in_study_language;
    object["language"] = settings.language.str();
    auto languages = json::Value::array();
    for (const auto& tag : settings.languages) languages.push_back(tag.str());
    object["languages"] = std::move(languages);
    if (settings.learning_language) object["learning_language"] = settings.learning_language->str();
    object["library"] = settings.library ? json::Value(*settings.library) : json::Value(nullptr);
    object["new_per_day"] = settings.new_per_day;
    object["retention"] = std::isfinite(settings.retention) ? json::Value(static_cast<double>(settings.retention))
                                                            : json::Value(nullptr);
    object["show_romanization"] = settings.show_romanization;
    object["speak_on_reveal"] = settings.speak_on_reveal;
    object["ui_locale"] = settings.ui_locale ? json::Value(settings.ui_locale->str()) : json::Value(nullptr);

    std::string text = json::to_text(object, json::Layout::pretty);
    text.push_back('\n');
    return text;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

Settings Settings::defaults() {
    Settings settings;
    // "en" is a canonical tag, so the parse cannot fail.
    settings.language = *lang::parse_language_tag("en");
    settings.languages = {settings.language};
    return settings;
}

// --- Folders ----------------------------------------------------------------------------------

std::optional<fs::path> data_folder(const known_folders::Environment& environment) {
    if (auto moved = environment.non_empty("FERNWICK_DATA")) return fs::path(*moved);
    auto local = known_folders::local_application_data_folder(environment);
    if (!local) return std::nullopt;
    return *local / "Oldfern" / "Fernwick";
}

std::optional<fs::path> library_folder(const Settings& settings, const known_folders::Environment& environment,
                                       files::FileSystem& file_system) {
    if (settings.library) return fs::path(*settings.library);
    auto documents = known_folders::documents_folder(environment, file_system);
    if (!documents) return std::nullopt;
    return *documents / "Fernwick";
}

// --- First start --------------------------------------------------------------------------------

lang::Lang language_from_system_name(std::string_view name) {
    std::string normalized(name);
    std::replace(normalized.begin(), normalized.end(), '_', '-');
    std::string_view rest = normalized;
    auto hyphen = rest.find('-');
    std::string language(rest.substr(0, hyphen));
    std::transform(language.begin(), language.end(), language.begin(), ascii_lower);
    std::optional<std::string_view> second;
    if (hyphen != std::string_view::npos) {
        rest.remove_prefix(hyphen + 1);
        second = rest.substr(0, rest.find('-'));
    }

    std::string script;
    if (second && second->size() == 4 && std::all_of(second->begin(), second->end(), is_ascii_letter)) {
        script = *second;
        script[0] = ascii_upper(script[0]);
        std::transform(script.begin() + 1, script.end(), script.begin() + 1, ascii_lower);
    } else if (language == "zh") {
        std::string region(second.value_or(""));
        std::transform(region.begin(), region.end(), region.begin(), ascii_upper);
        if (region.empty() || region == "CN" || region == "SG") {
            script = "Hans";
        } else if (region == "TW" || region == "HK" || region == "MO") {
            script = "Hant";
        }
    }

    std::string tag = script.empty() ? language : language + "-" + script;
    if (auto parsed = lang::parse_language_tag(tag)) return std::move(*parsed);
    return *lang::parse_language_tag("en");
}

Settings first_start_settings(std::span<const std::string> preferred) {
    auto usable = std::find_if(preferred.begin(), preferred.end(),
                               [](const std::string& name) { return !name.empty() && text::is_valid_utf8(name); });
    Settings settings = Settings::defaults();
    settings.language = language_from_system_name(usable != preferred.end() ? std::string_view(*usable) : "en");
    settings.languages = {settings.language};
    return settings;
}

// --- Reading, normalising, checking -----------------------------------------------------------

Result<std::size_t> identify_settings_field(std::string_view key) {
    auto found = std::find(field_names.begin(), field_names.end(), key);
    if (found == field_names.end()) return std::unexpected(json::unknown_field(key, field_names));
    return static_cast<std::size_t>(found - field_names.begin());
}

Result<Settings> read_settings_text(std::string_view text) {
    Reader reader(text);
    Settings settings = Settings::defaults();
    auto opening = peek_container(reader, "struct Settings");
    if (!opening) return std::unexpected(std::move(opening.error()));
    Result<void> read;
    if (*opening == '{') {
        read = within_container(reader, true, [&]() -> Result<void> {
            std::array<bool, field_names.size()> seen{};
            bool first = true;
            for (;;) {
                auto key = reader.next_key(first);
                if (!key) return std::unexpected(std::move(key.error()));
                if (!*key) return {};
                auto index = identify_settings_field(**key);
                if (!index) return std::unexpected(std::move(index.error()));
                if (seen[*index]) return std::unexpected(json::duplicate_field(field_names[*index]));
                seen[*index] = true;
                if (auto colon = reader.expect_colon(); !colon) return colon;
                if (auto field = read_field(reader, *index, settings); !field) return field;
            }
        });
    } else {
        // Values in declaration order; those missing at the end keep their defaults, and a
        // thirteenth is refused by the closing step.
        read = within_container(reader, false, [&]() -> Result<void> {
            bool first = true;
            for (std::size_t index = 0; index < field_names.size(); ++index) {
                auto more = reader.next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return {};
                if (auto field = read_field(reader, index, settings); !field) return field;
            }
            return {};
        });
    }
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return settings;
}

Settings normalize_settings(Settings settings) {
    const Settings defaults = Settings::defaults();
    settings.new_per_day = std::min(settings.new_per_day, max_new_per_day);
    if (!std::isfinite(settings.retention)) {
        settings.retention = defaults.retention;
    } else {
        settings.retention = std::min(max_retention, std::max(min_retention, settings.retention));
    }
    settings.day_starts_at = std::min(settings.day_starts_at, max_day_starts_at);

    std::vector<lang::Lang> distinct;
    for (auto& tag : settings.languages) {
        if (std::find(distinct.begin(), distinct.end(), tag) == distinct.end()) distinct.push_back(std::move(tag));
    }
    settings.languages = distinct.empty() ? defaults.languages : std::move(distinct);

    if (settings.library && text::trim_white_space(*settings.library).empty()) settings.library.reset();
    return settings;
}

std::expected<void, SettingsError> check_settings(const Settings& settings) {
    const lang::LanguageDefaults defaults{settings.languages, settings.learning_language, settings.custom_languages};
    if (auto valid = defaults.validate(); !valid) {
        return std::unexpected(SettingsError{SettingsError::Kind::invalid_input, valid.error().message()});
    }
    if (settings.ui_locale &&
        std::find(interface_languages.begin(), interface_languages.end(), settings.ui_locale->view()) ==
            interface_languages.end()) {
        return std::unexpected(SettingsError{SettingsError::Kind::invalid_input,
                                             "this interface language is not available in this version"});
    }
    return {};
}

std::expected<Settings, SettingsError> load_settings(files::FileSystem& file_system, const fs::path& path,
                                                     const known_folders::Environment& environment) {
    auto bytes = file_system.read_file(path, max_settings_bytes + 1);
    if (!bytes) {
        if (bytes.error().is_not_found()) {
            return first_start_settings(known_folders::preferred_interface_languages(environment));
        }
        return std::unexpected(SettingsError{SettingsError::Kind::system, bytes.error().message});
    }
    auto refused = [&](std::string_view fault) {
        return std::unexpected(SettingsError{SettingsError::Kind::invalid_data,
                                             fmt::format("{}: {}", path_text(path), fault)});
    };
    if (bytes->size() > max_settings_bytes) return refused("settings exceed the 64 KiB limit");
    auto read = read_settings_text(*bytes);
    if (!read) return refused(read.error().to_string());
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
    if (auto valid = check_settings(settings); !valid) return failed(valid.error().kind, valid.error().message);
    std::string text = settings_file_text(settings);
    if (text.size() > max_settings_bytes) {
        return failed(SettingsError::Kind::invalid_input, "settings exceed the 64 KiB limit");
    }
    if (auto written = files::write_file_atomically(file_system, data_folder / settings_file_name, text); !written) {
        return failed(SettingsError::Kind::system, written.error().message);
    }
    return {};
}

std::string serialize_settings_view(const Settings& settings) {
    std::string out;
    out.reserve(128);
    json::Writer writer(out);
    auto optional_tag = [&](const std::optional<lang::Lang>& tag) {
        if (tag) {
            writer.string(tag->view());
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
    writer.string(settings.language.view());
    writer.key("languages");
    write_language_list(writer, settings.languages);
    writer.key("learning_language");
    optional_tag(settings.learning_language);
    writer.key("custom_languages");
    writer.begin_object();
    for (const auto& [id, definition] : settings.custom_languages) {
        writer.key(id.view());
        writer.begin_object();
        writer.key("name");
        writer.string(definition.name.view());
        writer.end_object();
    }
    writer.end_object();
    writer.key("new_per_day");
    writer.number(settings.new_per_day);
    writer.key("retention");
    writer.number(shortest_float_value(settings.retention));  // null when not finite
    writer.key("day_starts_at");
    writer.number(static_cast<std::uint64_t>(settings.day_starts_at));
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
