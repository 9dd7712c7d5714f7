"""sdlmini/ against the real SDL_image and SDL_ttf: the project's font at several sizes
over a table of strings, and PNGs of every colour type, bad and missing files, loaded by
both; every size, format, colour key, palette entry, pixel and error text must agree.
Usage: sdlmini_compare.py [DUMP_REAL DUMP_MINI FONT]   (by default the build/ folder's
two dump programs and the tree's font, found from this file)"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

# Strings that start with a glyph reaching left of the pen, descenders, the panel's own
# labels and readouts, Latin-1, and the empty text (an error).
STRINGS = ["j", "jump", "/x", "gypsy", "Qq", "87.50", "108.00", "99", "0", "EXIT", "MUTE",
           "MEMORY", "M10", "|<", ">|", "<", ">", "Tolvenar", "AV Wa To", "f.j,", "  a  ",
           "\xf1and\xfa \xc7\xe9", ""]
SIZES = [8, 12, 20, 27, 40]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(w, h, depth, ctype, rows, plte=None, trns=None, interlace=0):
    """A PNG from raw scan lines (bytes each, without filter bytes)."""
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))
    if plte:
        out += chunk(b"PLTE", plte)
    if trns is not None:
        out += chunk(b"tRNS", trns)
    if interlace:
        raw = adam7(w, h, depth, ctype, rows)
    else:
        raw = b"".join(b"\0" + r for r in rows)
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def samples_per_pixel(ctype):
    return {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]


def adam7(w, h, depth, ctype, rows):
    # Only used with 8-bit samples: pick whole pixels for each pass.
    bpp = samples_per_pixel(ctype) * depth // 8
    raw = b""
    for x0, y0, dx, dy in [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                           (1, 0, 2, 2), (0, 1, 1, 2)]:
        for y in range(y0, h, dy):
            line = b"".join(rows[y][x * bpp:(x + 1) * bpp] for x in range(x0, w, dx))
            if line:
                raw += b"\0" + line
    return raw


def pictures(folder):
    w, h = 7, 5
    files = {}

    def px(x, y, n, scale=1):
        return [((x * 37 + y * 11 + k * 53) * scale) % (256 * scale) for k in range(n)]

    def rows8(n):
        return [bytes(v for x in range(w) for v in px(x, y, n)) for y in range(h)]

    def rows16(n):
        return [b"".join(struct.pack(">H", v) for x in range(w) for v in px(x, y, n, 256))
                for y in range(h)]

    plte = bytes(v for i in range(6) for v in (i * 40, 255 - i * 30, (i * 77) % 256))
    index_rows = [bytes((x + y) % 6 for x in range(w)) for y in range(h)]

    def packed(depth, values):
        bits = "".join(format(v, "0%db" % depth) for v in values)
        bits += "0" * (-len(bits) % 8)
        return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

    files["rgb.png"] = png(w, h, 8, 2, rows8(3))
    files["rgba.png"] = png(w, h, 8, 6, rows8(4))
    files["rgb16.png"] = png(w, h, 16, 2, rows16(3))
    files["rgba16.png"] = png(w, h, 16, 6, rows16(4))
    files["grey.png"] = png(w, h, 8, 0, rows8(1))
    files["grey16.png"] = png(w, h, 16, 0, rows16(1))
    files["grey2.png"] = png(w, h, 2, 0, [packed(2, [(x + y) % 4 for x in range(w)]) for y in range(h)])
    files["greyalpha.png"] = png(w, h, 8, 4, rows8(2))
    files["grey-trns.png"] = png(w, h, 8, 0, rows8(1), trns=struct.pack(">H", 48))
    files["rgb-trns.png"] = png(w, h, 8, 2, rows8(3), trns=struct.pack(">HHH", 37, 53, 106))
    files["palette.png"] = png(w, h, 8, 3, index_rows, plte=plte)
    files["palette4.png"] = png(w, h, 4, 3, [packed(4, r) for r in index_rows], plte=plte)
    files["palette1.png"] = png(w, h, 1, 3, [packed(1, [v % 2 for v in r]) for r in index_rows],
                                plte=plte[:6])
    files["palette-key.png"] = png(w, h, 8, 3, index_rows, plte=plte, trns=bytes([255, 255, 0]))
    files["palette-keys.png"] = png(w, h, 8, 3, index_rows, plte=plte, trns=bytes([0, 255, 0]))
    files["palette-alpha.png"] = png(w, h, 8, 3, index_rows, plte=plte, trns=bytes([255, 128]))
    files["interlaced.png"] = png(w, h, 8, 6, rows8(4), interlace=1)
    good = files["rgb.png"]
    files["truncated.png"] = good[:len(good) // 2]
    files["signature-only.png"] = good[:8]
    files["bad-crc.png"] = good[:40] + bytes([good[40] ^ 0xFF]) + good[41:]
    files["not-a-png.png"] = b"this is text, not a picture\n"
    files["empty.png"] = b""
    paths = []
    for name, data in files.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    paths.append(os.path.join(folder, "missing.png"))
    return paths


def run(binary, args):
    # libpng's own diagnostics on stderr are not part of the result: a truncated file is
    # read past its end by the real library and cut short by sdlmini, same error text.
    p = subprocess.run([binary, *args], capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode("latin-1")


def compare(real, mini, args):
    a, b = run(real, args), run(mini, args)
    if a == b:
        return 0
    print("differ for", args[:3], "...")
    for x, y in zip(a[1].splitlines(), b[1].splitlines()):
        if x != y:
            print("  real:", x[:200])
            print("  mini:", y[:200])
            break
    if a[0] != b[0]:
        print("  status real:", a[0], "mini:", b[0])
    if len(a[1]) != len(b[1]):
        print("  output lengths", len(a[1]), len(b[1]))
    return 1


HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEFAULTS = [os.path.join(ROOT, "build", "tests", "render", "sdlmini-dump-real"),
            os.path.join(ROOT, "build", "tests", "render", "sdlmini-dump-mini"),
            os.path.join(ROOT, "assets", "seta.ttf")]


def main():
    real, mini, font = sys.argv[1:4] if len(sys.argv) > 1 else DEFAULTS
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for size in SIZES:
            failures += compare(real, mini, ["font", font, str(size), *STRINGS])
        not_font = os.path.join(folder, "not-a-font.ttf")
        with open(not_font, "wb") as f:
            f.write(b"no font here\n" * 10)
        failures += compare(real, mini, ["font", not_font, "20", "x"])
        failures += compare(real, mini, ["font", os.path.join(folder, "missing.ttf"), "20", "x"])
        failures += compare(real, mini, ["png", *pictures(folder)])
        # The panel's own pictures.
        assets = os.path.dirname(font)
        failures += compare(real, mini, ["png", os.path.join(assets, "modelo1.png"),
                                         os.path.join(assets, "modelo2.png")])
    print("sdlmini matches the real libraries" if failures == 0 else "%d comparisons differ" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
