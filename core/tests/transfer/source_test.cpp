/*
 * Covers the first stage of an import, from raw bytes to table options. Bytes and a file name
 * become a table or a loaded deck; for a table, the leading Anki directives are split off, and the
 * remaining text is used to detect delimiter, header and columns. The CSV reader that splits
 * records is tested on its own, with record offsets and line numbers for messages. Expected
 * columns count from 0, while directives and messages count from 1.
 */
#include "fernwick_core/transfer/source.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../deck_values.hpp"
#include "column_mapping.hpp"

namespace fernwick_core::transfer {
namespace {

using fernwick_core::test_values::repeat;

using fernwick_test::mapping;

// --- The table reader --------------------------------------------------------------------------

struct CsvCase {
    // Shown in the trace, so a failure names its case.
    std::string name;
    std::string text;
    char delimiter;
    std::vector<std::vector<std::string>> records;
    // The byte offset in text at which each record begins, one for each entry of records.
    std::vector<std::size_t> starts;
};

// The reader's next answers on two levels: an empty optional means the end of the text, and a
// present one holds either a record or an error. Reading stops at the first error, and the records
// before it are returned.
std::vector<CsvRecord> read_all(std::string_view text, char delimiter) {
    CsvReader reader(text, delimiter);
    std::vector<CsvRecord> records;
    while (auto record = reader.next()) {
        EXPECT_TRUE(record->has_value());
        // The expectation above does not end the function, so this keeps the failed result from
        // being dereferenced.
        if (!*record) break;
        records.push_back(std::move(**record));
    }
    return records;
}

TEST(CsvReader, SplitsRecordsAndFields) {
    // Blank lines give no record but still move the offset: in the second case b begins at 3. A
    // line break inside quotes belongs to the field, so the record after it begins at 14. Quotes
    // count only at the start of a field, spaces are kept, and a delimiter at the end of a line
    // adds an empty field.
    const std::vector<CsvCase> cases = {
        {"plain", "a,b\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}, {0, 4}},
        {"CR, CR LF and blank lines", "a\r\rb\r\nc", ',', {{"a"}, {"b"}, {"c"}}, {0, 3, 6}},
        {"quoted with delimiter, doubled quote and line break", "\"x,\"\"y\"\"\nz\",w\nq", ',',
         {{"x,\"y\"\nz", "w"}, {"q"}}, {0, 14}},
        {"quote inside an unquoted field is text", "a\"b,c", ',', {{"a\"b", "c"}}, {0}},
        {"text after a closing quote joins the field", "\"ab\"cd,e", ',', {{"abcd", "e"}}, {0}},
        {"records of differing lengths, no trimming", " a ;b;c\nd", ';', {{" a ", "b", "c"}, {"d"}}, {0, 8}},
        {"trailing delimiter gives an empty field", "a\t\n\tb\t", '\t', {{"a", ""}, {"", "b", ""}}, {0, 3}},
        {"empty text", "", ',', {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = read_all(c.text, c.delimiter);
        // Fatal, as the loop reads the expected records by the same index.
        ASSERT_EQ(records.size(), c.records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].fields, c.records[i]);
            EXPECT_EQ(records[i].start, c.starts[i]);
        }
    }
}

TEST(CsvReader, RefusesAQuotedFieldLeftOpenAndStops) {
    CsvReader reader("a,b\nc,\"d\r\ne", ',', 5);
    ASSERT_TRUE(reader.next()->has_value());
    auto open = reader.next();
    ASSERT_TRUE(open.has_value());
    ASSERT_FALSE(open->has_value());
    EXPECT_EQ(open->error().message(), "the quoted field that begins on line 6 has no closing quote");
    // After an error the reader reports the end, so a loop over it cannot repeat the failure
    // forever.
    EXPECT_FALSE(reader.next().has_value());
}

// --- Sources -----------------------------------------------------------------------------------

TEST(ImportSource, SizeEncodingAndByteOrderMarks) {
    // A source of exactly the limit is accepted, and one more byte is refused.
    const std::string limit = repeat("a", max_source_bytes);
    EXPECT_TRUE(read_import_source(limit, "x.csv").has_value());
    auto over = read_import_source(limit + "a", "x.csv");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(), "the file exceeds the 8 MiB limit; split it into smaller decks");
    // E9 is an accented e in Latin-1. In UTF-8 it starts a sequence of three bytes, which the
    // comma after it breaks.
    auto latin1 = read_import_source("caf\xE9,x", "x.csv");
    ASSERT_FALSE(latin1.has_value());
    EXPECT_EQ(latin1.error().message(), "this is not UTF-8 text; in Excel, save as CSV UTF-8, then import that file");

    // Both leading marks are removed; one left behind would become part of the first field.
    auto marked = read_import_source("\uFEFF\uFEFFa,b\n", "Imported cards");
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(std::get<TableSource>(*marked).text, "a,b\n");
}

// A known extension decides, in any letter case and whatever the content. Otherwise the first
// character that is not white space does: a brace means a deck, unless it is doubled as in a cloze
// card.
TEST(ImportSource, KindByNameAndFirstCharacter) {
    const std::string deck = R"({"format":2,"id":"d","title":"T","language":"en","cards":[]})";
    struct Case {
        std::string name;
        std::string text;
        bool table;
    };
    // The name "csv" has no dot and thus no extension, so its brace makes it a deck, whereas
    // ".csv" counts as one. "Deck.Json" goes to the deck reader although it holds a table.
    const std::vector<Case> cases = {
        {"x.TSV", deck, true},
        {"x.csv", "{ \"a\": 1 }", true},
        {"Imported cards", "{{c1::a}} b", true},
        {"Imported cards", "  {", false},
        {"Imported cards", deck, false},
        {"notes.txt", "\n" + deck, false},
        {"Deck.Json", "front,back\n", false},
        {".csv", "x", true},
        {"csv", "{x", false},
        {"a.json", deck, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.text);
        auto source = read_import_source(c.text, c.name);
        if (c.table) {
            ASSERT_TRUE(source.has_value());
            EXPECT_TRUE(std::holds_alternative<TableSource>(*source));
        } else {
            // A deck, or the deck reader's refusal.
            EXPECT_TRUE(!source.has_value() || std::holds_alternative<check::LoadedDeck>(*source));
            // Some of these texts are not valid decks. Being refused with a list of problems shows
            // that the deck reader was chosen.
            if (!source) {
                EXPECT_EQ(source.error().kind, ImportError::Kind::problems);
            }
        }
    }
    // The message is general and the details are in problems, which import_error_problems hands on
    // unchanged.
    auto csv_as_json = read_import_source("front,back\n", "Deck.JSON");
    ASSERT_FALSE(csv_as_json.has_value());
    EXPECT_EQ(csv_as_json.error().message(), "the JSON deck has errors");
    EXPECT_FALSE(csv_as_json.error().problems.empty());
    EXPECT_EQ(import_error_problems(csv_as_json.error()), csv_as_json.error().problems);

    auto loaded = read_import_source(deck, "a.json");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(std::get<check::LoadedDeck>(*loaded).deck.title.str(), "T");
}

// An error that has only a message is turned into a list of one, so callers can show both sorts
// alike.
TEST(ImportSource, ErrorsBecomeOneProblem) {
    auto problems = import_error_problems(ImportError::with_message("bad row"));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], check::Problem::make(check::Severity::error, "", "bad row"));
}

