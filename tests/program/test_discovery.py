"""The search for the module, run by the real program over the real port names: each
case runs in a private mount namespace whose /dev holds only what the case puts there."""

import unittest

from harness import TOLVENAR, Sim, can_unshare, search_panel


@unittest.skipUnless(can_unshare(), "needs root and mount namespaces")
class Discovery(unittest.TestCase):
    def test_no_module_anywhere(self):
        panel = search_panel(self, {})
        self.assertEqual(panel.wait_exit(), 0)
        self.assertTrue(panel.output.endswith("Radio no found \nNo RADIO -1\n"), panel.output)
        self.assertNotIn("MODO WINDOWS", panel.output)

    def test_two_arguments_search_and_find_the_module(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        panel = search_panel(self, {"ttyACM1": sim.port}, "first", "second")
        self.assertTrue(panel.wait_output("MODO WINDOWS\n", timeout=20), panel.output)
        lines = panel.output.split("\n")
        self.assertEqual(lines[0], "Tolvenar")
        self.assertEqual(lines[1], TOLVENAR)
        self.assertEqual(lines[2:5], ["YES /dev/ttyACM1", "Radio found at /dev/ttyACM1",
                                      "YES /dev/ttyACM1"])
        self.assertNotIn("first", panel.output)
        self.assertEqual(sim.rx_lines()[:3], ["", "", "RADIO1="])
        panel.terminate()
        self.assertEqual(panel.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
