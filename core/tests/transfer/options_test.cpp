#include "fernwick_core/transfer/options.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "../deck_values.hpp"
#include "column_mapping.hpp"

namespace fernwick_core::transfer {
namespace {

std::expected<ImportOptions, deck_json::ReadFailure> read(const std::string& text) {
    return import_options_from_value(json::parse_value(text).value());
}

using fernwick_core::test_values::repeat;

using fernwick_test::mapping;

constexpr std::string_view table_json =
    R"({"delimiter":"tab","header":true,"html":false,"spreadsheet_literals":true,"kind":"word",)"
    R"("columns":{"front":2,"back":0,"tags":null,"note":5}})";

TEST(ImportOptions, ReadsMinimalAndFullRecords) {
    auto minimal = read(R"({"title":"  Verbs  ","language":"ko","answer_language":"en"})");
    ASSERT_TRUE(minimal.has_value()) << minimal.error().error.message;
    EXPECT_EQ(minimal->title.str(), "Verbs");
    EXPECT_EQ(minimal->language.str(), "ko");
    EXPECT_TRUE(minimal->custom_languages.empty());
    EXPECT_FALSE(minimal->table.has_value());

    auto full = read(fmt::format(R"({{"title":"t","language":"x-fw-00000000-00000000-00000000-00000001",)"
                                 R"("answer_language":"de","custom_languages":{{"x-fw-00000000-00000000-00000000-00000001":)"
                                 R"({{"name":"Elvish"}}}},"table":{},"later":[1,2]}})",
                                 table_json));
    ASSERT_TRUE(full.has_value()) << full.error().error.message;
    ASSERT_TRUE(full->table.has_value());
    EXPECT_EQ(full->table->delimiter, Delimiter::tab);
    EXPECT_TRUE(full->table->header);
    EXPECT_TRUE(full->table->spreadsheet_literals);
    EXPECT_EQ(full->table->kind, model::Kind::word);
    EXPECT_EQ(full->table->columns, mapping(2, 0, std::nullopt, 5));
    EXPECT_EQ(full->custom_languages.size(), 1u);

    // The same record as arrays of values in declaration order.
    auto arrays = read(R"(["t","ko","en",{},["comma",false,true,false,"basic",[0,1]]])");
    ASSERT_TRUE(arrays.has_value()) << arrays.error().error.message;
    EXPECT_EQ(arrays->table->columns, mapping(0, 1));
    EXPECT_TRUE(arrays->table->html);
}

TEST(ImportOptions, NullTableAndUnknownKeysReadAsAbsent) {
    for (std::string text : {R"({"title":"t","language":"en","answer_language":"en","table":null})",
                             R"({"title":"t","language":"en","answer_language":"en","zzz":{"bad":1},"aaa":null})"}) {
        auto options = read(text);
        ASSERT_TRUE(options.has_value()) << text;
        EXPECT_FALSE(options->table.has_value());
    }
    auto unknown_inside = read(
        R"({"title":"t","language":"en","answer_language":"en","table":{"delimiter":"comma","header":false,)"
        R"("html":false,"spreadsheet_literals":false,"kind":"basic","extra":3,"columns":{"front":0,"back":1,"x":"y"}}})");
    ASSERT_TRUE(unknown_inside.has_value()) << unknown_inside.error().error.message;
}

struct Refusal {
    std::string name;
    std::string text;
    std::string path;
    std::string message;
};

TEST(ImportOptions, RefusalsNameTheValue) {
    const std::string head = R"("title":"t","language":"en","answer_language":"en")";
    auto table = [&](std::string body) { return "{" + head + R"(,"table":)" + body + "}"; };
    auto columns = [&](std::string body) {
        return table(R"({"delimiter":"comma","header":false,"html":false,"spreadsheet_literals":false,"kind":"basic","columns":)" +
                     body + "}");
    };
    const std::vector<Refusal> cases = {
        {"2001-character title", R"({"title":")" + repeat("a", 2001) + R"(","language":"en","answer_language":"en"})",
         "title", "is 2001 characters long; the limit is 2000"},
        {"title of spaces", R"({"title":"   ","language":"en","answer_language":"en"})", "title", "must not be empty"},
        {"language in capitals", R"({"title":"t","language":"EN","answer_language":"en"})", "language",
         R"("EN" is not a canonical language tag: use "en", "zh-Hant", "pt-BR", or a defined custom-language ID)"},
        {"custom languages null", "{" + head + R"(,"custom_languages":null})", "custom_languages",
         "invalid type: null, expected a bounded map of custom language IDs to definitions"},
        {"missing answer language", R"({"title":"t","language":"en"})", ".", "missing field `answer_language`"},
        {"not an object", R"("options")", ".", R"(invalid type: string "options", expected struct ImportOptions)"},
        {"table of another type", table("true"), "table", "invalid type: boolean `true`, expected struct TableOptions"},
        {"table without html",
         table(R"({"delimiter":"comma","header":false,"spreadsheet_literals":false,"kind":"basic","columns":{"front":0,"back":1}})"),
         "table", "missing field `html`"},
        {"pipe delimiter",
         table(R"({"delimiter":"pipe","header":false,"html":false,"spreadsheet_literals":false,"kind":"basic","columns":{"front":0,"back":1}})"),
         "table.delimiter", "unknown variant `pipe`, expected one of `comma`, `semicolon`, `tab`"},
        {"cloze kind",
         table(R"({"delimiter":"tab","header":false,"html":false,"spreadsheet_literals":false,"kind":"cloze","columns":{"front":0,"back":1}})"),
         "table.kind", "unknown variant `cloze`, expected one of `basic`, `word`, `phrase`, `grammar`"},
        {"header as a number",
         table(R"({"delimiter":"tab","header":1,"html":false,"spreadsheet_literals":false,"kind":"basic","columns":{"front":0,"back":1}})"),
         "table.header", "invalid type: integer `1`, expected a boolean"},
        {"negative front", columns(R"({"front":-1,"back":1})"), "table.columns.front", "invalid value: integer `-1`, expected u32"},
        {"fractional front", columns(R"({"front":1.5,"back":1})"), "table.columns.front",
         "invalid type: floating point `1.5`, expected u32"},
        {"front beyond 32 bits", columns(R"({"front":4294967296,"back":1})"), "table.columns.front",
         "invalid value: integer `4294967296`, expected u32"},
        {"columns without back", columns(R"({"front":0})"), "table.columns", "missing field `back`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = read(c.text);
        ASSERT_FALSE(options.has_value());
        EXPECT_EQ(options.error().path, c.path);
        EXPECT_EQ(options.error().error.message, c.message);
    }
}

TEST(ImportOptions, TitleLimitCountsCharactersAfterComposition) {
    // 1999 letters and one "e" with a combining accent: 2001 code points, 2000 after NFC.
    auto composed = read(R"({"title":")" + repeat("a", 1999) + "e\u0301" + R"(","language":"en","answer_language":"en"})");
    ASSERT_TRUE(composed.has_value());
    EXPECT_EQ(text::count_characters(composed->title.str()), 2000u);
    EXPECT_TRUE(read(R"({"title":")" + repeat("a", 2000) + R"(","language":"en","answer_language":"en"})").has_value());
    // Out of the mapping's range but a valid number: refused only when the import is prepared.
    auto far = read(R"({"title":"t","language":"en","answer_language":"en","table":{"delimiter":"comma",)"
                    R"("header":false,"html":false,"spreadsheet_literals":false,"kind":"basic","columns":{"front":40,"back":1}}})");
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(far->table->columns.front, 40u);
}

}  // namespace
}  // namespace fernwick_core::transfer
