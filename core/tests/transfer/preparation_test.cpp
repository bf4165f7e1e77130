#include "fernwick_core/transfer/preparation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fernwick_core/deck_file.hpp"
#include "../deck_values.hpp"

namespace fernwick_core::transfer {
namespace {

using N = NoticeKind;
using S = SkipReason;

using fernwick_core::test_values::repeat;

using fernwick_core::test_values::tag;

ImportOptions options_for(std::string_view text, std::string_view answer = "en") {
    ImportOptions options;
    options.title = *text::Text::make("Imported cards");
    options.language = tag("es");
    options.answer_language = tag(answer);
    auto directives = parse_anki_directives(text);
    if (directives) options.table = detect_table_options(*directives).value_or(TableOptions{});
    return options;
}

std::expected<PreparedImport, ImportError> prepare(std::string_view text, const ImportOptions& options) {
    return prepare_import(TableSource{std::string(text)}, options);
}

PreparedImport prepared(std::string_view text) {
    auto result = prepare(text, options_for(text));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result.value_or(PreparedImport{});
}

std::string message_of(std::string_view text, const ImportOptions& options) {
    auto result = prepare(text, options);
    return result ? "prepared" : result.error().message();
}

TEST(ImportPreparation, IdsFollowTheSource) {
    auto one = prepared("Front,Back\nhola,hello\n");
    EXPECT_EQ(one.deck.id.str(), "import-9d36c70fb5ace8540585276ecb8e4c8fe7002f37cb19f4a8");
    EXPECT_EQ(one.deck.title.str(), "Imported cards");
    EXPECT_EQ(one.deck.format, 3u);
    EXPECT_EQ(one.deck.answer_languages, std::vector<lang::Lang>{tag("en")});
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0], (ImportRow{2, 0, {}, std::nullopt, std::nullopt}));
    ASSERT_EQ(one.deck.cards.size(), 1u);
    EXPECT_EQ(one.deck.cards[0].id.str(), "row-a357cde0361f2710fa5f92b2b7767f80c1f3073754004b93");
    EXPECT_EQ(one.deck.cards[0].meaning.find(tag("en"))->str(), "hello");

    auto twice = prepared("a,b\na,b\n");
    ASSERT_EQ(twice.deck.cards.size(), 2u);
    EXPECT_EQ(twice.deck.cards[0].id.str(), "row-59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5a");
    EXPECT_EQ(twice.deck.cards[1].id.str(), "row-675622d355863dd6e88bb9a9a91e0a4171ba4aa16fc280b0");
    EXPECT_EQ(twice.rows[1].notices, std::vector<NoticeKind>{N::duplicate_front});

    // The same source and options give the same bytes.
    const std::string text = "#html:true\nQ<br>1\tA &amp; B\tt1 t2\nQ2\t<img>A2\t\n";
    auto first = prepared(text);
    auto second = prepared(text);
    EXPECT_EQ(first, second);
    EXPECT_EQ(deck_file::write_deck_file(first.deck), deck_file::write_deck_file(second.deck));
}

TEST(ImportPreparation, RowNumbersCountSourceLines) {
    auto rows = prepared("#separator:comma\n#html:false\nFront,Back\n\"two\nlines\",x\r\n\r\nnext,y\rlast,z\n").rows;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].row, 4u);
    EXPECT_EQ(rows[1].row, 7u);  // the quoted field took two lines, then a blank line
    EXPECT_EQ(rows[2].row, 8u);
}

TEST(ImportPreparation, RowLimit) {
    const std::string rows = repeat("q,a\n", max_import_rows);
    auto options = options_for("Front,Back\n");
    EXPECT_EQ(message_of("Front,Back\n" + rows, options), "prepared");
    EXPECT_EQ(message_of("Front,Back\n" + rows + "q,a\n", options), "a deck holds at most 10000 rows; split this file");
    options.table->header = false;
    EXPECT_EQ(message_of(rows, options), "prepared");
    EXPECT_EQ(message_of(rows + "q,a\n", options), "a deck holds at most 10000 rows; split this file");
}

