/*
 * Checks how a single imported table cell is turned into plain text. Depending on two flags,
 * markup is converted or a spreadsheet's leading apostrophe is removed, while sound references are
 * dropped with or without HTML. The cleaned text is returned, and what was done is added to a list
 * of notices that the caller passes on from cell to cell of a row. A separate check tells whether
 * a text would be taken for a formula.
 */
#include "fernwick_core/transfer/cell_cleaning.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fernwick_core::transfer {
namespace {

using N = NoticeKind;

struct CleaningCase {
    std::string name;
    std::string text;
    bool html;
    bool literals;
    std::string cleaned;
    // Compared as a list, so the order of the notices counts as well.
    std::vector<NoticeKind> notices;
};

TEST(CellCleaning, Cases) {
    // A br always adds a line break, while the end of one paragraph and the start of the next
    // share one. A notice appears only when something changed: plain text passes the HTML path
    // without one. An unclosed sound runs on to the next closing bracket, so "[sound:a [sound:b]
    // x" loses both and leaves x. The apostrophe goes only with literals on and HTML off, one at a
    // time, and only before a formula: "''=1" becomes "'=1".
    const std::vector<CleaningCase> cases = {
        {"br always breaks", "A<br><br>B", true, false, "A\n\nB", {N::html_converted}},
        {"paragraph breaks never double", "<p>A</p><p>B</p>", true, false, "A\nB", {N::html_converted}},
        {"table cells and rows", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", true, false,
         "a b \nc", {N::html_converted}},
        {"references and no-break spaces", "x &amp; y&nbsp;z", true, false, "x & y z", {N::html_converted}},
        {"narrow no-break space", "a\u202Fb", true, false, "a b", {N::html_converted}},
        {"answer divider keeps the back", "Q<hr id=ANSWER>A", true, false, "A",
         {N::html_converted, N::repeated_question_removed}},
        {"other hr ids are plain rules", "Q<hr id=answers>A", true, false, "Q\nA", {N::html_converted}},
        {"script text dropped", "a<script>x = \"<b>\";</script>b", true, false, "ab", {N::html_converted}},
        {"style text dropped", "<style>p{}</style>x", true, false, "x", {N::html_converted}},
        {"image is media", "<img src=a.png>word", true, false, "word", {N::html_converted, N::media_removed}},
        {"video keeps its fallback text", "<video>no video</video>", true, false, "no video",
         {N::html_converted, N::media_removed}},
        {"white space in the source kept", "a\n  b", true, false, "a\n  b", {}},
        {"plain word unchanged", "word", true, false, "word", {}},
        {"only tags and white space", " <div> </div> ", true, false, "", {N::html_converted}},
        {"unterminated raw element drops the rest", "a<style>b", true, false, "a", {N::html_converted}},
        {"sounds removed without html", "w [sound:a.mp3] [sound:b.mp3]", false, false, "w", {N::media_removed}},
        {"sounds removed with html", "w [sound:a.mp3] [sound:b.mp3]", true, false, "w", {N::media_removed}},
        {"unclosed sound stays", "w [sound:a.mp3", false, false, "w [sound:a.mp3", {}},
        {"sound after an unclosed one stays", "[sound:a [sound:b] x", false, false, "x", {N::media_removed}},
        {"formula apostrophe removed", "'=1+1", false, true, "=1+1", {N::spreadsheet_literal_removed}},
        {"apostrophe before space and minus", "' -1", false, true, "-1", {N::spreadsheet_literal_removed}},
        {"apostrophe before a word stays", "'word", false, true, "'word", {}},
        {"one of two apostrophes", "''=1", false, true, "'=1", {N::spreadsheet_literal_removed}},
        {"apostrophe stays with html", "'=1+1", true, true, "'=1+1", {}},
        {"apostrophe stays without literals", "'=1+1", false, false, "'=1+1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NoticeKind> notices;
        EXPECT_EQ(clean_import_cell(c.text, c.html, c.literals, notices), c.cleaned);
        EXPECT_EQ(notices, c.notices);
    }
}

TEST(CellCleaning, NoticesOfARowAreListedOnce) {
    // Starts as if an earlier cell had already been converted. Both calls meet markup and media,
    // yet each notice may stand in the list once.
    std::vector<NoticeKind> notices{N::html_converted};
    clean_import_cell("<b>a</b> [sound:x]", true, false, notices);
    clean_import_cell("<i>b</i><img>", true, false, notices);
    EXPECT_EQ(notices, (std::vector<NoticeKind>{N::html_converted, N::media_removed}));
}

TEST(CellCleaning, LooksLikeFormula) {
    // Leading white space and U+FEFF are skipped before the first character is judged, so U+3000
    // followed by =1 counts. Tab, CR and LF count by themselves, even before a plain word.
    for (std::string_view text : {"=A1", "+1", "-x", "@sum", " \u3000=1", "\uFEFF=1", "'", "\tx", "\rx", "\nx"}) {
        EXPECT_TRUE(looks_like_formula(text)) << text;
    }
    // A space before a word is harmless, an equals sign further in doesn't count, and U+200B is
    // not white space, so it hides the sign behind it.
    for (std::string_view text : {"", "word", " x", "1=1", "\u200B=1"}) EXPECT_FALSE(looks_like_formula(text)) << text;
}

}  // namespace
}  // namespace fernwick_core::transfer
