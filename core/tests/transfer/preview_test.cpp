/*
 * Checks what an import review shows its reader: pages of rows, column names and samples, grouped
 * notices and skips, and the exact JSON text. Each test opens bytes through the inherited open,
 * which leaves a review at revision 1, and then reads that review or revises it. Changing a table
 * option takes a copy of the review's options and a higher revision number. The JSON tests
 * overwrite the random handle and build the preview again, so that the whole text can be compared.
 */
#include "fernwick_core/transfer/preview.hpp"

#include <gtest/gtest.h>

#include "fernwick_core/transfer/review.hpp"
#include "review_fixture.hpp"
#include "../deck_values.hpp"

namespace fernwick_core::transfer {
namespace {

using fernwick_test::describe_error;
using fernwick_test::kStale;
using fernwick_test::outcome;

using fernwick_core::test_values::repeat;

class ImportPreviewTest : public fernwick_test::ReviewLibrary {
protected:
    // Opens the table, then revises it with the header flag set as given.
    ImportPreview columns_of(const std::string& table, bool header) {
        // EXPECT and not ASSERT, since the fatal macros return nothing and so cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(open(table));
        // Starting from the review's own options keeps the detected delimiter and columns, so the
        // header flag is the single difference.
        ImportOptions options = review->options;
        options.table->header = header;
        // The review stands at revision 1 after opening, and a number that does not exceed the
        // current one is refused as stale.
        auto revised = revise_import_review(*review, 2, options, index, std::nullopt);
        EXPECT_TRUE(revised) << describe_error(revised.error());
        // On failure an empty preview goes back, so the caller's check of the column count stops
        // the case instead of an absent value being read.
        return revised.value_or(ImportPreview{});
    }
};

// Paging works by row offset, not page number, so pages may overlap: offset 48 gives rows 49 to
// 98. The preview returned by opening already carries the first page.
TEST_F(ImportPreviewTest, RowsComeInPagesOfFifty) {
    std::string table;
    // No line here reads as a header, so line i is also row i and its front tells which row came
    // back.
    for (int i = 1; i <= 120; ++i) table += fmt::format("front {},back {}\n", i, i);
    auto opened = open(table);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->total_rows, 120u);
    EXPECT_EQ(opened->rows.size(), 50u);
    struct Page {
        std::size_t offset;
        std::size_t count;
    };
    // Of 120 rows, offset 100 leaves 20 and offset 119 leaves one. An offset at or past the end,
    // such as 120 or 500, is an empty page and not an error.
    for (const auto& [offset, count] :
         {Page{0, 50}, Page{48, 50}, Page{100, 20}, Page{119, 1}, Page{120, 0}, Page{500, 0}}) {
        auto rows = import_review_rows(*review, 1, offset);
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->size(), count) << "offset " << offset;
        // An empty page has no front element to look at.
        if (count > 0) {
            // Offsets count from 0 and rows from 1, so offset 48 starts with row 49, whose text is
            // "front 49".
            EXPECT_EQ(rows->front().row, offset + 1);
            EXPECT_EQ(rows->front().card->text.view(), fmt::format("front {}", offset + 1));
        }
    }
    // The review is still at revision 1, so asking for a revision it has not reached is as stale
    // as asking for an old one.
    EXPECT_EQ(outcome(import_review_rows(*review, 2, 0)), kStale);
}

