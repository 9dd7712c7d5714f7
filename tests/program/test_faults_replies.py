"""Replies that come late, in pieces, echoed, padded with other lines or malformed: the
panel shows what the module's replies say and still ends cleanly. Each case also checks on
radio-sim's wire log that the fault really went out, so a mode that does nothing fails."""

import os
import re
import signal
import threading
import time
import unittest

from harness import BOXES, LIT, asset_pixels, box_shows, light_is, panels_side_by_side

LEVELS = [str(n) for n in range(100)]
TUNED = ("99", True)  # 103.5 MHz, level 15: what every reply of the default band shows


def tx(sim):
    return [(t, text) for t, kind, text in sim.events() if kind == "TX"]


def late_replies(sim):
    """Every status reply went out at least 600 ms after its request."""
    events = sim.events()
    asked = [t for t, kind, text in events if kind == "RX" and text in ("RATO4=", "RATO3=")]
    replied = [t for t, kind, text in events if kind == "TX" and text.startswith("RATO")]
    return len(replied) >= 2 and all(r - a >= 600 for a, r in zip(asked, replied))


def byte_by_byte(sim):
    """Every write was one byte (an escape in the log stands for one), and the OK and a
    status reply have gone out."""
    sent = [re.sub(r"\\x[0-9a-f]{2}|\\r|\\\\", "B", text) for _, text in tx(sim)]
    return len(sent) >= len("OK\r\n" "RATO4=:240\r\n") and all(len(text) == 1 for text in sent)


def echoed(sim):
    sent = [text for _, text in tx(sim)]
    return "RATO4=\\x0a" in sent and sent.index("RATO4=\\x0a") < sent.index("RATO4=:240\\r\\x0a")


def overlong_lines(sim):
    return sum(1 for _, text in tx(sim) if len(text) == 300 + len("\\x0a")) >= 3


def lines_before_ok(sim):
    sent = [text for _, text in tx(sim)]
    return "READY\\r\\x0a" in sent and sent.index("READY\\r\\x0a") < sent.index("OK\\r\\x0a")


def junk_sent(sim):
    sent = [text for _, text in tx(sim)]
    return sent[1:5] == ["RATO4\\r\\x0a", "RATO4=\\r\\x0a", "RATO3=-1\\r\\x0a", "RATO4=99999999999999999999\\r\\x0a"]


class PairByPair:
    """Pauses radio-sim as soon as it has sent each pair of status replies until go_on():
    the panel then shows what that pair says for as long as it takes to look, its next poll
    waiting unanswered. The panel polls every 4 s: time enough to pause before the next."""

    def __init__(self, test, sim):
        self.sim = sim
        self.pairs = 1
        self.held = threading.Event()
        self.overrun = False
        self._end = threading.Event()
        self._watcher = threading.Thread(target=self._watch, daemon=True)
        self._watcher.start()
        test.addCleanup(self.close)

    def _sent(self):
        with open(self.sim.log_path, "rb") as f:
            return sum(1 for line in f if re.match(rb"\d+ TX (RATO|rato)", line))

    def _watch(self):
        while not self._end.is_set():
            if not self.held.is_set() and self._sent() >= 2 * self.pairs:
                os.kill(self.sim.proc.pid, signal.SIGSTOP)
                self.overrun = self._sent() > 2 * self.pairs
                self.held.set()
            time.sleep(0.02)

    def go_on(self):
        self.pairs += 1
        self.held.clear()
        os.kill(self.sim.proc.pid, signal.SIGCONT)

    def close(self):
        self._end.set()
        self._watcher.join()
        if self.sim.proc.poll() is None:
            os.kill(self.sim.proc.pid, signal.SIGCONT)


# name, radio-sim options, what the wire log must show, the (box 11, stereo light) states
# the panel must show in this order: the first after the start-up's poll, each next one
# after the poll after it.
CASES = [
    # Later than the drain waits: each reply is read on a later turn.
    ("answer-delay", ["--answer-delay", "600"], late_replies, [TUNED]),
    # A byte less often than a read waits for one: each reply spans several turns' drains
    # and is put together again.
    ("split-bytes", ["--split-bytes", "70"], byte_by_byte, [TUNED]),
    # The echo of "RATO4=" looks like a level reply with no value; the reply after it counts.
    ("echo", ["--echo"], echoed, [TUNED]),
    # Longer than a received line may be: the panel goes on and still shows the real replies
    # (how the line is cut is the framing tests' to show).
    ("overlong", ["--overlong", "300"], overlong_lines, [TUNED]),
    ("pre-lines", ["--pre-lines", "4"], lines_before_ok, [TUNED]),
    # In turn: "RATO4", "RATO4=" (nothing at index 7: 0, no stereo), then "RATO3=-1" (1: no
    # stereo) and a 20-digit level (255: 99) at the next poll, 4 s later.
    ("junk", ["--junk"], junk_sent, [("0", False), ("99", False)]),
]


class Replies(unittest.TestCase):
    def test_the_panel_reads_what_the_faulty_replies_say(self):
        sheet = asset_pixels("modelo1.png")
        reached = [0] * len(CASES)
        held = {}

        def hold(i, sim):
            if len(CASES[i][3]) > 1:
                held[i] = PairByPair(self, sim)

        def shows_next(i, img):
            states = CASES[i][3]
            if i in held and not held[i].held.is_set():
                return False
            box, lit = states[reached[i]]
            if box_shows(img, BOXES[11], box) and light_is(img, sheet, "stereo", LIT["stereo"]) == lit:
                reached[i] += 1
                if i in held and reached[i] < len(states):
                    held[i].go_on()
            return reached[i] == len(states)

        # Side by side, each panel is looked at until it has shown each of its states in turn.
        runs, shots = panels_side_by_side(self, [c[1] for c in CASES], shows_next, 60, with_sim=hold)

        for i, (name, _, fault_went_out, states) in enumerate(CASES):
            x, sim, panel = runs[i]
            with self.subTest(name):
                self.assertIn(i, shots, "no window: " + panel.output)
                self.assertFalse(i in held and held[i].overrun,
                                 "radio-sim answered the next poll before it could be paused")
                if reached[i] < len(states):
                    img = shots[i]
                    shown = (next((t for t in LEVELS if box_shows(img, BOXES[11], t)), None),
                             light_is(img, sheet, "stereo", LIT["stereo"]))
                    self.fail("waiting for %s (states %s), the panel shows %s after the replies %s"
                              % (states[reached[i]], states, shown, tx(sim)[1:]))
                self.assertTrue(fault_went_out(sim), "the fault is not on the wire: %s; the panel printed %r"
                                % (tx(sim)[:20], panel.output[-300:]))
                panel.terminate()
                self.assertEqual(panel.wait_exit(), 0, panel.output[-500:])


if __name__ == "__main__":
    unittest.main()
