"""pductl --server: the same commands against a running pdulinkd."""

import json
import os
import subprocess
import unittest

from daemon_fixture import TOKENS, Daemon

PDUCTL = os.environ.get("PDUCTL", "pductl")


class PductlServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon()
        cls.addClassCleanup(cls.d.close)
        cls.d.start_sim(count=1)
        cls.url = "http://127.0.0.1:%d" % cls.d.http_port

    def pductl(self, *args, env=None):
        run = subprocess.run([PDUCTL] + list(args), capture_output=True, text=True, timeout=30,
                             env=dict(os.environ, **(env or {})))
        return run.returncode, run.stdout, run.stderr

    def test_commands_in_json(self):
        code, out, err = self.pductl("--server", self.url, "--token", TOKENS["operator"],
                                     "--json", "list; on dev-0001 1,3; states dev-0001; "
                                     "cycle dev-0001 3 0.2; telemetry dev-0001")
        self.assertEqual(code, 0, err)
        lines = [json.loads(line) for line in out.splitlines()]
        types = [line["type"] for line in lines]
        self.assertEqual(types[:3], ["devices", "switch", "states"], out)
        self.assertEqual(lines[0]["devices"][0]["id"], "dev-0001")
        self.assertEqual(lines[2]["outlets"][:3], [True, False, True], out)
        self.assertEqual((lines[3]["type"], lines[3]["outlet"]), ("cycled", 3))
        self.assertEqual(lines[4]["type"], "telemetry")
        self.assertEqual(self.d.outlet_state("dev-0001", 3), "on")

    def test_environment_and_refusals(self):
        env = {"PDULINK_SERVER": self.url, "PDULINK_TOKEN": TOKENS["viewer"]}
        code, out, err = self.pductl("list", env=env)
        self.assertEqual(code, 0, err)
        self.assertIn("dev-0001", out)
        code, out, err = self.pductl("on dev-0001 2", env=env)
        self.assertEqual(code, 1)
        self.assertIn("403 forbidden", err)
        code, out, err = self.pductl("--server", self.url, "--token", "wrong", "list")
        self.assertEqual(code, 1)
        self.assertIn("401 unauthorized", err)
        self.assertNotIn("wrong", err.replace("wrong token", ""))


if __name__ == "__main__":
    unittest.main()