TEST(ImportPreparation, WholeImportFailures) {
    auto options = options_for("a,b\n");
    auto with_columns = [&](Columns columns) {
        auto changed = options;
        changed.table->columns = columns;
        return message_of("a,b\n", changed);
    };
    const std::string mapping = "each mapped field needs its own column, from 1 to 32";
    EXPECT_EQ(with_columns(Columns{0, 1, 2, 2, std::nullopt, std::nullopt}), mapping);
    EXPECT_EQ(with_columns(Columns{0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt}), mapping);
    EXPECT_EQ(with_columns(Columns{0, 32, std::nullopt, std::nullopt, std::nullopt, std::nullopt}), mapping);
    EXPECT_EQ(with_columns(Columns{40, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt}), mapping);

    auto custom = options;
    custom.language = tag("x-fw-00000000-00000000-00000000-00000001");
    EXPECT_EQ(message_of("a,b\n", custom),
              "custom language x-fw-00000000-00000000-00000000-00000001 needs a definition");

    auto no_table = options;
    no_table.table.reset();
    EXPECT_EQ(message_of("a,b\n", no_table), "the options do not match this source format");
    EXPECT_EQ(message_of("a,b\n\"open", options), "the quoted field that begins on line 2 has no closing quote");
}

struct RowCase {
    std::string name;
    std::string text;  // one data row after the header line of the case
    std::optional<SkipReason> skip;
    std::vector<NoticeKind> notices;
    std::optional<std::string> detail;
};

