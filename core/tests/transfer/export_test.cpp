#include "fernwick_core/transfer/export.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../deck_values.hpp"
#include "fernwick_core/deck_file.hpp"

namespace fernwick_core::transfer {
namespace {

using namespace fernwick_core::test_values;

ExportOptions options(ExportFormat format, std::string_view answer = "en", bool details = false) {
    return ExportOptions{format, tag(answer), details};
}

model::Deck one_card_deck(std::string_view front, std::string_view meaning) {
    model::Deck d = deck(2, "ja", {card("c1", model::Kind::basic, front, meaning)});
    d.title = txt("My\tDeck");
    return d;
}

// A card with everything the table formats write: reading, note, two examples, two tags.
model::Deck detailed_deck() {
    model::Card c = card("c1", model::Kind::word, "\u98df\u3079\u308b", "to eat");
    c.romanization = txt("taberu");
    c.note = loc({{"en", "ichidan verb"}});
    c.examples.push_back(model::Example{txt("\u98df\u3079\u305f"), loc({{"en", "ate"}}), {}, {}});
    c.examples.push_back(model::Example{txt("\u98df\u3079\u308b\u3002"), loc({{"en", "eat."}}), {}, {}});
    c.tags = {txt("spoken  language"), txt("b")};
    model::Deck d = deck(2, "ja", {std::move(c)});
    d.title = txt("My\tDeck");
    return d;
}

TEST(ExportContent, CsvStartsWithTheMarkAndHeaderAndGuardsFormulas) {
    auto csv = export_content(one_card_deck("=1+1", "two"), options(ExportFormat::csv));
    ASSERT_TRUE(csv) << csv.error().message;
    EXPECT_EQ(*csv, "\xEF\xBB\xBF" "Front,Back,Reading,Note,Examples,Tags\r\n'=1+1,two,,,,\r\n");
}

TEST(ExportContent, CsvQuotesOnlyWhatNeedsIt) {
    auto comma = export_content(one_card_deck("a", "one, two"), options(ExportFormat::csv));
    ASSERT_TRUE(comma);
    EXPECT_TRUE(comma->ends_with("\r\na,\"one, two\",,,,\r\n")) << *comma;
    auto line_feed = export_content(one_card_deck("a", "one\nsay \"two\""), options(ExportFormat::csv));
    ASSERT_TRUE(line_feed);
    EXPECT_TRUE(line_feed->ends_with("\r\na,\"one\nsay \"\"two\"\"\",,,,\r\n")) << *line_feed;
}

TEST(ExportContent, CsvWritesEveryColumn) {
    auto csv = export_content(detailed_deck(), options(ExportFormat::csv));
    ASSERT_TRUE(csv) << csv.error().message;
    EXPECT_TRUE(csv->ends_with("\r\n\u98df\u3079\u308b,to eat,taberu,ichidan verb,"
                               "\"\u98df\u3079\u305f \u2014 ate\n\u98df\u3079\u308b\u3002 \u2014 eat.\","
                               "spoken_language b\r\n"))
        << *csv;
}

TEST(ExportContent, AnkiTextHasDirectivesAndEscapedHtml) {
    auto anki = export_content(one_card_deck("a<b> & \"c\"", "one, two\nthree"), options(ExportFormat::anki));
    ASSERT_TRUE(anki) << anki.error().message;
    EXPECT_EQ(*anki,
              "#separator:tab\n#html:true\n#notetype:Basic\n#deck:My Deck\n#tags column:3\n"
              "a&lt;b&gt; &amp; &quot;c&quot;\tone, two<br>three\t\r\n");
    // A formula-like front is written as it is: Anki does not run formulas.
    auto formula = export_content(one_card_deck("=1+1", "two"), options(ExportFormat::anki));
    ASSERT_TRUE(formula);
    EXPECT_TRUE(formula->ends_with("\n=1+1\ttwo\t\r\n")) << *formula;
}

TEST(ExportContent, AnkiDetailsFollowTheBackAfterBlankLines) {
    auto plain = export_content(detailed_deck(), options(ExportFormat::anki));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->ends_with("\n\u98df\u3079\u308b\tto eat\tspoken_language b\r\n")) << *plain;
    auto detailed = export_content(detailed_deck(), options(ExportFormat::anki, "en", true));
    ASSERT_TRUE(detailed);
    EXPECT_TRUE(detailed->ends_with("\n\u98df\u3079\u308b\tto eat<br><br>taberu<br><br>ichidan verb<br><br>"
                                    "\u98df\u3079\u305f \u2014 ate<br>\u98df\u3079\u308b\u3002 \u2014 eat.\t"
                                    "spoken_language b\r\n"))
        << *detailed;
}

TEST(ExportContent, AnExampleWithoutTheAnswerFailsOnlyWhereExamplesAreWritten) {
    model::Deck d = detailed_deck();
    d.cards[0].meaning = loc({{"en", "to eat"}, {"de", "essen"}});
    d.cards[0].examples[0].meaning = loc({{"de", "a\u00DF"}});
    const std::string message = "an example on card c1 has no answer in en";
    EXPECT_EQ(export_content(d, options(ExportFormat::csv)), std::unexpected(ExportError{message}));
    EXPECT_EQ(export_content(d, options(ExportFormat::anki, "en", true)), std::unexpected(ExportError{message}));
    EXPECT_TRUE(export_content(d, options(ExportFormat::anki)));
}

TEST(ExportContent, Refusals) {
    const std::string custom =
        "use JSON to preserve custom language names and identities; CSV and Anki text do not support them";
    const std::string custom_tag = "x-fw-00000000-00000000-00000000-00000001";
    for (auto format : {ExportFormat::csv, ExportFormat::anki}) {
        EXPECT_EQ(export_content(one_card_deck("a", "b"), options(format, "de")),
                  std::unexpected(ExportError{"card c1 has no answer in de"}));
        EXPECT_EQ(export_content(one_card_deck("a", "b"), options(format, custom_tag)),
                  std::unexpected(ExportError{custom}));
        model::Deck custom_deck = one_card_deck("a", "b");
        custom_deck.language = tag(custom_tag);
        EXPECT_EQ(export_content(custom_deck, options(format)), std::unexpected(ExportError{custom}));
    }
    // JSON keeps custom languages.
    model::Deck custom_deck = one_card_deck("a", "b");
    custom_deck.language = tag(custom_tag);
    EXPECT_TRUE(export_content(custom_deck, options(ExportFormat::json, custom_tag)));
}

TEST(ExportContent, JsonIsTheDeckFile) {
    const model::Deck d = detailed_deck();
    auto json = export_content(d, options(ExportFormat::json, "de"));
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, deck_file::write_deck_file(d).value());
}

