"""The TEA5767's five write bytes decoded from the data sheet (Rev. 05, 2007) alone, for
holding the I2C log of radio-board against what a real chip would do. Deliberately not
derived from module/: byte 1 = MUTE (bit 7), SM (bit 6), PLL13..8; byte 2 = PLL7..0;
byte 3 bit 4 = HLSI; byte 4 bit 6 = STBY, bit 4 = XTAL; byte 5 bit 7 = PLLREF.
N = 4 (f_RF + 225 kHz) / f_ref high side, 4 (f_RF - 225 kHz) / f_ref low side, with
f_ref = 32768 Hz (XTAL 1, PLLREF 0) or 50 kHz (XTAL 0)."""

IF_HZ = 225000


class Write:
    def __init__(self, data):
        assert len(data) == 5, data
        self.data = list(data)
        self.mute = bool(data[0] & 0x80)
        self.search = bool(data[0] & 0x40)
        self.word = ((data[0] & 0x3F) << 8) | data[1]
        self.high_side = bool(data[2] & 0x10)
        self.standby = bool(data[3] & 0x40)
        self.xtal = bool(data[3] & 0x10)
        self.pllref = bool(data[4] & 0x80)

    def ref_hz(self):
        return 32768 if self.xtal and not self.pllref else 50000

    def hz(self):
        lo = self.word * self.ref_hz() / 4
        return lo - IF_HZ if self.high_side else lo + IF_HZ

    def audible(self):
        """Awake and not muted: whatever the oscillator is on can be heard."""
        return not self.standby and not self.mute

    def __repr__(self):
        return "Write(%s: %.3f MHz%s%s)" % (" ".join("%02x" % b for b in self.data), self.hz() / 1e6,
                                            " muted" if self.mute else "", " stand-by" if self.standby else "")


def completed_words(lines, start_word):
    """The PLL words a sequence of register lines completes: a line 2 completes its line 1's
    high bits with its low byte; a line 1 that keeps the high bits completes them with the
    low byte already there. `lines` are (register, value) pairs."""
    high, low = start_word >> 8, start_word & 0xFF
    words = []
    for reg, value in lines:
        if reg == 1:
            if value & 0x3F == high:
                words.append((high << 8) | low)
            high = value & 0x3F
        elif reg == 2:
            low = value
            words.append((high << 8) | low)
    return words