TEST(ImportPreparation, RowOutcomes) {
    const std::vector<RowCase> cases = {
        {"plain", "Front,Back\nq,a\n", std::nullopt, {}, std::nullopt},
        {"too many columns", "Front,Back\nq,a" + repeat(",x", 31) + "\n", S::invalid_fields, {},
         "a row may contain at most 32 columns and 64 KiB of text"},
        {"too much text", "Front,Back\nq," + repeat("a", 65537) + "\n", S::invalid_fields, {},
         "a row may contain at most 32 columns and 64 KiB of text"},
        {"cloze note type", "#notetype:CLOZE\nq,a\n", S::cloze_unsupported, {}, std::nullopt},
        {"cloze note type column", "#notetype column:3\nq,a,Cloze\n", S::cloze_unsupported, {}, std::nullopt},
        {"missing note type column", "#notetype column:3\nq,a\n", S::missing_column, {}, std::nullopt},
        {"cloze marker in an unmapped column", "Front,Back\nq,a,{{c12::x}}\n", S::cloze_unsupported, {}, std::nullopt},
        {"marker without digits is none", "Front,Back\nq,{{c::x}}\n", std::nullopt, {}, std::nullopt},
        {"missing back", "Front,Back\nq\n", S::missing_column, {}, std::nullopt},
        {"empty front", "Front,Back\n  ,a\n", S::empty_front, {}, std::nullopt},
        {"html front then empty back", "#html:true\n<b>q</b>,<br>\n", S::empty_back, {N::html_converted}, std::nullopt},
        {"front too long", "Front,Back\n" + repeat("q", 2001) + ",a\n", S::invalid_fields, {},
         "is 2001 characters long; the limit is 2000"},
        {"17 tags", "Front,Back,Tags\nq,a," + repeat("t ", 17) + "\n", S::invalid_fields, {},
         "a card holds at most 16 tags"},
        {"16 tags", "Front,Back,Tags\nq,a," + repeat("t ", 16) + "\n", std::nullopt, {}, std::nullopt},
        {"missing tags column", "Front,Back,Tags\nq,a\n", S::missing_column, {}, std::nullopt},
        {"reading and examples noted even when empty", "Front,Back,Reading,Examples\nq,a,,\n", std::nullopt,
         {N::details_in_note}, std::nullopt},
        {"note alone is not noted", "Front,Back,Note\nq,a,n\n", std::nullopt, {}, std::nullopt},
        {"empty guid", "#guid column:1\n ,q,a\n", S::invalid_fields, {}, "the Anki GUID is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = prepared(c.text);
        ASSERT_EQ(result.rows.size(), 1u);
        const ImportRow& row = result.rows[0];
        EXPECT_EQ(row.skip, c.skip);
        EXPECT_EQ(row.card.has_value(), !c.skip.has_value());
        EXPECT_EQ(row.notices, c.notices);
        EXPECT_EQ(row.detail, c.detail);
    }
}

TEST(ImportPreparation, NoteTagsAndLiterals) {
    auto result = prepared("Front,Back,Reading,Note,Examples,Tags\n'=q,a,r,,e,'=x y x\n");
    ASSERT_EQ(result.deck.cards.size(), 1u);
    const model::Card& card = result.deck.cards[0];
    EXPECT_EQ(card.text.str(), "=q");
    EXPECT_EQ(card.note->find(tag("en"))->str(), "r\n\ne");
    ASSERT_EQ(card.tags.size(), 3u);
    EXPECT_EQ(card.tags[0].str(), "=x");
    EXPECT_EQ(result.rows[0].notices, (std::vector<NoticeKind>{N::spreadsheet_literal_removed, N::details_in_note}));

    auto html = prepared("#html:true\nFront,Back,Tags\nq,a,'=x\n");
    EXPECT_EQ(html.deck.cards[0].tags[0].str(), "'=x");
}

TEST(ImportPreparation, GuidsAndDeckColumns) {
    auto same_guid = prepared("#guid column:1\n#deck column:2\ng1,A,q,a\ng1,A,r,b\ng2,A,s,c\n");
    ASSERT_EQ(same_guid.rows.size(), 3u);
    EXPECT_EQ(same_guid.rows[1].skip, S::duplicate_id);
    EXPECT_EQ(same_guid.deck.cards[0].id, import_id("anki", "g1"));
    EXPECT_TRUE(same_guid.rows[0].notices.empty());

    auto two_decks = prepared("#deck column:1\nA,q,a\nB,r,b\nA,,x\n");
    EXPECT_EQ(two_decks.rows[0].notices, std::vector<NoticeKind>{N::decks_combined});
    EXPECT_EQ(two_decks.rows[1].notices, std::vector<NoticeKind>{N::decks_combined});
    EXPECT_TRUE(two_decks.rows[2].notices.empty());
}

TEST(ImportPreparation, JsonDeckKeepsItsCards) {
    auto source = read_import_source(
        R"({"format":2,"id":"verbs","title":"Verbs","language":"ko","cards":[)"
        R"({"id":"c1","kind":"basic","text":"가다","meaning":{"en":"go"}},)"
        R"({"id":"c2","kind":"basic","text":"가다","meaning":{"en":"to go"}}]})",
        "verbs.json");
    ASSERT_TRUE(source.has_value());
    ImportOptions options;
    options.title = *text::Text::make("New title");
    options.language = tag("en");
    options.answer_language = tag("en");
    auto result = prepare_import(*source, options);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->deck.id.str(), "verbs");
    EXPECT_EQ(result->deck.title.str(), "New title");
    EXPECT_EQ(result->deck.language, tag("ko"));
    EXPECT_EQ(result->deck.format, 2u);
    ASSERT_EQ(result->rows.size(), 2u);
    EXPECT_EQ(result->rows[1], (ImportRow{2, 1, {N::duplicate_front}, std::nullopt, std::nullopt}));

    options.table = TableOptions{};
    EXPECT_EQ(prepare_import(*source, options).error().message(), "the options do not match this source format");
}

TEST(ImportPreparation, AdoptsCustomLanguageDefinitions) {
    const lang::Lang elvish = tag("x-fw-00000000-00000000-00000000-00000001");
    lang::CustomLanguages definitions{{elvish, lang::Definition{*text::Text::make("Elvish")}}};
    auto adopted = adopt_import_language_definitions({}, definitions, tag("en"), elvish);
    ASSERT_TRUE(adopted.has_value());
    EXPECT_EQ(*adopted, definitions);

    auto options = options_for("a,b\n");
    options.answer_language = elvish;
    options.custom_languages = definitions;
    auto result = prepare("a,b\n", options);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->deck.custom_languages, definitions);
}

}  // namespace
}  // namespace fernwick_core::transfer