TEST(ExportContent, DeckWithoutCards) {
    model::Deck empty = one_card_deck("a", "b");
    empty.cards.clear();
    EXPECT_EQ(export_content(empty, options(ExportFormat::csv)).value(),
              "\xEF\xBB\xBF" "Front,Back,Reading,Note,Examples,Tags\r\n");
    EXPECT_EQ(export_content(empty, options(ExportFormat::anki)).value(),
              "#separator:tab\n#html:true\n#notetype:Basic\n#deck:My Deck\n#tags column:3\n");
}

TEST(ExportContent, SpreadsheetLiteral) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"=1+1", "'=1+1"}, {"+1", "'+1"},     {"-x", "'-x"},   {"@sum", "'@sum"}, {" -1", "' -1"},
        {"'a", "''a"},     {"\tx", "'\tx"},   {"\rx", "'\rx"}, {"\nx", "'\nx"},   {"a=1", "a=1"},
        {"", ""},          {"word", "word"},
    };
    for (const auto& [value, written] : cases) EXPECT_EQ(spreadsheet_literal(value), written) << value;
}

TEST(ExportFileName, FromTitle) {
    const std::string long_title = std::string(130, 'a');
    const std::string dotted_tail = std::string(118, 'b') + " .c";
    const std::vector<std::tuple<std::string, ExportFormat, std::string>> cases = {
        {"Con", ExportFormat::csv, "cards-Con.csv"},
        {"com1.notes", ExportFormat::anki, "cards-com1.notes.txt"},
        {"COM0", ExportFormat::csv, "COM0.csv"},
        {"lpt\u00B2", ExportFormat::csv, "cards-lpt\u00B2.csv"},
        {"conin$.x", ExportFormat::json, "cards-conin$.x.json"},
        {"CONSOLE", ExportFormat::json, "CONSOLE.json"},
        {". . .", ExportFormat::json, "cards.json"},
        {"", ExportFormat::json, "cards.json"},
        {" a/b: <c>? \"d\" \\ | * ", ExportFormat::csv, "ab c d.csv"},
        {"tab\there\x7F\u0085", ExportFormat::json, "tabhere.json"},
        {long_title, ExportFormat::csv, std::string(120, 'a') + ".csv"},
        // Cut to 120 kept characters first, then trimmed of the space and dot left at its end.
        {dotted_tail, ExportFormat::csv, std::string(118, 'b') + ".csv"},
        {"\u97D3\u56FD\u8A9E", ExportFormat::json, "\u97D3\u56FD\u8A9E.json"},
    };
    for (const auto& [title, format, name] : cases) {
        EXPECT_EQ(default_export_file_name(title, format), name) << title;
    }
}

}  // namespace
}  // namespace fernwick_core::transfer