TEST(ImportSource, TitleFromName) {
    // Folders are cut off at either kind of slash, then the last extension goes, so "v2" stays,
    // and underscores become spaces. When nothing is left, as with "__.csv", the default title is
    // used.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"my_verbs.v2.csv", "my verbs.v2"},
        {".csv", "Imported cards"},
        {"C:\\Users\\me\\Korean_A1.tsv", "Korean A1"},
        {"/home/me/deck", "deck"},
        {"Imported cards", "Imported cards"},
        {"__.csv", "Imported cards"},
    };
    for (const auto& [name, title] : cases) EXPECT_EQ(import_title_from_name(name).str(), title) << name;
}

// --- Directives --------------------------------------------------------------------------------

TEST(AnkiDirectives, ReadsTheHeaderLines) {
    // Names and true or false are read in any letter case, and the deck name is trimmed. Column
    // numbers become indexes from 0, so "+3" gives 2 and 32 gives 31. The columns line is counted
    // among the nine though no result of it is checked here. The html line after the first data
    // row is table text and does not change the flag.
    auto directives = parse_anki_directives(
        "#separator:Tab\r\n#html:TRUE\n#deck: Korean::Verbs \n#notetype:Basic\n#columns:Front\tBack\n"
        "#tags column:+3\n#GUID column:1\n#deck column:32\n#notetype column:4\nfront\tback\n#html:false\n");
    ASSERT_TRUE(directives.has_value()) << directives.error();
    EXPECT_EQ(directives->separator, Delimiter::tab);
    EXPECT_TRUE(directives->html);
    EXPECT_EQ(directives->deck->str(), "Korean::Verbs");
    EXPECT_EQ(directives->notetype, "Basic");
    EXPECT_EQ(directives->tags_column, 2u);
    EXPECT_EQ(directives->guid_column, 0u);
    EXPECT_EQ(directives->deck_column, 31u);
    EXPECT_EQ(directives->notetype_column, 3u);
    EXPECT_EQ(directives->line_count, 9u);
    EXPECT_EQ(directives->rest, "front\tback\n#html:false\n");
}

