// Cell cleaning: what every front, back, note, reading and examples cell of a table import goes
// through before it becomes card text. HTML cells (an Anki export with "#html:true") become plain
// text with line breaks; Anki's "[sound:…]" references and media elements are dropped; a back that
// repeats its question keeps only the answer after the divider `<hr id=answer>`; the apostrophe a
// spreadsheet puts before formula-like text is removed again. What changed is noted on the row.
//
// Pure functions; the only state is the row's notice list that the caller passes in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/transfer/source.hpp"

namespace fernwick_core::transfer {

/// Appends `kind` unless the list holds it already.
void add_notice(std::vector<NoticeKind>& notices, NoticeKind kind);

/// Whether a spreadsheet would read the text as a formula or a control sequence: after leading
/// white space and U+FEFF it starts with "=", "+", "-" or "@"; or it starts with an apostrophe,
/// a tab, CR or LF.
bool looks_like_formula(std::string_view text);

struct StrippedLiteral {
    std::string_view text;
    bool removed = false;
};

/// With spreadsheet literals on and HTML off, removes the apostrophe before a text that
/// looks_like_formula; otherwise gives the cell back unchanged.
StrippedLiteral strip_spreadsheet_literal(std::string_view cell, bool html, bool spreadsheet_literals);

/// The cleaned, trimmed text of one cell; appends to `notices` the kinds it raised, each once:
/// "html-converted", "media-removed", "repeated-question-removed", "spreadsheet-literal-removed".
std::string clean_import_cell(std::string_view text, bool html, bool spreadsheet_literals,
                              std::vector<NoticeKind>& notices);

}  // namespace fernwick_core::transfer
