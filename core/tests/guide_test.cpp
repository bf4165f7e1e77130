/*
 * Checks the agents' guide at three levels: the template text itself, the strings rendered from
 * it, and the refresh that puts AGENTS.md, CLAUDE.md and deck.schema.json into a library folder.
 * The rendering tests pin exact fragments, so a change to the template's wording has to be made
 * here as well. The refresh tests run on a scratch folder through a file system wrapper that
 * counts calls and can make one fail. Most of them come from a table of starting states, each with
 * the expected status, the fate of the three files and the number of writes. The expected
 * AGENTS.md text is rendered with the same languages that the refresh is given.
 */
#include "fernwick_core/guide.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <sstream>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/deck_schema.hpp"
#include "fernwick_core/text.hpp"
#include "deck_values.hpp"
#include "scratch_folder.hpp"

namespace files = fernwick_core::files;
namespace guide = fernwick_core::guide;
namespace lang = fernwick_core::lang;
namespace stdfs = std::filesystem;
using fernwick_test::read_bytes;
using fernwick_test::ScratchFolder;
using fernwick_test::write_bytes;
using guide::GuideStatus;

using fernwick_core::test_values::klingon;
using fernwick_core::test_values::tag;
using fernwick_core::test_values::tags;

namespace {

// Builds a map with one entry. The result of Text::make is dereferenced unchecked, so the name
// must be one that it accepts.
lang::CustomLanguages defined(std::string_view id, std::string_view name) {
    return {{tag(id), lang::Definition{*fernwick_core::text::Text::make(name)}}};
}


// Splits text at newlines without copying: the results are views into the caller's storage, which
// has to outlive them. A final newline adds no empty last line, but blank lines in between are
// kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        // Without the npos case, end + 1 would wrap to 0 on a last line with no newline, nothing
        // would be removed and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// Moves on by one character after a match, so overlapping matches count too: "{{" is found twice
// in "{{{".
std::size_t count(std::string_view text, std::string_view part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// --- The template -------------------------------------------------------------------------------

TEST(GuideTemplate, HeadingsInOrderOutsideCodeBlocks) {
    std::vector<std::string_view> headings;
    bool in_code = false;
    for (auto line : lines_of(guide::guide_template())) {
        // A fence line flips the state whether it opens or closes a block. Comment lines inside
        // shell or JSON examples may start with '#' and must not pass for headings.
        if (line.starts_with("```")) in_code = !in_code;
        if (!in_code && line.starts_with('#')) headings.push_back(line);
    }
    // An odd number of fences would leave this true, and headings after the unclosed block would
    // have been skipped.
    EXPECT_FALSE(in_code);
    EXPECT_EQ(headings, (std::vector<std::string_view>{
                            "# Fernwick library: guide for agents",
                            "## How to work",
                            "## Rules",
                            "## General flashcards",
                            "## Language cards in any language",
                            "## Korean language cards",
                            "### What becomes a card",
                            "### Keep cards lean",
                            "### Phrases and conjugated words",
                            "### Romanization and hanja",
                            "### Reverse",
                            "## Format",
                            "## Checking",
                        }));
}

TEST(GuideTemplate, PlaceholdersLinesAndEnding) {
    std::string_view text = guide::guide_template();
    EXPECT_EQ(count(text, "{{languages}}"), 1u);
    EXPECT_EQ(count(text, "{{cli}}"), 1u);
    // Two in total, one for each placeholder counted above, so a misspelled or extra placeholder
    // fails here.
    EXPECT_EQ(count(text, "{{"), 2u);
    // A missing "## Checking" fails too, because find then returns npos and nothing is greater
    // than that.
    EXPECT_GT(text.find("{{cli}}"), text.find("## Checking"));
    EXPECT_TRUE(text.ends_with(".\n"));
    EXPECT_TRUE(fernwick_core::text::is_valid_utf8(text));
    for (auto line : lines_of(text)) {
        if (line.starts_with('|')) continue;  // rows of the field table may be longer
        EXPECT_LE(fernwick_core::text::count_characters(line), 120u) << line;
    }
}

TEST(GuideTemplate, TheFieldTableListsEveryFieldInOrder) {
    std::vector<std::string_view> fields;
    for (auto line : lines_of(guide::guide_template())) {
        // Only rows whose first cell opens with a backtick name a field; this passes over the
        // table's heading and separator rows.
        if (!line.starts_with("| `")) continue;
        // The prefix "| `" is 3 characters long, so the name starts at 3 and runs to the next
        // backtick. In "| `id` |" that backtick is at 5, and 5 - 3 = 2 characters give "id".
        fields.push_back(line.substr(3, line.find('`', 3) - 3));
    }
    EXPECT_EQ(fields, (std::vector<std::string_view>{"id",      "kind",     "text",         "meaning", "gloss",
                                                     "pos",     "lemma",    "romanization", "hanja",   "register",
                                                     "pattern", "literal",  "note",         "words",   "parts",
                                                     "forms",   "examples", "compare",      "tags",    "reverse"}));
}

// The guide's example decks load without a single finding: an agent that copies them gets `ok`.
TEST(GuideTemplate, ExampleDecksLoadWithoutFindings) {
    std::string_view text = guide::guide_template();
    std::vector<std::string_view> examples;
    for (auto start = text.find("```json\n"); start != std::string_view::npos;
         start = text.find("```json\n", start + 1)) {
        // 8 is the length of "```json\n": three backticks, four letters and the newline. The body
        // then runs up to the closing fence.
        auto body = start + 8;
        examples.push_back(text.substr(body, text.find("```", body) - body));
    }
    ASSERT_EQ(examples.size(), 3u);  // a format 3 deck, a format 2 deck header, a word card

    // The second example has an empty card list and the third is a bare card, which is no deck by
    // itself. Putting the card into that list lets one load check both. The search needs this
    // exact spelling, so reformatting the example in the template breaks the test.
    constexpr std::string_view no_cards = "\"cards\": []";
    std::string with_card(examples[1]);
    auto cards = with_card.find(no_cards);
    ASSERT_NE(cards, std::string::npos);
    with_card.replace(cards, no_cards.size(), "\"cards\": [" + std::string(examples[2]) + "]");

    for (const std::string& deck : {std::string(examples[0]), with_card}) {
        auto loaded = fernwick_core::deck_file::read_deck_file(deck);
        // A deck can load and still carry findings, so success is checked first and the findings
        // after it.
        ASSERT_TRUE(loaded) << loaded.error().front().path << ": " << loaded.error().front().message;
        // Reports each finding as its own failure, so one run shows them all.
        for (const auto& problem : loaded->findings) ADD_FAILURE() << problem.path << ": " << problem.message;
    }
}

// --- Rendering ---------------------------------------------------------------------------------

TEST(FormatLanguageList, NamesKnownAndDefinedLanguages) {
    struct Case {
        std::vector<lang::Lang> languages;
        lang::CustomLanguages custom;
        std::string text;
    };
    // The cases fix these rules: order and duplicates are kept, a tag with no known name stands
    // alone, and a name from the custom definitions is put in double quotes. Inside those quotes,
    // a quote and a backslash each get a backslash, so Kl"in\gon becomes Kl\"in\\gon. A definition
    // whose language is not in the list adds nothing, as the last case shows.
    const std::vector<Case> cases = {
        {tags({"en", "de"}), {}, "`en` (English), `de` (German)"},
        {tags({"fr", "es", "ko", "ja", "fr"}),
         {},
         "`fr` (French), `es` (Spanish), `ko` (Korean), `ja` (Japanese), `fr` (French)"},
        {tags({"en-GB", "pt", "zh-Hant"}), {}, "`en-GB`, `pt`, `zh-Hant`"},
        {tags({"ko", klingon}), defined(klingon, "Klingon Plus"),
         "`ko` (Korean), `" + klingon + "` (\"Klingon Plus\")"},
        {tags({klingon}), defined(klingon, "Kl\"in\\gon"), "`" + klingon + R"(` ("Kl\"in\\gon"))"},
        {tags({klingon}), {}, "`" + klingon + "`"},
        {{}, defined(klingon, "Klingon"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(guide::format_language_list(c.languages, c.custom), c.text);
}

TEST(RenderAgentsGuide, FillsTheLanguagesAndTheConsoleTool) {
    auto rendered = guide::render_agents_guide(tags({"en", "de"}), {}, stdfs::path("/opt/fernwick/fernctl"));
    // The newlines at both ends of the expected text make it a whole line, so the list must sit in
    // its own bullet and the line break after `answer_languages` must stay where it is.
    EXPECT_NE(rendered.find("\n- Defaults for new decks: `en` (English), `de` (German). An existing deck's "
                            "`answer_languages`\n"),
              std::string::npos);
    EXPECT_NE(rendered.find("\n`fernctl` comes with Fernwick, at `/opt/fernwick/fernctl`.\n"), std::string::npos);
    EXPECT_EQ(rendered.find("{{"), std::string::npos);
    EXPECT_TRUE(rendered.starts_with("# Fernwick library: guide for agents\n"));

    // With no languages the list is empty and the sentence keeps its full stop, hence "decks: .
    // An". With no tool path the ", at ..." part goes away together with its comma.
    auto plain = guide::render_agents_guide({}, {}, std::nullopt);
    EXPECT_NE(plain.find("\n- Defaults for new decks: . An existing deck's"), std::string::npos);
    EXPECT_NE(plain.find("\n`fernctl` comes with Fernwick.\n"), std::string::npos);
}

TEST(RenderAgentsGuide, OnlyTheTemplatesPlaceholdersAreReplaced) {
    // The custom language's name is itself the text of a placeholder. Filling in the languages
    // first and then searching the whole result for {{cli}} would put the path into the name as
    // well.
    auto rendered = guide::render_agents_guide(tags({klingon}), defined(klingon, "{{cli}}"), stdfs::path("/bin/x"));
    EXPECT_NE(rendered.find("` (\"{{cli}}\"). An existing"), std::string::npos);
    // One occurrence means that the path went to the template's own placeholder and nowhere else.
    EXPECT_EQ(count(rendered, "/bin/x"), 1u);
}

TEST(RenderAgentsGuide, PathThatIsNotUtf8IsShownWithReplacementCharacters) {
    // The byte 0xFF cannot occur in UTF-8, though a Linux path may hold it. It must come out as
    // U+FFFD, whose bytes are EF BF BD. The slash after each escape also ends it; a hex digit
    // there would be read as part of the escape.
    auto rendered = guide::render_agents_guide({}, {}, stdfs::path("/opt/f\xff/fernctl"));
    EXPECT_NE(rendered.find("at `/opt/f\xEF\xBF\xBD/fernctl`."), std::string::npos);
    EXPECT_TRUE(fernwick_core::text::is_valid_utf8(rendered));
}

TEST(RenderChatGuide, RulesToFormatBetweenOpeningAndClosing) {
    auto chat = guide::render_chat_guide(tags({"en", "de"}), {});
    EXPECT_TRUE(chat.starts_with(
        "Create Fernwick flashcards from the study material I provide. Return one complete deck in a JSON code block. "
        "Do not write files or run commands. If necessary information is missing, ask a short clarification instead "
        "of inventing it.\n\n## Card rules\n- **Never change an `id`**"));
    EXPECT_NE(chat.find("- Defaults for new decks: `en` (English), `de` (German). An existing"), std::string::npos);
    EXPECT_NE(chat.find("## Korean language cards"), std::string::npos);
    // The chat text tells its reader not to write files or run commands, so the parts on working
    // in the library and on the console tool must not get in. "{{" covers placeholders left
    // unfilled.
    for (std::string_view left_out :
         {"# Fernwick library: guide for agents", "## How to work", "## Checking", "{{", "fernctl` comes with"}) {
        EXPECT_EQ(chat.find(left_out), std::string::npos) << left_out;
    }
    // The field table's last row ends the rules.
    auto last_row = lines_of(guide::guide_template());
    // Takes the row from the template instead of repeating it here, so its wording can change
    // without touching this test.
    auto reverse_row = std::find_if(last_row.begin(), last_row.end(),
                                    [](std::string_view line) { return line.starts_with("| `reverse` |"); });
    // Has to be an ASSERT, since the next line dereferences the iterator.
    ASSERT_NE(reverse_row, last_row.end());
    EXPECT_TRUE(chat.ends_with(std::string(*reverse_row) + "\n\nMy study material and preferences:\n"));
}

TEST(ClaudeFile, ExactText) {
    EXPECT_EQ(guide::claude_file_text(),
              "<!-- Written by Fernwick, which replaces this file on update. -->\n"
              "# Fernwick library\n"
              "\n"
              "Read and follow @AGENTS.md before changing any deck in this folder.\n");
}

TEST(GuideStatusName, JsonNames) {
    EXPECT_EQ(guide::guide_status_name(GuideStatus::written), "written");
    EXPECT_EQ(guide::guide_status_name(GuideStatus::own), "own");
    EXPECT_EQ(guide::guide_status_name(GuideStatus::held), "held");
    EXPECT_EQ(guide::guide_status_name(GuideStatus::failed), "failed");
}

// --- Refreshing the files in the library folder ------------------------------------------------

const std::string schema_text = "{\n  \"title\": \"Fernwick deck\",\n  \"type\": \"object\"\n}\n";
const std::vector<lang::Lang> refresh_languages = tags({"en", "de"});
const std::string header(guide::header_line);

// What a refresh should leave in AGENTS.md: the header line, a newline, then the rendered guide.
// The arguments must match those in refresh_of, or each case that expects a new AGENTS.md fails.
std::string wanted_agents_file() {
    return header + "\n" + guide::render_agents_guide(refresh_languages, {}, std::nullopt);
}

// The order in which the refresh writes the files. The arrays of outcomes, snapshots and expected
// texts use the same indexes, and the failed write test works out its counts from the positions.
constexpr std::array<std::string_view, 3> guide_file_names = {"AGENTS.md", "CLAUDE.md", "deck.schema.json"};

// What stands at a path: its kind and, for a regular file, its bytes.
std::string snapshot(const stdfs::path& path) {
    // symlink_status does not follow links. A link to a device is therefore described and not
    // read, and a FIFO ends up as "(other)" without being opened, which could block.
    auto status = stdfs::symlink_status(path);
    switch (status.type()) {
        case stdfs::file_type::not_found:
            return "(missing)";
        case stdfs::file_type::regular:
            return read_bytes(path);
        case stdfs::file_type::directory:
            return "(folder)";
        case stdfs::file_type::symlink:
            return "(link to " + stdfs::read_symlink(path).string() + ")";
        default:
            return "(other)";
    }
}

// For `wanted` the file must hold the current text afterwards; for `untouched` its snapshot must
// equal the one taken before the refresh.
enum class Outcome { wanted, untouched };

// One starting state of the library folder and what a refresh must make of it.
struct RefreshCase {
    std::string name;
    std::function<void(const stdfs::path& library)> setup;
    // Follows AGENTS.md alone in these cases: a CLAUDE.md or schema that is left as it was still
    // gives `written`. So does a folder where everything is current and nothing is written.
    GuideStatus status;
    std::array<Outcome, 3> outcomes;  // AGENTS.md, CLAUDE.md, deck.schema.json
    // Expected CreateNewFile calls, one for each file marked `wanted`. This also catches a rewrite
    // with identical bytes, which the snapshots cannot show.
    int writes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefreshCase. It makes failures show the case's name.
void PrintTo(const RefreshCase& c, std::ostream* out) {
    *out << c.name;
}

class RefreshGuideFilesTest : public ::testing::TestWithParam<RefreshCase> {};

// The defaults for a refresh: a confirmed library, no custom languages, no console tool and the
// short schema_text. The first callback answers whether the library is confirmed, the second
// supplies the schema.
guide::GuideRefresh refresh_of(const stdfs::path& library, bool confirmed = true) {
    return {
        library, refresh_languages, {}, std::nullopt, [confirmed] { return confirmed; }, [] { return schema_text; }};
}

TEST_P(RefreshGuideFilesTest, WritesOnlyWhatIsMissingOrOurs) {
    const RefreshCase& c = GetParam();
    ScratchFolder library;
    // EmptyLibrary has no setup, and calling an empty std::function would throw.
    if (c.setup) c.setup(library.path());
    std::array<std::string, 3> before;
    // Taken after the setup and before the refresh, so `untouched` means the state that the setup
    // left.
    for (std::size_t i = 0; i < 3; ++i) before[i] = snapshot(library / guide_file_names[i]);

    files::FaultInjectingFileSystem file_system(files::linux_file_system());
    std::ostringstream errors;
    EXPECT_EQ(guide::refresh_library_guide_files(file_system, refresh_of(library.path()), errors), c.status);

    const std::array<std::string, 3> wanted = {wanted_agents_file(), guide::claude_file_text(), schema_text};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(snapshot(library / guide_file_names[i]), c.outcomes[i] == Outcome::wanted ? wanted[i] : before[i])
            << guide_file_names[i];
    }
    EXPECT_EQ(file_system.calls(files::Operation::CreateNewFile), c.writes);
    // Leaving a file that is not ours is a normal result and prints nothing.
    EXPECT_EQ(errors.str(), "");
}

// Writes all three files exactly as a refresh would, so that a case can then change just one of
// them.
void write_all_current(const stdfs::path& library) {
    write_bytes(library / "AGENTS.md", wanted_agents_file());
    write_bytes(library / "CLAUDE.md", guide::claude_file_text());
    write_bytes(library / "deck.schema.json", schema_text);
}

using enum Outcome;

// Together the cases show when a file counts as ours and may be replaced. For AGENTS.md the header
// must be complete and at the very start, and the file must be a regular one, valid UTF-8 and not
// too large; an empty file fails this as well. Each file is judged separately, so a foreign one
// does not keep the others from being written. The /dev/zero link and the FIFO would hang a
// refresh that simply read to the end.
INSTANTIATE_TEST_SUITE_P(
    Ownership, RefreshGuideFilesTest,
    ::testing::Values(
        RefreshCase{"EmptyLibrary", {}, GuideStatus::written, {wanted, wanted, wanted}, 3},
        RefreshCase{"AllCurrent", write_all_current, GuideStatus::written, {untouched, untouched, untouched}, 0},
        RefreshCase{"OurGuideWithOtherLanguages",
                    [](const stdfs::path& library) {
                        // Only the languages differ from the current state, so exactly one file is
                        // written.
                        write_all_current(library);
                        write_bytes(library / "AGENTS.md",
                                    header + "\n" + guide::render_agents_guide(tags({"ko"}), {}, std::nullopt));
                    },
                    GuideStatus::written,
                    {wanted, untouched, untouched},
                    1},
        RefreshCase{"OurHeaderOverOlderText",
                    [](const stdfs::path& library) { write_bytes(library / "AGENTS.md", header + "\nOld guide.\n"); },
                    GuideStatus::written,
                    {wanted, wanted, wanted},
                    3},
        RefreshCase{"ForeignAgentsFile",
                    [](const stdfs::path& library) { write_bytes(library / "AGENTS.md", "# Our team's rules\n"); },
                    GuideStatus::own,
                    {untouched, wanted, wanted},
                    2},
        RefreshCase{"EmptyAgentsFile",
                    [](const stdfs::path& library) { write_bytes(library / "AGENTS.md", ""); },
                    GuideStatus::own,
                    {untouched, wanted, wanted},
                    2},
        RefreshCase{"AgentsFileShorterThanTheHeader",
                    [](const stdfs::path& library) { write_bytes(library / "AGENTS.md", header.substr(0, 20)); },
                    GuideStatus::own,
                    {untouched, wanted, wanted},
                    2},
        RefreshCase{"HeaderMovedDownIsNoLongerOurs",
                    [](const stdfs::path& library) {
                        // The full text is still there, but no longer at the start, so the file
                        // now counts as the user's and keeps the note.
                        write_bytes(library / "CLAUDE.md", "My notes\n" + guide::claude_file_text());
                    },
                    GuideStatus::written,
                    {wanted, untouched, wanted},
                    2},
        RefreshCase{"AgentsFileNotUtf8",
                    [](const stdfs::path& library) { write_bytes(library / "AGENTS.md", header + "\n\xff\xfe\n"); },
                    GuideStatus::own,
                    {untouched, wanted, wanted},
                    2},
        RefreshCase{"FolderNamedClaudeMd",
                    [](const stdfs::path& library) { stdfs::create_directory(library / "CLAUDE.md"); },
                    GuideStatus::written,
                    {wanted, untouched, wanted},
                    2},
        RefreshCase{
            "ForeignSchema",
            [](const stdfs::path& library) { write_bytes(library / "deck.schema.json", R"({"title": "My deck"})"); },
            GuideStatus::written,
            {wanted, wanted, untouched},
            2},
        RefreshCase{"OlderSchemaOfOurs",
                    [](const stdfs::path& library) {
                        // Has the same title as schema_text but lacks its "type" line, so it is
                        // recognized as ours and out of date. ForeignSchema differs in the title
                        // and is left alone.
                        write_bytes(library / "deck.schema.json", "{\n  \"title\": \"Fernwick deck\"\n}\n");
                    },
                    GuideStatus::written,
                    {wanted, wanted, wanted},
                    3},
        RefreshCase{"AgentsFileLinkedToADevice",
                    [](const stdfs::path& library) { stdfs::create_symlink("/dev/zero", library / "AGENTS.md"); },
                    GuideStatus::own,
                    {untouched, wanted, wanted},
                    2},
        RefreshCase{"AgentsFileIsAFifo",
                    [](const stdfs::path& library) { mkfifo((library / "AGENTS.md").c_str(), 0600); },
                    GuideStatus::own,
                    {untouched, wanted, wanted},
                    2},
        RefreshCase{"HugeAgentsFileOfOurs",
                    [](const stdfs::path& library) {
                        // The header and the newline push the file past the limit by their own
                        // length. It stays as it is even though it starts with our header.
                        write_bytes(library / "AGENTS.md", header + "\n" + std::string(files::kFileSizeLimit, 'x'));
                    },
                    GuideStatus::own,
                    {untouched, wanted, wanted},
                    2},
        RefreshCase{"MissingFileLinkIsReplacedByAFile",
                    [](const stdfs::path& library) {
                        // The link's target does not exist. Expecting `wanted` proves that the
                        // link itself was replaced: had the refresh written through it, the
                        // snapshot would still read "(link to ...)".
                        stdfs::create_symlink(library / "nowhere", library / "deck.schema.json");
                    },
                    GuideStatus::written,
                    {wanted, wanted, wanted},
                    3}));

// The refresh cases work with the short schema_text, so this checks that the real schema document
// contains schema_mark.
TEST(RefreshGuideFiles, TheSchemaDocumentCarriesTheMark) {
    EXPECT_NE(fernwick_core::deck_schema::deck_json_schema().find(guide::schema_mark), std::string::npos);
}

TEST(RefreshGuideFiles, UnconfirmedLibraryIsHeldWithoutTouchingAnything) {
    ScratchFolder library;
    // With a confirmed library this file would be replaced, as in OurHeaderOverOlderText, so
    // finding it unchanged shows that the hold took effect.
    write_bytes(library / "AGENTS.md", header + "\nOld guide.\n");
    files::FaultInjectingFileSystem file_system(files::linux_file_system());
    bool schema_built = false;
    auto refresh = refresh_of(library.path(), false);
    // Replaces the schema callback to record whether it runs. A held refresh must stop before it
    // builds the schema or reads a file.
    refresh.deck_schema = [&] {
        schema_built = true;
        return schema_text;
    };
    std::ostringstream errors;
    EXPECT_EQ(guide::refresh_library_guide_files(file_system, refresh, errors), GuideStatus::held);
    EXPECT_EQ(file_system.calls(files::Operation::ReadFile), 0);
    EXPECT_EQ(file_system.calls(files::Operation::CreateNewFile), 0);
    EXPECT_FALSE(schema_built);
    EXPECT_EQ(read_bytes(library / "AGENTS.md"), header + "\nOld guide.\n");
    EXPECT_EQ(errors.str(), "");

    // An empty callback counts as not confirmed; it must be tested before the call, which would
    // otherwise throw.
    refresh.library_root_confirmed = nullptr;  // no store to ask
    EXPECT_EQ(guide::refresh_library_guide_files(file_system, refresh, errors), GuideStatus::held);
}

TEST(RefreshGuideFiles, FailedWriteStopsTheLaterFiles) {
    for (std::string_view failing : guide_file_names) {
        ScratchFolder library;
        files::FaultInjectingFileSystem file_system(files::linux_file_system());
        // Runs before each rename onto a final name. A returned error makes that rename fail, and
        // nullopt lets it go ahead, so one chosen file fails after its new content was prepared.
        file_system.before(files::Operation::RenameReplacing,
                           [&](const stdfs::path& target) -> std::optional<files::Error> {
                               // EROFS is 30 on Linux, which gives the "(os error 30)" in the
                               // message below.
                               if (target.filename() == failing) return files::Error::from_errno(EROFS);
                               return std::nullopt;
                           });
        std::ostringstream errors;
        EXPECT_EQ(guide::refresh_library_guide_files(file_system, refresh_of(library.path()), errors),
                  GuideStatus::failed);
        // The message is the same whichever of the three files failed.
        EXPECT_EQ(errors.str(),
                  "fernwick: the agents' guide could not be written: Read-only file system (os error 30)\n");
        // The files before the failing one are written; it and the files after it are not there.
        auto failing_at = std::find(guide_file_names.begin(), guide_file_names.end(), failing);
        for (auto name = guide_file_names.begin(); name != guide_file_names.end(); ++name) {
            // If CLAUDE.md fails, at index 1, AGENTS.md at index 0 exists while CLAUDE.md and
            // deck.schema.json do not.
            EXPECT_EQ(stdfs::exists(library / *name), name < failing_at) << failing << ": " << *name;
        }
        // Each file is read just before its own write, even when it is missing, and the refresh
        // stops at the failure. With CLAUDE.md failing that makes 1 + 1 = 2 reads, and the schema
        // file is not looked at.
        EXPECT_EQ(file_system.calls(files::Operation::ReadFile), failing_at - guide_file_names.begin() + 1);
        // No temporary file is left behind.
        EXPECT_EQ(std::distance(stdfs::directory_iterator(library.path()), stdfs::directory_iterator()),
                  failing_at - guide_file_names.begin());
    }
}

}  // namespace
