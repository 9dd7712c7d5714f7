"""Replies that come late, in pieces, echoed, padded with other lines or malformed: the
panel shows what the module's replies say and still ends cleanly. Each case also checks on
radio-sim's wire log that the fault really went out, so a mode that does nothing fails."""

import os
import re
import shutil
import signal
import tempfile
import unittest

from harness import BOXES, LIT, RADIO_SIM, Session, asset_pixels, box_shows, light_is, panels_side_by_side, wait_until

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


def shown(img, sheet):
    """What box 11 and the stereo light show."""
    return (next((t for t in LEVELS if box_shows(img, BOXES[11], t)), None),
            light_is(img, sheet, "stereo", LIT["stereo"]))


# name, radio-sim options, what the wire log must show, the (box 11, stereo light) state
# the panel must come to.
CASES = [
    # Later than the drain waits: each reply is read on a later turn.
    ("answer-delay", ["--answer-delay", "600"], late_replies, TUNED),
    # A byte less often than a read waits for one: each reply spans several turns' drains
    # and is put together again.
    ("split-bytes", ["--split-bytes", "70"], byte_by_byte, TUNED),
    # The echo of "RATO4=" looks like a level reply with no value; the reply after it counts.
    ("echo", ["--echo"], echoed, TUNED),
    # Longer than a received line may be: the panel goes on and still shows the real replies
    # (how the line is cut is the framing tests' to show).
    ("overlong", ["--overlong", "300"], overlong_lines, TUNED),
    ("pre-lines", ["--pre-lines", "4"], lines_before_ok, TUNED),
]

# --junk answers the polls in turn, a pair of replies each, and what each pair leaves on
# the panel: "RATO4", "RATO4=" (nothing at index 7: 0, no stereo); "RATO3=-1" (1: no
# stereo), a 20-digit level (255: 99); "RATO4=:300" (44: 13), "RATO3=:abc" (0); "RATO4xx240"
# (99), "rato3=:255" (no reply); "RATO3=:-128" (128: stereo), "RATO4=: +16 dB" (16: 6).
JUNK_STATES = [("0", False), ("99", False), ("13", False), ("99", False), ("6", True)]


def replies_sent(sim):
    return sum(1 for _, text in tx(sim) if text.startswith(("RATO", "rato")))


class Replies(unittest.TestCase):
    def test_the_panel_reads_what_the_faulty_replies_say(self):
        sheet = asset_pixels("modelo1.png")

        # Side by side, each panel is looked at until it shows what its replies say.
        runs, shots = panels_side_by_side(self, [c[1] for c in CASES],
                                          lambda i, img: shown(img, sheet) == CASES[i][3], 60)

        for i, (name, _, fault_went_out, state) in enumerate(CASES):
            x, sim, panel = runs[i]
            with self.subTest(name):
                self.assertIn(i, shots, "no window: " + panel.output)
                self.assertEqual(shown(shots[i], sheet), state, "after the replies %s" % tx(sim)[1:])
                self.assertTrue(fault_went_out(sim), "the fault is not on the wire: %s; the panel printed %r"
                                % (tx(sim)[:20], panel.output[-300:]))
                panel.terminate()
                self.assertEqual(panel.wait_exit(), 0, panel.output[-500:])

    def test_each_poll_of_junk_replies_shows_in_turn(self):
        sheet = asset_pixels("modelo1.png")
        # radio-sim with the close requests ignored (it keeps them so): in the whole suite a
        # stopped radio-sim was now and then ended by one (status 0, sender not found), and
        # the test is about what the panel shows, not about radio-sim's signals.
        folder = tempfile.mkdtemp(prefix="junk-")
        self.addCleanup(shutil.rmtree, folder, True)
        program = os.path.join(folder, "radio-sim")
        with open(program, "w") as f:
            f.write("#!/bin/sh\ntrap '' HUP INT QUIT TERM\nexec '%s' \"$@\"\n" % RADIO_SIM)
        os.chmod(program, 0o755)
        s = Session(self, "--junk", sim_program=program)
        self.addCleanup(lambda: s.sim.proc.poll() is None and s.sim.proc.send_signal(signal.SIGCONT))
        sent = 0
        for _ in range(2):
            # radio-sim is stopped as soon as it has answered the next poll: the panel then
            # shows what the last pair of replies says until it has been seen doing so. (A
            # busy machine may let a poll more through while the last look went on.)
            want = sent + 2
            while True:
                self.assertTrue(wait_until(lambda: replies_sent(s.sim) >= want, 30), tx(s.sim))
                s.sim.proc.send_signal(signal.SIGSTOP)
                sent = replies_sent(s.sim)
                if sent % 2 == 0:
                    break
                s.sim.proc.send_signal(signal.SIGCONT)  # stopped between a pair's replies
                wait_until(lambda: replies_sent(s.sim) > sent, 30)
            state = JUNK_STATES[(sent // 2 - 1) % len(JUNK_STATES)]
            img = s.settle(lambda img: shown(img, sheet) == state, timeout=30)
            self.assertEqual(shown(img, sheet), state, "after the replies %s" % tx(s.sim)[1:])
            s.sim.proc.send_signal(signal.SIGCONT)
        self.assertTrue(junk_sent(s.sim), "the fault is not on the wire: %s" % tx(s.sim)[:20])
        s.panel.terminate()
        self.assertEqual(s.panel.wait_exit(), 0, s.panel.output[-500:])


if __name__ == "__main__":
    unittest.main()
