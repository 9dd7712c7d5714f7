"""The lines on the wire as the tests expect them: the start-up's, a retune's, and the
wire log read past a mark with the status polls left out."""

import struct

# What the panel sends at start: the first repaint's retune, the wake-up, the image, the
# second repaint's retune and the first poll pair.
STARTUP = ["DATO1=49", "DATO2=117", "RADIO1=", "DATO1=49", "DATO2=117", "DATO3=16",
           "DATO4=16", "DATO5=0", "DATO1=49", "DATO2=117", "RATO4=", "RATO3="]
STARTUP_LINES = len(STARTUP)


def single(x):
    """x rounded to single precision, as the program stores frequencies."""
    return struct.unpack("f", struct.pack("f", x))[0]


def retune_lines(mhz, muted=False):
    word = int((single(mhz) * 1e6 + 225000.0) * 4 / 32768)
    high = (word >> 8) | (0x80 if muted else 0)
    return ["DATO1=%d" % high, "DATO2=%d" % (word & 0xFF)]


def lines_after(lines, mark):
    """The wire log's lines after mark (its length taken earlier), the status poll pairs left
    out: of a mark taken inside a pair, the pair's second half too."""
    inside = 0 < mark < len(lines) and lines[mark - 1:mark + 1] == ["RATO4=", "RATO3="]
    return strip_polls(lines[mark + 1 if inside else mark:])


def strip_polls(lines):
    """Leaves out the main loop's status poll pairs ("RATO4=" right before "RATO3=")."""
    out = []
    i = 0
    while i < len(lines):
        if lines[i] == "RATO4=" and i + 1 < len(lines) and lines[i + 1] == "RATO3=":
            i += 2
            continue
        out.append(lines[i])
        i += 1
    return out
