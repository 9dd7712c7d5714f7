"""radio-sim's wire log shows every write its tuner takes, at the moment it takes it: at
once for a line that completes a word or keeps the PLL's high bits, at its line 2 or at
the 250 ms bound for a retune's line 1. The logged writes are decoded from the data sheet
(tea5767_sheet), not from radio-sim's own code, and the band answers from the tuner the
log shows."""

import re
import time
import unittest

from harness import SLOW, Line, Sim, wait_until
from tea5767_sheet import Write

BOUND_MS = 250
BOOT = [0xA9, 0xD4, 0x10, 0x50, 0x00]  # muted, stand-by, 87.5 MHz
ON_103_5 = [0x31, 0x75, 0x10, 0x10, 0x00]
ON_96_2 = [0x2D, 0xFA, 0x10, 0x10, 0x00]

# (line, pause after it in s, the writes the tuner takes at the line, the writes it takes
# at the bound after it)
START = [
    ("RADIO1=", 0, [], []),
    ("DATO1=49", 0, [[0x29, 0xD4, 0x10, 0x50, 0x00]], []),  # new high bits held: the boot's word, unmuted
    ("DATO2=117", 0, [[0x31, 0x75, 0x10, 0x50, 0x00]], []),
    ("DATO3=16", 0, [[0x31, 0x75, 0x10, 0x50, 0x00]], []),
    ("DATO4=16", 0, [ON_103_5], []),
    ("DATO5=0", 0.3, [ON_103_5], []),
]
STEPS = START + [
    # A retune as the panel sends it, line 2 80 ms after line 1; meanwhile the band is on 103.5.
    ("DATO1=45", 0, [ON_103_5], []),
    ("RATO4=", 0.08, [], []),
    ("DATO2=250", 0, [ON_96_2], []),
    # A lone line 1 with new high bits: its other bits at once, the word at the bound.
    ("DATO1=49", 0.6 * SLOW, [ON_96_2], [[0x31, 0xFA, 0x10, 0x10, 0x00]]),
    ("RATO4=", 0, [], []),
    # A line 1 that keeps the high bits (mute on): at once.
    ("DATO1=177", 0.2, [[0xB1, 0xFA, 0x10, 0x10, 0x00]], []),
]
ANSWERS = "OK\r\nRATO4=:240\r\nRATO4=:16\r\n"  # 103.5 MHz during the hold; 104.583 MHz, no station


def send(port, steps, closing=0.0):
    """Sends the lines with their pauses; what came back, read until closing s of quiet."""
    line = Line(port)
    try:
        for text, pause, _, _ in steps:
            line.send(text + "\n")
            time.sleep(pause)
        return line.take(closing) if closing else ""
    finally:
        line.close()


def tuner_bytes(text):
    return [int(b, 16) for b in text.split(" : ")[0].split()]


class TunerLog(unittest.TestCase):
    def check_decoded(self, text):
        """A TUNER event's text is its bytes and what the data sheet says they tune."""
        w = Write(tuner_bytes(text))
        mono = bool(w.data[2] & 0x0E)  # MS, or ML/MR muting a channel
        want = "%s : %.3f MHz mute=%d standby=%d mono=%d" % (
            " ".join("%02x" % b for b in w.data), round(w.hz() / 1e3) / 1e3, w.mute, w.standby, mono)
        self.assertEqual(text, want)

    def tuner_events(self, sim, count):
        """Waits for count TUNER events; all events, every TUNER text checked."""
        wait_until(lambda: len(sim.kinds("TUNER")) >= count, 5)
        events = sim.events()
        for _, kind, text in events:
            if kind == "TUNER":
                self.check_decoded(text)
        return events

    def test_writes_follow_the_lines_that_make_them(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        self.assertEqual(send(sim.port, STEPS, closing=0.3), ANSWERS)
        writes = sum(len(now) + len(bound) for _, _, now, bound in STEPS)
        events = self.tuner_events(sim, 1 + writes)

        # The boot's write comes before the port is opened.
        self.assertEqual((events[0][1], tuner_bytes(events[0][2])), ("TUNER", BOOT))
        opened = [k for _, k, _ in events].index("OPEN")
        got = [(ms, k, tuner_bytes(t) if k == "TUNER" else t) for ms, k, t in events[opened:]
               if k in ("RX", "TUNER")]
        want = []
        for text, _, now, bound in STEPS:
            want.append(("RX", text, "line"))
            want += [("TUNER", b, "at once") for b in now]
            want += [("TUNER", b, "at the bound") for b in bound]
        self.assertEqual([(k, v) for _, k, v in got], [(k, v) for k, v, _ in want])

        # At once is in the millisecond of its line; the bound no earlier than 250 ms after.
        rx_ms = None
        for (ms, kind, _), (_, _, when) in zip(got, want):
            if kind == "RX":
                rx_ms = ms
            elif when == "at once":
                self.assertEqual(ms, rx_ms, "a write that waited")
            else:
                self.assertGreaterEqual(ms - rx_ms, BOUND_MS, "a held line 1 written before its bound")
        gap = [ms for ms, k, v in got if k == "RX" and v in ("DATO1=45", "DATO2=250")]
        self.assertLess(gap[1] - gap[0], BOUND_MS, "line 2 came too late to test the pair")

    def test_a_held_line_1_reaches_the_tuner_with_the_port_closed(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        send(sim.port, START + [("DATO1=45", 0, [ON_103_5], [])])
        events = self.tuner_events(sim, 1 + 5 + 1 + 1)
        closed = [ms for ms, k, _ in events if k == "CLOSE"]
        self.assertTrue(closed, "the port was not closed")
        line_ms = [ms for ms, k, t in events if k == "RX"][-1]
        self.assertLess(closed[0] - line_ms, BOUND_MS, "closed after the bound: nothing to test")
        # Written as received: the new high bits on the old low bits.
        last = events[-1]
        self.assertEqual((last[1], tuner_bytes(last[2])), ("TUNER", [0x2D, 0x75, 0x10, 0x10, 0x00]))
        self.assertGreaterEqual(last[0] - line_ms, BOUND_MS)


if __name__ == "__main__":
    unittest.main()