// The header ends at the first line that is not a known directive. A leading space, a space before
// the colon or an unknown name is enough, and the text is then handed on whole.
TEST(AnkiDirectives, LinesThatAreNotDirectivesStartTheTable) {
    for (std::string text : {" #html:true\na", "#html :true\na", "#comment\na", "#unknown:x\na", "a\n#html:true"}) {
        auto directives = parse_anki_directives(text);
        ASSERT_TRUE(directives.has_value()) << text;
        EXPECT_EQ(directives->line_count, 0u);
        EXPECT_EQ(directives->rest, text);
    }
}

TEST(AnkiDirectives, RefusesBadValues) {
    // The message repeats the directive's name as the file spells it. 4294967297 is 2 to the power
    // of 32 plus 1 and would wrap to column 1 in 32 bits, so it must be refused by its full value.
    // The last case has only 17 lines, but over 17,000 bytes, which shows that the length of the
    // header is limited as well as the number of lines.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#separator:pipe\n", "this Anki separator is unsupported; export with tabs, commas or semicolons"},
        {"#tags column:0\n", "invalid Anki tags column; expected a column from 1 to 32"},
        {"#tags column:33\n", "invalid Anki tags column; expected a column from 1 to 32"},
        {"#Tags Column:-1\n", "invalid Anki Tags Column; expected a column from 1 to 32"},
        {"#guid column:1x\n", "invalid Anki guid column; expected a column from 1 to 32"},
        {"#deck column:4294967297\n", "invalid Anki deck column; expected a column from 1 to 32"},
        {"#notetype column:\n", "invalid Anki notetype column; expected a column from 1 to 32"},
        {"#html:yes\n", "Anki #html must be true or false"},
        {"#deck:  \n", "must not be empty"},
        {"#deck:" + repeat("d", 2001) + "\n", "is 2001 characters long; the limit is 2000"},
        {repeat("#notetype:Basic\n", 64) + "#html:true\n", "too many Anki header directives"},
        {repeat("#notetype:" + repeat("n", 1000) + "\n", 17), "too many Anki header directives"},
    };
    for (const auto& [text, message] : cases) {
        auto directives = parse_anki_directives(text);
        ASSERT_FALSE(directives.has_value()) << text.substr(0, 40);
        EXPECT_EQ(directives.error(), message);
    }
    // Exactly 64 directives are still accepted; the case above fails on the 65th.
    auto sixty_four = parse_anki_directives(repeat("#notetype:Basic\n", 64) + "a,b");
    ASSERT_TRUE(sixty_four.has_value());
    EXPECT_EQ(sixty_four->line_count, 64u);
}

// --- Detection ---------------------------------------------------------------------------------

TableOptions detect(std::string_view text) {
    // Runs both steps as an import does: the directives come off first, and detection sees their
    // values and the rest of the text.
    auto directives = parse_anki_directives(text);
    EXPECT_TRUE(directives.has_value());
    auto options = detect_table_options(*directives);
    EXPECT_TRUE(options.has_value()) << options.error();
    // Default options let a test go on to its own comparisons after a failure has been recorded.
    return options.value_or(TableOptions{});
}

