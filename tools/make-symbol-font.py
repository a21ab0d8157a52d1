#!/usr/bin/python3
"""Makes ui/fonts/velk-simbolos.woff2: the fullwidth plus sign (U+FF0B), which the screens use in
"＋ Nuevo producto" and similar buttons and which no bundled face covers. The glyph is DM Sans's
own plus sign (SIL Open Font License), centred on a wider advance, so it matches the body text.

Run once by hand with Debian's python3-fonttools and python3-brotli; the result is committed:
    /usr/bin/python3 tools/make-symbol-font.py
"""
import io
from pathlib import Path

from fontTools.subset import Subsetter, Options
from fontTools.ttLib import TTFont

root = Path(__file__).resolve().parent.parent
src = root / 'node_modules/@fontsource/dm-sans/files/dm-sans-latin-700-normal.woff2'
out = root / 'ui/fonts/velk-simbolos.woff2'

font = TTFont(str(src))
opts = Options()
opts.flavor = None
opts.name_IDs = ['*']
opts.notdef_outline = True
sub = Subsetter(opts)
sub.populate(unicodes=[ord('+')])
sub.subset(font)

cmap = font.getBestCmap()
plus = cmap[ord('+')]
upm = font['head'].unitsPerEm
width, lsb = font['hmtx'][plus]
# A fullwidth sign takes a whole em; move the outline to the middle of it.
new_width = upm
shift = (new_width - width) // 2
glyf = font['glyf'][plus]
if glyf.numberOfContours:
    glyf.coordinates.translate((shift, 0))
    glyf.recalcBounds(font['glyf'])
font['hmtx'][plus] = (new_width, lsb + shift)
for table in font['cmap'].tables:
    if table.isUnicode():
        table.cmap = {0xFF0B: plus}
font.flavor = 'woff2'
buf = io.BytesIO()
font.save(buf)
out.write_bytes(buf.getvalue())
print(out, len(buf.getvalue()), 'bytes')
