"""Makes one of the interface's faces from a Debian font file: cuts it down to the
characters it serves, gives it the interface's own family name and writes it as WOFF2.

The source faces are under the SIL Open Font License, which reserves their names: a cut-down
face is a modified version and must not be called by them. Every name record that names the face
(family, style names, unique id, full and PostScript names, typographic names) is replaced; the
copyright, licence and licence address records are kept as they are; the rest are dropped.

Usage: system_font.py SOURCE TARGET FAMILY [NUMBER], with the characters to keep on standard
input as UTF-8, or "*" alone for every glyph of the face; NUMBER picks the face of a font
collection (.ttc) by its place in it.
"""

import sys

from fontTools import subset
from fontTools.ttLib import TTFont

# The records kept: copyright (0), style (2), version (5), licence (13), licence address (14),
# and those renamed below.
RENAMED_IDS = (1, 3, 4, 6, 16, 17, 18, 21, 22)
KEPT_IDS = sorted({0, 2, 5, 13, 14, *RENAMED_IDS})


def cut_down(font, characters):
    options = subset.Options()
    options.layout_features = ['*']
    options.name_IDs = KEPT_IDS
    options.notdef_outline = True
    # The shaper reads kerning from GPOS; the old table only adds weight.
    options.drop_tables += ['kern']
    subsetter = subset.Subsetter(options)
    if characters == '*':
        subsetter.populate(glyphs=font.getGlyphOrder())
    else:
        subsetter.populate(unicodes={ord(c) for c in characters})
    subsetter.subset(font)


def rename(font, family):
    name = font['name']
    style = name.getDebugName(2) or 'Regular'
    postscript = f"{family.replace(' ', '')}-{style.replace(' ', '')}"
    full = f'{family} {style}'
    texts = {
        1: family,
        3: f"{font['head'].fontRevision:.3f};{postscript}",
        4: full,
        6: postscript,
        16: family,
        17: style,
        18: full,
        21: family,
        22: style,
    }
    for record in name.names:
        if record.nameID in texts:
            record.string = texts[record.nameID]
    if 'CFF ' in font:
        cff = font['CFF '].cff
        cff.fontNames = [postscript]
        top = cff.topDictIndex[0]
        top.FamilyName = family
        top.FullName = full


def main():
    source, target, family, *number = sys.argv[1:]
    characters = sys.stdin.buffer.read().decode('utf-8')
    # As fontTools' own subsetting tool loads a font: the bounding boxes of the font's headers
    # stay as they were (they still hold every glyph kept), where working them out again from
    # every outline took more than half of the time of a CJK face, and the time stamp stays, so
    # that a build makes the same face each time.
    font = TTFont(source, fontNumber=int(number[0]) if number else -1, recalcBBoxes=False, recalcTimestamp=False)
    cut_down(font, characters)
    rename(font, family)
    font.flavor = 'woff2'
    font.save(target)


if __name__ == '__main__':
    main()
