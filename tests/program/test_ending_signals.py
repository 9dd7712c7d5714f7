"""Every signal whose default action ends a program (signal(7)), SIGKILL and SIGSTOP aside,
sent to each program while it holds what it must give back: the panel with its window up
and the module woken, tolvenar-ctl in the middle of a scan (the tuner muted on a step),
radio-sim and radio-board with their links. Each gives back the port's line settings and
exclusive mode as found (tolvenar-ctl also the tuner as found, here on its frequency,
unmuted, awake; test_ctl.AsFound has it muted and in stand-by too), or removes its link
(also at the instant the link comes to be), and then ends as the signal ends a program:
killed by it.
The four close requests end each in its own orderly way (tolvenar-ctl's then by the
signal itself, as the others); SIGPIPE, ignored, ends none.
And tolvenar-ctl's standard output: a reader that stalls holds no port and cannot outlast
a close request, a write that fails ends the run with a message and status 4."""

import fcntl
import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import threading
import time
import unittest

from harness import (BUILD_DIR, RADIO_BOARD, RADIO_SIM, SLOW, STARTUP_LINES, TOLVENAR, Board, Panel, Sim, Xvfb,
                     board_built, can_unshare, find_window, needs_installed, require, search_panel, wait_until,
                     xdotool)
from test_ctl import CTL, ctl, keys, tuner_writes, word
from test_manpages import FAIL_CALLS
from test_ports_release import cooked_fast, state

# signal(7): "Term" and "Core" default actions that a handler can take, the real-time
# signals included; SIGPIPE is ignored by every program, the close requests are their own.
ENDING = [signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU,
          signal.SIGXFSZ, signal.SIGIO, signal.SIGPWR, signal.SIGSTKFLT, signal.SIGSEGV, signal.SIGBUS,
          signal.SIGFPE, signal.SIGILL, signal.SIGTRAP, signal.SIGSYS, signal.SIGABRT,
          *range(signal.SIGRTMIN, signal.SIGRTMAX + 1)]
CLOSE_REQUESTS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM]
# Programs started at once in the tables.
AT_ONCE = 8


def setUpModule():
    # The faults and SIGQUIT, SIGXCPU, SIGXFSZ dump core by default: none into the tree.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    # A sanitized build's runtime takes SIGSEGV, SIGBUS and SIGFPE before the program does,
    # and the programs leave a signal a runtime has taken to it. Without its handlers they
    # take them as anywhere else.
    options = os.environ.get("ASAN_OPTIONS", "")
    os.environ["ASAN_OPTIONS"] = (options + ":" if options else "") + "handle_segv=0:handle_sigbus=0:handle_sigfpe=0"


def read_until(master, text, timeout):
    """What a terminal's master side has read once text is among it, or when timeout runs out."""
    seen = b""
    deadline = time.monotonic() + timeout
    while text not in seen and time.monotonic() < deadline:
        if select.select([master], [], [], 0.5)[0]:
            seen += os.read(master, 4096)
    return seen


def name(sig):
    try:
        return signal.Signals(sig).name
    except ValueError:
        return "SIGRTMIN+%d" % (sig - signal.SIGRTMIN)


