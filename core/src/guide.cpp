/*
 * Renders the guides for AI agents and keeps three generated files in a library folder up to date.
 * The full guide is the template with its two placeholders filled; the chat guide wraps only the
 * part cut out between two headings, and both name languages through the same formatted list. The
 * refresh builds every wanted text first, then compares each with the file on disk and replaces
 * only files it recognises by a marker in their content. Nothing is remembered between calls, so
 * that marker alone decides who owns a file.
 */
#include "fernwick_core/guide.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "fernwick_core/json.hpp"
#include "fernwick_core/text.hpp"
#include "guide_template.hpp"

namespace fernwick_core::guide {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view languages_placeholder = "{{languages}}";
constexpr std::string_view cli_placeholder = "{{cli}}";

struct KnownLanguage {
    std::string_view tag;
    std::string_view name;
};

// Tags are compared whole, so a tag such as `en-GB` does not match `en` and is listed without a
// name unless the deck defines one.
constexpr std::array<KnownLanguage, 6> known_languages = {{
    {"en", "English"},
    {"de", "German"},
    {"fr", "French"},
    {"es", "Spanish"},
    {"ko", "Korean"},
    {"ja", "Japanese"},
}};

// The text with each placeholder replaced. Only the given text is searched, so a replacement that
// happens to hold a placeholder stays as it is.
std::string fill_placeholders(std::string_view text, std::string_view languages, std::string_view cli) {
    std::string out;
    out.reserve(text.size() + languages.size() + cli.size());
    // Everything before `done` is already copied, while `at` is where the search goes on. With "a
    // {{cli}} b" and "X", `at` stops at 2, "a " and "X" are appended, both move to 9, and the last
    // append adds " b".
    std::size_t done = 0;
    for (std::size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at)) {
        std::string_view rest = text.substr(at);
        std::string_view replacement;
        std::size_t length = 0;
        if (rest.starts_with(languages_placeholder)) {
            replacement = languages;
            length = languages_placeholder.size();
        } else if (rest.starts_with(cli_placeholder)) {
            replacement = cli;
            length = cli_placeholder.size();
        } else {
            // Braces that start no known placeholder are stepped over without moving `done`, so
            // they are copied later with the text around them.
            at += 2;
            continue;
        }
        out.append(text.substr(done, at - done));
        out.append(replacement);
        at += length;
        done = at;
    }
    out.append(text.substr(done));
    return out;
}

// The template's sections from "## Rules" up to "## Checking", trimmed.
std::string_view rules_text() {
    constexpr std::string_view rules_heading = "## Rules";
    constexpr std::string_view checking_heading = "## Checking";
    const std::string_view text = guide_template();
    auto start = text.find(rules_heading);
    // Searching from `start` puts the end behind the beginning, and a missing first heading
    // carries over, so one test covers both.
    auto end = start == std::string_view::npos ? start : text.find(checking_heading, start);
    // The template is part of the program; without these headings it is broken, not the input.
    if (end == std::string_view::npos) std::abort();
    start += rules_heading.size();
    // The result is a view into the template's literal, which lives as long as the program.
    return text::trim_white_space(text.substr(start, end - start));
}

}  // namespace

std::string_view guide_template() {
    return detail::guide_template;
}

std::string format_language_list(std::span<const lang::Lang> languages, const lang::CustomLanguages& custom_languages) {
    std::string out;
    for (const auto& tag : languages) {
        if (!out.empty()) out += ", ";
        out += '`';
        out += tag.view();
        out += '`';
        auto known = std::find_if(known_languages.begin(), known_languages.end(),
                                  [&](const KnownLanguage& entry) { return entry.tag == tag.view(); });
        // The built-in name wins over a custom one; a tag found in neither place stands alone in
        // its backticks. An empty list gives an empty string.
        if (known != known_languages.end()) {
            out += " (";
            out += known->name;
            out += ')';
        } else if (auto custom = custom_languages.find(tag); custom != custom_languages.end()) {
            out += " (";
            json::append_escaped_string(out, custom->second.name.view());
            out += ')';
        }
    }
    return out;
}

