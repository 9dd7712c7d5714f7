"""The search for the module, run by the real program over the real port names: each
case runs in a private mount namespace whose /dev holds only what the case puts there."""

import os
import shutil
import subprocess
import unittest

from harness import BUILD_DIR, TOLVENAR, WRAPPER, Panel, Sim

NS_SCRIPT = r"""
set -e
mkdir -p "$NS/pts"
mount --bind /dev/pts "$NS/pts"
mount -t tmpfs tolvenar-dev /dev
mkdir /dev/pts
mount --move "$NS/pts" /dev/pts
mknod -m 666 /dev/null c 1 3
for link in $LINKS; do ln -s "${link#*=}" "/dev/${link%%=*}"; done
exec "$@"
"""


def can_unshare():
    if shutil.which("unshare") is None or os.geteuid() != 0:
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


@unittest.skipUnless(can_unshare(), "needs root and mount namespaces")
class Discovery(unittest.TestCase):
    def run_panel(self, links, *args):
        ns = os.path.join(BUILD_DIR, "ns-%d" % os.getpid())
        os.makedirs(ns, exist_ok=True)
        self.addCleanup(shutil.rmtree, ns, True)
        env = {"NS": ns, "LINKS": " ".join("%s=%s" % kv for kv in links.items())}
        argv = ["unshare", "-m", "sh", "-c", NS_SCRIPT, "sh", *WRAPPER, TOLVENAR, *args]
        panel = Panel(argv=argv, env=env)
        self.addCleanup(panel.kill)
        return panel

    def test_no_module_anywhere(self):
        panel = self.run_panel({})
        self.assertEqual(panel.wait_exit(), 0)
        self.assertTrue(panel.output.endswith("Radio no found \nNo RADIO -1\n"), panel.output)
        self.assertNotIn("MODO WINDOWS", panel.output)

    def test_two_arguments_search_and_find_the_module(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        panel = self.run_panel({"ttyACM1": sim.port}, "first", "second")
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