def each(cases, run):
    """run(case) for every case, AT_ONCE at a time; {case: its result}."""
    results, pending = {}, list(cases)
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                case = pending.pop(0)
            try:
                result = run(case)
            except Exception as e:  # reported by the test, with its case
                result = e
            with lock:
                results[case] = result

    threads = [threading.Thread(target=worker) for _ in range(AT_ONCE)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class ThePanel(unittest.TestCase):
    def test_every_ending_signal_gives_the_port_back_and_ends_the_panel_by_it(self):
        def run(sig):
            sim = Sim()
            self.addCleanup(sim.stop)
            before = cooked_fast(sim.port)
            panel = Panel(sim.port)
            self.addCleanup(panel.kill)
            woken = panel.wait_output("MODO WINDOWS\n") and len(sim.wait_rx(STARTUP_LINES, timeout=15)) >= STARTUP_LINES
            panel.proc.send_signal(sig)
            # A program SIGPIPE ended would be gone at once.
            status = panel.wait_exit(timeout=1 if sig == signal.SIGPIPE else 20)
            if sig == signal.SIGPIPE:
                alive = status is None
                panel.proc.send_signal(signal.SIGTERM)
                status = (alive, panel.wait_exit())
            return woken, status, panel.output, before, state(sim.port)

        cases = ENDING + CLOSE_REQUESTS + [signal.SIGPIPE]
        results = each(cases, run)
        for sig in cases:
            with self.subTest(name(sig)):
                self.assertNotIsInstance(results[sig], Exception)
                woken, status, output, before, after = results[sig]
                self.assertTrue(woken, output)
                want = 0 if sig in CLOSE_REQUESTS else (True, 0) if sig == signal.SIGPIPE else -sig
                self.assertEqual(status, want, output)
                self.assertEqual(after, before, "the port's settings or exclusive mode")


    def test_every_ending_signal_during_the_search_gives_the_probed_port_back(self):
        require(self, can_unshare(), "needs root and mount namespaces")

        def run(sig):
            silent, module = Sim("--silent"), Sim()
            for sim in (silent, module):
                self.addCleanup(sim.stop)
            before = cooked_fast(silent.port)
            panel = search_panel(self, {"ttyUSB0": silent.port, "ttyUSB1": module.port})
            # While its probe of the silent port waits for an answer.
            opened = panel.wait_output("YES /dev/ttyUSB0\n")
            probed = silent.wait_line("RADIO1=") is not None
            panel.proc.send_signal(sig)
            return opened and probed, panel.wait_exit(), panel.output, module.rx_lines(), before, state(silent.port)

        results = each(ENDING, run)
        for sig in ENDING:
            with self.subTest(name(sig)):
                self.assertNotIsInstance(results[sig], Exception, results[sig])
                probing, status, output, module_wire, before, after = results[sig]
                self.assertTrue(probing, output)
                self.assertEqual(status, -sig, output)
                self.assertEqual(module_wire, [], "the search went on")
                self.assertEqual(after, before, "the probed port's settings or exclusive mode")

    def test_a_close_request_ends_a_panel_whose_terminal_is_stopped_and_gives_the_port_back(self):
        # Its terminal stopped with Ctrl-S: the stand-by message after Escape cannot be
        # written, with the port still held.
        x = Xvfb()
        self.addCleanup(x.stop)
        sim = Sim()
        self.addCleanup(sim.stop)
        before = cooked_fast(sim.port)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        attrs = termios.tcgetattr(slave)
        attrs[0] |= termios.IXON
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        env = dict(os.environ, DISPLAY=x.display, SDL_AUDIODRIVER="dummy")
        env.pop("SDL_VIDEODRIVER", None)
        panel = subprocess.Popen([TOLVENAR, sim.port], cwd=BUILD_DIR, env=env, stdin=subprocess.DEVNULL,
                                 stdout=slave, stderr=slave)
        os.close(slave)
        self.addCleanup(lambda: panel.poll() is None and (panel.kill(), panel.wait()))
        self.assertIn(b"MODO WINDOWS", read_until(master, b"MODO WINDOWS", 30 * SLOW))
        wid = find_window(x.display)
        self.assertIsNotNone(wid)
        self.assertGreaterEqual(len(sim.wait_rx(STARTUP_LINES, timeout=15)), STARTUP_LINES)
        os.write(master, b"\x13")  # Ctrl-S
        xdotool(x.display, "mousemove", "--window", wid, "300", "420")
        xdotool(x.display, "keydown", "Escape")
        self.addCleanup(xdotool, x.display, "keyup", "Escape")
        self.assertIsNotNone(sim.wait_line("DATO4=80", timeout=15), "no stand-by")
        # Blocked on the message: still running, the port still held.
        self.assertFalse(wait_until(lambda: panel.poll() is not None, 3), "the write did not block")
        self.assertNotEqual(state(sim.port), before)
        panel.send_signal(signal.SIGTERM)
        try:
            status = panel.wait(30 * SLOW)
        except subprocess.TimeoutExpired:
            status = None
        self.assertEqual(status, 0, "a close request did not end the blocked write")
        self.assertEqual(state(sim.port), before)


class Ctl(unittest.TestCase):
    def test_every_ending_signal_mid_scan_puts_the_tuner_and_the_port_back(self):
        def run(sig):
            sim = Sim()
            self.addCleanup(sim.stop)
            if ctl("tune", sim.port, "101.9")[0] != 0:
                return "the tune before the scan failed"
            before = cooked_fast(sim.port)
            start = len(sim.rx_lines())
            proc = subprocess.Popen([CTL, "scan", sim.port], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
            # Some steps in: the tuner muted on one of them.
            stepping = wait_until(lambda: sim.rx_lines()[start:].count("RATO4=") >= 3, 20)
            proc.send_signal(sig)
            out, err = proc.communicate(timeout=30 * SLOW)
            home = wait_until(lambda: tuner_writes(sim)[-1][0] == word(101.9) and not tuner_writes(sim)[-1][2], 5)
            return stepping, proc.returncode, out, err, before, state(sim.port), tuner_writes(sim)[-1], home, sim

        cases = ENDING + CLOSE_REQUESTS + [signal.SIGPIPE]
        results = each(cases, run)
        for sig in cases:
            with self.subTest(name(sig)):
                self.assertNotIsInstance(results[sig], (Exception, str), results[sig])
                stepping, status, out, err, before, after, last, home, sim = results[sig]
                self.assertTrue(stepping, "the scan did not start")
                if sig == signal.SIGPIPE:
                    self.assertEqual((status, err), (0, b""))
                    self.assertIn(b"101.90 6 mono", out)
                else:
                    # A close request too: given back, then ended by the signal itself.
                    self.assertEqual(status, -sig, err)
                    self.assertEqual((out, err), (b"", b""), "nothing printed after a stop")
                self.assertEqual(after, before, "the port's settings or exclusive mode")
                self.assertTrue(home, "the tuner's last write: %s" % (last,))
                self.assertEqual((last[0], last[2], last[3]), (word(101.9), False, False))
                self.assertEqual(keys(ctl("status", sim.port)[1])["frequency"], "101.90")

    def test_a_reader_that_stalls_holds_no_port_and_a_close_request_ends_the_write(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        before = cooked_fast(sim.port)
        folder = tempfile.mkdtemp(prefix="ctl-fifo-")
        self.addCleanup(shutil.rmtree, folder, True)
        fifo = os.path.join(folder, "out")
        os.mkfifo(fifo)
        # A reader that opens the pipe and never reads; its buffer the smallest there is,
        # so the scan's 411 lines fill it.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)
        with open(fifo, "wb") as out:
            proc = subprocess.Popen([CTL, "scan", sim.port, "--all", "--step", "50"], stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        # The scan is done and its data waits on the pipe: by then the port is closed as found.
        self.assertTrue(wait_until(lambda: sim.rx_lines().count("RATO4=") >= 411 and
                                   [k for _, k, _ in sim.events()][-1:] == ["CLOSE"], 60), "never closed")
        self.assertIsNone(proc.poll(), "the write did not block")
        self.assertEqual(state(sim.port), before)
        # Back as the module booted it: muted and in stand-by on 87.5 MHz.
        self.assertEqual(tuner_writes(sim)[-1][1], tuner_writes(sim)[0][1])
        proc.send_signal(signal.SIGTERM)
        try:
            status = proc.wait(10 * SLOW)
        except subprocess.TimeoutExpired:
            status = None
        self.assertEqual(status, -signal.SIGTERM, "a close request did not end the blocked write")
        self.assertEqual(proc.stderr.read(), b"")
        self.assertEqual(state(sim.port), before)

    def test_a_close_request_ends_a_scan_whose_terminal_is_stopped_and_puts_all_back(self):
        # The progress line goes to a terminal stopped with Ctrl-S: the scan blocks in it,
        # the tuner muted on a step, and again in the line's clearing after a close request.
        sim = Sim()
        self.addCleanup(sim.stop)
        self.assertEqual(ctl("tune", sim.port, "101.9")[0], 0)
        before = cooked_fast(sim.port)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        attrs = termios.tcgetattr(slave)
        attrs[0] |= termios.IXON
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        proc = subprocess.Popen([CTL, "scan", sim.port], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=slave)
        os.close(slave)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.assertIn(b"scanning 8", read_until(master, b"scanning 8", 20 * SLOW))
        os.write(master, b"\x13")  # Ctrl-S
        # Stuck: no more steps reach the module (those on their way came in the meantime).
        def still():
            count = len(sim.rx_lines())
            time.sleep(0.5)
            return len(sim.rx_lines()) == count and sim.rx_lines().count("RATO4=") < 206
        self.assertTrue(wait_until(still, 10 * SLOW), "the scan went on")
        self.assertNotEqual(state(sim.port), before)
        self.assertTrue(tuner_writes(sim)[-1][2], "muted on a step")
        proc.send_signal(signal.SIGTERM)
        try:
            status = proc.wait(30 * SLOW)
        except subprocess.TimeoutExpired:
            status = None
        self.assertEqual(status, -signal.SIGTERM, "a close request did not end the blocked write")
        self.assertEqual(proc.stdout.read(), b"")
        self.assertEqual(state(sim.port), before)
        self.assertTrue(wait_until(lambda: tuner_writes(sim)[-1][0::2] == (word(101.9), False), 5),
                        tuner_writes(sim)[-1])

    def test_a_write_to_standard_output_that_fails_ends_the_run_with_status_four(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        before = cooked_fast(sim.port)
        message = b"tolvenar-ctl: cannot write to standard output: No space left on device\n"
        for args in (["status", sim.port], ["scan", sim.port, "--from", "99", "--to", "100"], ["ports"],
                     ["--version"], ["--help"]):
            with self.subTest(args[0]):
                with open("/dev/full", "wb") as full:
                    r = subprocess.run([CTL, *args], stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                                       timeout=60 * SLOW)
                # ports also says so when the machine has none of the ports it lists.
                notice = b"tolvenar-ctl: none of the ports the panel searches is present: plug the board in\n"
                stderr = r.stderr[len(notice):] if args == ["ports"] and r.stderr.startswith(notice) else r.stderr
                self.assertEqual((r.returncode, stderr), (4, message))
                self.assertEqual(state(sim.port), before)


class IgnoredAtStart(unittest.TestCase):
    """A close request a program was started with ignored (nohup's SIGHUP, the SIGINT and
    SIGQUIT of a script's background job) stays ignored: the program runs on as before."""

    IGNORED = ["sh", "-c", "trap '' HUP INT QUIT; exec \"$0\" \"$@\""]

    def test_the_panel_runs_on_and_ends_by_sigterm_as_ever(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        panel = Panel(argv=[*self.IGNORED, TOLVENAR, sim.port])
        self.addCleanup(panel.kill)
        self.assertTrue(panel.wait_output("MODO WINDOWS\n"), panel.output)
        self.assertGreaterEqual(len(sim.wait_rx(STARTUP_LINES, timeout=15)), STARTUP_LINES)
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            panel.proc.send_signal(sig)
        sent = len(sim.rx_lines())
        # Two polls after them: a panel that took one as a close request sends one at most.
        self.assertTrue(wait_until(lambda: sim.rx_lines()[sent:].count("RATO4=") >= 2, 30), sim.rx_lines()[sent:])
        self.assertIsNone(panel.proc.poll(), panel.output)
        panel.proc.send_signal(signal.SIGTERM)
        self.assertEqual(panel.wait_exit(), 0, panel.output)

    def test_a_scan_runs_to_its_end(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        start = len(sim.rx_lines())
        proc = subprocess.Popen([*self.IGNORED, CTL, "scan", sim.port], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.assertTrue(wait_until(lambda: sim.rx_lines()[start:].count("RATO4=") >= 3, 20), "the scan did not start")
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            proc.send_signal(sig)
        out, err = proc.communicate(timeout=120 * SLOW)
        self.assertEqual((proc.returncode, err), (0, b""))
        self.assertIn(b"101.90 6 mono", out)


class Emulators(unittest.TestCase):
    def check(self, start):
        folder = tempfile.mkdtemp(prefix="ending-link-")
        self.addCleanup(shutil.rmtree, folder, True)

        def run(sig):
            link = os.path.join(folder, "tty-%d" % sig)
            tool = start(link)
            target = os.readlink(link)
            tool.proc.send_signal(sig)
            try:
                status = tool.proc.wait(1 if sig == signal.SIGPIPE else 30 * SLOW)
            except subprocess.TimeoutExpired:
                status = None
                if sig == signal.SIGPIPE:
                    tool.proc.send_signal(signal.SIGTERM)
                    status = (None, tool.proc.wait(30 * SLOW))
            return target, status, os.path.lexists(link)

        cases = ENDING + CLOSE_REQUESTS + [signal.SIGPIPE]
        results = each(cases, run)
        for sig in cases:
            with self.subTest(name(sig)):
                self.assertNotIsInstance(results[sig], Exception, results[sig])
                target, status, left = results[sig]
                want = 0 if sig in CLOSE_REQUESTS else (None, 0) if sig == signal.SIGPIPE else -sig
                self.assertEqual(status, want)
                self.assertFalse(left, "the link to %s outlived the program" % target)

    def check_the_links_first_instant(self, program, *options):
        # A signal the moment the link exists (raised as symlink returns, from the
        # preloaded tests/program/fail_calls.c): the handlers were there before it.
        folder = tempfile.mkdtemp(prefix="first-link-")
        self.addCleanup(shutil.rmtree, folder, True)
        for sig in (signal.SIGUSR1, signal.SIGSEGV, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(name(sig)):
                link = os.path.join(folder, "tty-%d" % sig)
                env = dict(os.environ, LD_PRELOAD=FAIL_CALLS, TOLVENAR_RAISE_AFTER_SYMLINK=str(sig),
                           ASAN_OPTIONS=os.environ["ASAN_OPTIONS"] + ":verify_asan_link_order=0")
                proc = subprocess.Popen([program, "--link", link, "--log", os.path.join(folder, "log"), *options],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=env)
                self.addCleanup(lambda p=proc: p.poll() is None and (p.kill(), p.wait()))
                try:
                    out, err = proc.communicate(timeout=30 * SLOW)
                except subprocess.TimeoutExpired:
                    out, err = None, b"still running"
                # A close request waits, blocked, for the run's first wait: the orderly end.
                self.assertEqual(proc.returncode, 0 if sig in CLOSE_REQUESTS else -sig, err)
                self.assertFalse(os.path.lexists(link), "the link outlived the program")

    def test_radio_sim_removes_its_link_and_ends_by_each_ending_signal(self):
        def start(link):
            sim = Sim(link=link)
            self.addCleanup(sim.stop)
            return sim
        self.check(start)

    def test_radio_sim_meets_a_signal_in_its_links_first_instant(self):
        self.check_the_links_first_instant(RADIO_SIM)

    @needs_installed(board_built(), "radio-board or the firmware is not built")
    def test_radio_board_meets_a_signal_in_its_links_first_instant(self):
        self.check_the_links_first_instant(RADIO_BOARD)

    @needs_installed(board_built(), "radio-board or the firmware is not built")
    def test_radio_board_removes_its_link_and_ends_by_each_ending_signal(self):
        def start(link):
            board = Board("--link", link)
            self.addCleanup(board.cleanup)
            return board
        self.check(start)


if __name__ == "__main__":
    unittest.main()
