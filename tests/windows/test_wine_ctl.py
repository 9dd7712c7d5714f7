"""tolvenar-ctl.exe under Wine against radio-sim on a COM port that is a pseudo-terminal:
status, tune and scan say what the Linux program says, with the same statuses, and the
port is given back as it was found."""

import os
import subprocess
import unittest

import wine
from test_wine import dcb_state

CTL = os.path.join(wine.WIN_BUILD, "tolvenar-ctl.exe")
STATIONS = ["88.00 12 stereo", "94.70 10 stereo", "96.20 8 mono", "99.80 13 stereo", "101.90 6 mono",
            "103.50 15 stereo"]


def setUpModule():
    wine.prepare(keep_desktop=False)


def tearDownModule():
    wine.finish()


def ctl(*args, timeout=120):
    """tolvenar-ctl.exe to its end, its streams on pipes: (status, stdout, stderr), line ends as
    Linux has them (the C runtime writes CR LF to a pipe)."""
    r = subprocess.run(["wine", CTL, *args], env=wine.wine_env(), stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=timeout)
    return (r.returncode, r.stdout.decode("latin-1").replace("\r\n", "\n"),
            r.stderr.decode("latin-1").replace("\r\n", "\n"))


def keys(out):
    return dict(line.split(" ", 1) for line in out.splitlines())


class OnTheEmulator(unittest.TestCase):
    def test_the_name_demo_is_the_module_the_program_carries(self):
        wine.clear_ports()
        status, out, err = ctl("status", "demo:")
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(keys(out)["frequency"], "87.50")  # as the module boots
        status, out, err = ctl("scan", "demo:")
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(out.splitlines(), STATIONS)
        self.assertEqual(ctl("status", "Demo:")[0], 2)


class OnACOMPort(unittest.TestCase):
    def test_status_tune_and_scan(self):
        sim = wine.com_port(self, "com3", cooked=True)
        before = dcb_state(sim.port)
        status, out, err = ctl("status", "com3")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(keys(out), {"frequency": "87.50", "ready": "no", "band-limit": "no", "level": "0",
                                     "stereo": "no", "if": "0", "tuner": "tea5767"})
        self.assertEqual(ctl("tune", "com3", "99.8"), (0, "", ""))
        lines = sim.rx_lines()
        i = lines.index("DATO1=47")
        self.assertEqual(lines[i:i + 3], ["DATO1=47", "DATO2=178", "DATO4=16"])
        self.assertEqual(keys(ctl("status", "com3")[1])["level"], "13")
        status, out, err = ctl("scan", "com3")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines(), STATIONS)
        self.assertEqual(keys(ctl("status", "com3")[1])["frequency"], "99.80")
        self.assertEqual(dcb_state(sim.port), before, "the port's settings as they were")

    def test_without_a_port_the_search_names_what_it_found(self):
        wine.plain_port(self, "com1")
        sim = wine.com_port(self, "com2")
        status, out, err = ctl("status")
        self.assertEqual((status, err), (0, "tolvenar-ctl: module found at com2\n"))
        self.assertEqual(keys(out)["tuner"], "tea5767")
        self.assertIn("RATO4=", sim.rx_lines())

    def test_ports_lists_the_com_ports_present(self):
        wine.com_port(self, "com3")
        wine.plain_port(self, "com5")
        wine.com_port(self, "com12")
        status, out, err = ctl("ports")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines(), ["com3 present allowed free", "com5 present allowed free",
                                            "\\\\.\\COM12 present allowed free"])
        status, out, err = ctl("ports", "--probe")
        self.assertEqual(out.splitlines(), ["com3 present allowed free module", "com5 present allowed free silent",
                                            "\\\\.\\COM12 present allowed free module"])

    def test_ports_with_no_com_port_present_says_so_on_standard_error(self):
        wine.clear_ports()
        self.assertEqual(ctl("ports"), (0, "", "tolvenar-ctl: none of the ports the panel searches is present: "
                                               "plug the board in\n"))

    def test_statuses_of_what_goes_wrong(self):
        wine.plain_port(self, "com4")
        cases = [(["tune", "com4", "abc"], 1, "tolvenar-ctl: not a frequency in MHz: abc"),
                 (["tune", "com4", "120"], 1, "tolvenar-ctl: 120 MHz is outside the band, 87.5 to 108.0 MHz"),
                 (["status", "com9"], 2, "tolvenar-ctl: no port com9"),
                 (["status", "com4"], 2, "tolvenar-ctl: no module answers on com4")]
        for args, want, message in cases:
            with self.subTest(args):
                status, out, err = ctl(*args)
                self.assertEqual((status, out, err.splitlines()[0]), (want, "", message))


if __name__ == "__main__":
    unittest.main()