TEST(DelimiterScore, ModeOfTheFieldCounts) {
    // The score is the number of rows that share the most common field count, then that count. The
    // rows have 2, 2, 3 and 1 fields, so two rows agree on 2.
    EXPECT_EQ(score_delimiter("a,b\nc,d\ne,f,g\nh\n", Delimiter::comma), (DelimiterScore{2, 2}));
    // Two and three fields occur once each, and the tie goes to the larger count.
    EXPECT_EQ(score_delimiter("a,b\nc,d,e\n", Delimiter::comma), (DelimiterScore{1, 3}));
    // Rows with a single field do not count, as the delimiter never occurs in them.
    EXPECT_EQ(score_delimiter("one\ntwo\n", Delimiter::comma), (DelimiterScore{0, 0}));
    // Thirty equal rows score only 24, so a long table does not have to be read to its end.
    EXPECT_EQ(score_delimiter(repeat("a,b\n", 30), Delimiter::comma), (DelimiterScore{24, 2}));
    // Thirty-two commas make 33 fields, one more than the 32 columns a table may have.
    EXPECT_EQ(score_delimiter(repeat(",", 32) + "\n", Delimiter::comma), (DelimiterScore{0, 0}));
}

TEST(TableOptions, DelimiterHeaderAndColumns) {
    struct Case {
        std::string name;
        std::string text;
        Delimiter delimiter;
        bool header;
        Columns columns;
    };
    // Semicolon wins by two rows against one; tab and comma with equal scores go to comma. A
    // header needs known words in both the front and the back column, so "front,note,tags" is
    // data. Of two Tags columns the first is taken. A column claimed by a directive is passed over
    // for front and back: guid in column 1 moves them to 1 and 2. A separator directive is obeyed
    // even if the text has no such character.
    const std::vector<Case> cases = {
        {"one column reads with commas", "word\nother\n", Delimiter::comma, false, mapping(0, 1)},
        {"tab and comma tie goes to comma", "a\tb,c\nd\te,f\n", Delimiter::comma, false, mapping(0, 1)},
        {"more rows win", "a;b\nc;d\ne,f\n", Delimiter::semicolon, false, mapping(0, 1)},
        {"German header", "Frage,Antwort\nx,y\n", Delimiter::comma, true, mapping(0, 1)},
        {"header words are trimmed and lower-cased", " QUESTION \t Réponse\tNotes\tTags\tTags\n",
         Delimiter::tab, true, mapping(0, 1, 3, 2)},
        {"note name in the back column is no header", "front,note,tags\n", Delimiter::comma, false, mapping(0, 1)},
        {"guid column moves front and back", "#guid column:1\ng,Front,Back\n", Delimiter::comma, true, mapping(1, 2)},
        {"tags column directive", "#tags column:1\nt,a,b\n", Delimiter::comma, false, mapping(1, 2, 0)},
        {"reading and examples found", "Front,Back,Reading,Note,Examples,Tags\n", Delimiter::comma, true,
         mapping(0, 1, 5, 3, 2, 4)},
        {"separator directive wins", "#separator:semicolon\na,b,c\n", Delimiter::semicolon, false, mapping(0, 1)},
        {"no record at all", "", Delimiter::comma, false, mapping(0, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = detect(c.text);
        EXPECT_EQ(options.delimiter, c.delimiter);
        EXPECT_EQ(options.header, c.header);
        EXPECT_EQ(options.columns, c.columns);
        EXPECT_EQ(options.kind, model::Kind::basic);
    }
}

// The header must match the export's in wording, letter case and length; lower case or a missing
// Tags column is not enough. With HTML turned on the flag stays off even for the exact header.
TEST(TableOptions, SpreadsheetLiteralsOnlyForTheExportHeader) {
    EXPECT_TRUE(detect("Front,Back,Reading,Note,Examples,Tags\n").spreadsheet_literals);
    EXPECT_FALSE(detect("front,back,reading,note,examples,tags\n").spreadsheet_literals);
    EXPECT_FALSE(detect("Front,Back,Reading,Note,Examples\n").spreadsheet_literals);
    auto html = detect("#html:true\nFront,Back,Reading,Note,Examples,Tags\n");
    EXPECT_TRUE(html.html);
    EXPECT_FALSE(html.spreadsheet_literals);
}

TEST(TableOptions, FirstRecordLeftOpenIsRefused) {
    auto directives = parse_anki_directives("#html:false\n\"front,back\n");
    auto options = detect_table_options(*directives);
    ASSERT_FALSE(options.has_value());
    EXPECT_EQ(options.error(), "the quoted field that begins on line 2 has no closing quote");
}

}  // namespace
}  // namespace fernwick_core::transfer
