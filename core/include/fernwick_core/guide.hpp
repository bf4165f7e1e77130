// The guide for AI agents and the files that carry it in the library folder.
//
// - The guide template is one Markdown text with two placeholders. `render_agents_guide` fills them
//   with the learner's default answer languages and the console tool's location: the text of
//   AGENTS.md and of `fernctl guide`. `render_chat_guide` wraps the template's rules in a request
//   for a chat assistant.
// - `refresh_library_guide_files` keeps AGENTS.md, CLAUDE.md and deck.schema.json in the library
//   folder current. A file is written when it is missing and replaced only while it still carries
//   Fernwick's mark (the header line, or the schema's title); any other file of that name is left
//   alone. Every read is bounded and refuses anything but a regular file, so a huge file or a link
//   to a device cannot hold up the caller.
//
// Thread-safety: the render functions are pure. A refresh touches the three files and nothing else;
// callers run it with exclusive access to the settings it was given (see refresh_library_guide_files).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/files.hpp"
#include "fernwick_core/lang.hpp"

namespace fernwick_core::guide {

/// The first line of a Markdown file that Fernwick owns (without a line break of its own).
inline constexpr std::string_view header_line = "<!-- Written by Fernwick, which replaces this file on update. -->";
/// Fernwick's mark in deck.schema.json: the title line as the schema is printed.
inline constexpr std::string_view schema_mark = R"("title": "Fernwick deck")";

inline constexpr std::string_view agents_file_name = "AGENTS.md";
inline constexpr std::string_view claude_file_name = "CLAUDE.md";
inline constexpr std::string_view schema_file_name = "deck.schema.json";

/// The guide template: Markdown ending with a line feed, holding "{{languages}}" and "{{cli}}" once
/// each, with the headings "## Rules" and, after it, "## Checking".
std::string_view guide_template();

/// The languages as the guide names them, joined with ", ": "`en` (English)" for the six languages
/// with a fixed English name, "`x-fw-…` (\"Klingon\")" for a defined custom language (the name as a
/// JSON string), the tag in backticks alone otherwise. An empty list gives an empty text.
std::string format_language_list(std::span<const lang::Lang> languages, const lang::CustomLanguages& custom_languages);

/// The guide with "{{languages}}" replaced by the language list and "{{cli}}" by ", at `<path>`"
/// (or nothing when the console tool's path is unknown). Only the template's placeholders are
/// replaced, never text that came in through a language name.
std::string render_agents_guide(std::span<const lang::Lang> languages, const lang::CustomLanguages& custom_languages,
                                const std::optional<std::filesystem::path>& cli_path);

/// A request for a chat assistant: a fixed opening, the template's sections from "## Rules" up to
/// "## Checking" with the languages filled in, and a closing line for the learner's material.
std::string render_chat_guide(std::span<const lang::Lang> languages, const lang::CustomLanguages& custom_languages);

/// The wanted text of CLAUDE.md: the header line, then a pointer to AGENTS.md.
std::string claude_file_text();

/// The outcome of the last refresh, as the interface names it.
enum class GuideStatus {
    written,  // the refresh ran to its end and AGENTS.md is Fernwick's (written now or already current)
    own,      // the refresh ran to its end but AGENTS.md was left alone (foreign or unreadable)
    held,     // the library folder is not confirmed; nothing was read or written
    failed,   // writing one of the files failed
};

/// "written", "own", "held" or "failed".
std::string_view guide_status_name(GuideStatus status);

/// What a refresh needs from the application context.
struct GuideRefresh {
    std::filesystem::path library_folder;
    /// The settings' default answer languages and custom-language definitions.
    std::vector<lang::Lang> languages;
    lang::CustomLanguages custom_languages;
    /// The console tool found beside the application, if any.
    std::optional<std::filesystem::path> cli_path;
    /// The shared-deck store's answer whether `library_folder` is the confirmed library folder; a
    /// store that cannot answer, or no store at all, counts as not confirmed.
    std::function<bool()> library_root_confirmed;
    /// Builds the text of deck.schema.json (required); called once per refresh that is not held.
    std::function<std::string()> deck_schema;
};

/// Brings AGENTS.md, CLAUDE.md and deck.schema.json in the library folder up to date, in this
/// order: a missing file is written; a file that equals its wanted text is not touched; a file that
/// differs is replaced (atomically) only when it carries Fernwick's mark, else left alone, as is a
/// file that cannot be read or is not UTF-8. The first failed write ends the refresh, skipping the
/// files after it, and writes one line to `errors`. Nothing is read or written when the library
/// folder is not confirmed. The status says how it ended. Never fails the caller.
GuideStatus refresh_library_guide_files(files::FileSystem& file_system, const GuideRefresh& refresh,
                                        std::ostream& errors);

}  // namespace fernwick_core::guide