// A column takes its name from the header record and its sample from the first data row. Where the
// two differ in length the wider one sets the count: three names over five values give five
// columns, the last two without a name, and three names over two values give an empty third
// sample.
TEST_F(ImportPreviewTest, ColumnsShowTheHeaderAndTheFirstDataRow) {
    struct Case {
        std::string name;
        std::string table;
        bool header;
        std::size_t count;
        std::vector<std::optional<std::string>> names;  // of the first columns
        std::vector<std::string> samples;               // of the first columns
    };
    // Both texts exceed their limits, 80 for a name and 160 for a sample. The accented letter
    // takes two bytes in UTF-8, so 160 of them in the result show that the cut counts characters
    // and does not split one.
    const std::string long_name = repeat("n", 100);
    const std::string long_sample = repeat("é", 300);
    std::string forty_header;
    std::string forty_row;
    // Builds h0 to h39 over v0 to v39, with no comma before the first. That is 40 columns, of
    // which the preview shows 32.
    for (int i = 0; i < 40; ++i) {
        forty_header += fmt::format("{}h{}", i == 0 ? "" : ",", i);
        forty_row += fmt::format("{}v{}", i == 0 ? "" : ",", i);
    }
    // In the case without a header the first record is itself the sample. Its two fields set the
    // count, even though the next row has three.
    const std::vector<Case> cases{
        {"40 columns", forty_header + "\n" + forty_row + "\n", true, 32, {"h0", "h1"}, {"v0", "v1"}},
        {"short header",
         "a,b,c\n1,2,3,4,5\n",
         true,
         5,
         {"a", "b", "c", std::nullopt, std::nullopt},
         {"1", "2", "3", "4", "5"}},
        {"long header", "a,b,c\n1,2\n", true, 3, {"a", "b", "c"}, {"1", "2", ""}},
        {"no header", "a,b\n1,2,3\n", false, 2, {std::nullopt, std::nullopt}, {"a", "b"}},
        {"cut", long_name + ",b\n" + long_sample + ",2\n", true, 2, {repeat("n", 80)}, {repeat("é", 160)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImportPreview preview = columns_of(c.table, c.header);
        // Fatal, because the loops below index into the columns.
        ASSERT_EQ(preview.columns.size(), c.count);
        // Only the listed names are compared, so a wide table can be checked by its first columns.
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(preview.columns[i].index, i);
            EXPECT_EQ(preview.columns[i].name, c.names[i]);
        }
        for (std::size_t i = 0; i < c.samples.size(); ++i) EXPECT_EQ(preview.columns[i].sample, c.samples[i]);
    }
}

// Groups stand in the order in which their first row appears, and one row can be in several. Row 2
// has markup in its back, and its front equals that of row 1 once the bold tags are gone, so it is
// listed under both conversions. Duplicate fronts are reported but kept; rows 3 and 5 are skipped
// for an empty side.
TEST_F(ImportPreviewTest, GroupsFollowTheFirstOccurrence) {
    ASSERT_TRUE(open("<b>hola</b>,hello\nhola,<i>hi</i>\n,empty\nhola,again\nx,\n"));
    ImportOptions options = review->options;
    options.table->html = true;
    auto opened = revise_import_review(*review, 2, options, index, std::nullopt);
    ASSERT_TRUE(opened) << describe_error(opened.error());
    ASSERT_EQ(opened->conversions.size(), 2u);
    EXPECT_EQ(opened->conversions[0], (NoticeGroup{NoticeKind::html_converted, {1, 2}}));
    EXPECT_EQ(opened->conversions[1], (NoticeGroup{NoticeKind::duplicate_front, {2, 4}}));
    EXPECT_EQ(opened->skips, (std::vector<SkipGroup>{{SkipReason::empty_front, {3}}, {SkipReason::empty_back, {5}}}));
    // A row is either added or skipped: here 3 and 2 of 5.
    EXPECT_EQ(opened->added + opened->skipped, opened->total_rows);
    EXPECT_EQ(opened->skipped, 2u);
}

// The header occupies row 1, so the data rows are numbered 2 to 4 while total_rows is 3. The
// skipped row keeps its place in the list with a null card, and a card without tags leaves that
// key out.
TEST_F(ImportPreviewTest, TheJsonOfATable) {
    ASSERT_TRUE(
        open("Front,Back,Tags\nhola,hello,greeting\n,empty,\nhola,<b>hi</b>,\n", std::nullopt, "greetings.csv"));
    // Opening draws a new handle each time. The preview has to be built again afterwards, as the
    // one returned by open holds the drawn handle.
    review->handle = "0b7e6a52-6c1d-4d0e-9a53-0f4a9d4c2b11";
    auto preview = build_import_preview(*review);
    ASSERT_TRUE(preview);
    EXPECT_EQ(
        import_preview_json(*preview),
        R"({"handle":"0b7e6a52-6c1d-4d0e-9a53-0f4a9d4c2b11","revision":1,"options":{"title":"greetings",)"
        R"("language":"en","answer_language":"en","custom_languages":{},"table":{"delimiter":"comma",)"
        R"("header":true,"html":false,"spreadsheet_literals":false,"kind":"basic","columns":{"front":0,)"
        R"("back":1,"tags":2,"note":null,"reading":null,"examples":null}}},"target":null,"total_rows":3,)"
        R"("added":2,"skipped":1,"conversions":[{"notice":"duplicate-front","rows":[4]}],"skips":[{"reason":"empty-front",)"
        R"("rows":[3]}],"rows":[{"row":2,"card":{"id":"row-a357cde0361f2710fa5f92b2b7767f80c1f3073754004b93",)"
        R"("kind":"basic","text":"hola","meaning":{"en":"hello"},"tags":["greeting"]},"skipped":null,)"
        R"("notices":[],"detail":null},{"row":3,"card":null,"skipped":"empty-front","notices":[],"detail":null},)"
        R"({"row":4,"card":{"id":"row-e07f912dbb34d94c08766e28785f16a85e8c957914bf1aa9","kind":"basic",)"
        R"("text":"hola","meaning":{"en":"<b>hi</b>"}},"skipped":null,"notices":["duplicate-front"],"detail":null}],)"
        R"("columns":[{"index":0,"name":"Front","sample":"hola"},{"index":1,"name":"Back","sample":"hello"},)"
        R"({"index":2,"name":"Tags","sample":"greeting"}],"problems":[]})");
}

// A JSON deck has no table options and no columns, its row numbers start at 1, and its cards keep
// the ids they came with.
TEST_F(ImportPreviewTest, TheJsonOfADeck) {
    ASSERT_TRUE(open(R"({"format": 1, "id": "words", "title": "Words", "language": "ko", "cards": [
        {"id": "a", "kind": "word", "text": "물", "meaning": {"en": "water"}}]})",
                     std::nullopt, "words.json"));
    review->handle = "0b7e6a52-6c1d-4d0e-9a53-0f4a9d4c2b11";
    auto preview = build_import_preview(*review);
    ASSERT_TRUE(preview);
    EXPECT_EQ(
        import_preview_json(*preview),
        R"({"handle":"0b7e6a52-6c1d-4d0e-9a53-0f4a9d4c2b11","revision":1,"options":{"title":"Words","language":"ko",)"
        R"("answer_language":"en","custom_languages":{},"table":null},"target":null,"total_rows":1,"added":1,)"
        R"("skipped":0,"conversions":[],"skips":[],"rows":[{"row":1,"card":{"id":"a","kind":"word","text":"물",)"
        R"("meaning":{"en":"water"}},"skipped":null,"notices":[],"detail":null}],"columns":[],"problems":[]})");
    // The rows alone are written as a bare array, in the same form they have inside the preview.
    EXPECT_EQ(preview_rows_json(preview->rows),
              R"([{"row":1,"card":{"id":"a","kind":"word","text":"물","meaning":{"en":"water"}},"skipped":null,)"
              R"("notices":[],"detail":null}])");
}

}  // namespace
}  // namespace fernwick_core::transfer