std::string render_agents_guide(std::span<const lang::Lang> languages, const lang::CustomLanguages& custom_languages,
                                const std::optional<fs::path>& cli_path) {
    std::string cli;
    // The leading comma continues the template's "comes with Fernwick", so without a path the
    // sentence simply ends there. Invalid bytes in the path must not reach the file, since the
    // refresh treats a file that is not valid UTF-8 as someone else's.
    if (cli_path) cli = ", at `" + text::to_valid_utf8(cli_path->string()) + "`";
    return fill_placeholders(guide_template(), format_language_list(languages, custom_languages), cli);
}

std::string render_chat_guide(std::span<const lang::Lang> languages, const lang::CustomLanguages& custom_languages) {
    std::string out =
        "Create Fernwick flashcards from the study material I provide. Return one complete deck in a JSON code "
        "block. Do not write files or run commands. If necessary information is missing, ask a short "
        "clarification instead of inventing it.\n\n## Card rules\n";
    // The command placeholder lies after "## Checking", outside this part, so its replacement can
    // be empty.
    out += fill_placeholders(rules_text(), format_language_list(languages, custom_languages), {});
    out += "\n\nMy study material and preferences:\n";
    return out;
}

std::string claude_file_text() {
    // Starting with the header line is what lets a later refresh recognise this file and replace
    // it.
    return std::string(header_line) +
           "\n# Fernwick library\n\nRead and follow @AGENTS.md before changing any deck in this folder.\n";
}

std::string_view guide_status_name(GuideStatus status) {
    switch (status) {
        case GuideStatus::written:
            return "written";
        case GuideStatus::own:
            return "own";
        case GuideStatus::held:
            return "held";
        case GuideStatus::failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators.
    return "failed";
}

GuideStatus refresh_library_guide_files(files::FileSystem& file_system, const GuideRefresh& refresh,
                                        std::ostream& errors) {
    // A missing callback counts as a refusal, and this comes before any file is read or written.
    if (!refresh.library_root_confirmed || !refresh.library_root_confirmed()) return GuideStatus::held;

    struct GuideFile {
        std::string_view name;
        std::string wanted;
        bool is_schema;
    };
    const std::array<GuideFile, 3> guide_files = {{
        {agents_file_name,
         std::string(header_line) + "\n" +
             render_agents_guide(refresh.languages, refresh.custom_languages, refresh.cli_path),
         false},
        {claude_file_name, claude_file_text(), false},
        {schema_file_name, refresh.deck_schema(), true},
    }};

    bool agents_left_alone = false;
    for (const auto& file : guide_files) {
        const fs::path path = refresh.library_folder / file.name;
        // Bounded, and refused without blocking for anything but a regular file.
        auto current = files::read_limited_file(file_system, path);
        bool ours = true;
        if (current) {
            // An unchanged file is not rewritten, so `written` can also mean that everything was
            // already current.
            if (*current == file.wanted) continue;
            // JSON has no comments to hold a header line, so the schema is recognised by a mark
            // anywhere in it. In the other files, edits below an intact header are overwritten,
            // while removing the header keeps the file from being replaced.
            ours = text::is_valid_utf8(*current) && (file.is_schema ? current->find(schema_mark) != std::string::npos
                                                                    : current->starts_with(header_line));
        } else {
            // A file that does not exist may be created; after any other read error it is left
            // alone.
            ours = current.error().is_not_found();
        }
        if (!ours) {
            // Only the agents file affects the status; the other two are skipped silently.
            if (file.name == agents_file_name) agents_left_alone = true;
            continue;
        }
        if (auto written = files::write_file_atomically(file_system, path, file.wanted); !written) {
            errors << "fernwick: the agents' guide could not be written: " << written.error().message << '\n';
            // Files handled earlier in the loop keep their new content and later ones stay
            // untouched; the next refresh skips those that already match.
            return GuideStatus::failed;
        }
    }
    return agents_left_alone ? GuideStatus::own : GuideStatus::written;
}

}  // namespace fernwick_core::guide
