"""The dashboard never shows an offline device's outlets as current: they read unknown with the
state last known, greyed, and their switches are disabled until the device is back.

Run: /usr/bin/python3 test_stale.py StaleTest.test_offline_outlets_are_greyed_and_cannot_be_switched
Settings come from the environment as for test_dashboard.py."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import TOKENS, wait_until  # noqa: E402

DEVICE = "dev-0001"


class StaleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chromium, cls.driver_path = harness.find_browser()
        cls.pdulinkd = harness.setting("PDULINKD")
        cls.pdusim = harness.setting("PDUSIM")
        cls.web_root = harness.setting("PDULINK_WEB_ROOT")
        if not (cls.pdulinkd and cls.pdusim and cls.web_root):
            raise unittest.SkipTest("PDULINKD, PDUSIM and PDULINK_WEB_ROOT must be set")

    def setUp(self):
        self.base = harness.setting("PDULINK_ARTEFACTS") or tempfile.mkdtemp(prefix="dashboard-")
        self.dir = os.path.join(self.base, "stale")
        os.makedirs(self.dir, exist_ok=True)
        self.parts = []
        self.daemon = harness.Daemon(self.pdulinkd, self.dir, self.web_root, interval_s=1)
        self.daemon.start()
        self.parts.append(self.daemon)
        # No --reconnect: a device told to disconnect stays away.
        self.sim = harness.Sim(self.pdusim, self.daemon, self.dir, 1, ("--heartbeat", "1"))
        self.parts.append(self.sim)
        wait_until(lambda: self.daemon.online() == [DEVICE], 10, "the device to be online")
        self.browser = harness.Browser(self.chromium, self.driver_path, self.dir)
        self.parts.append(self.browser)
        self.d = self.browser.driver

    def tearDown(self):
        for part in reversed(self.parts):
            part.stop()

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def rows(self):
        """(state text, greyed, every switch disabled) of each outlet row."""
        return self.js("""
            return Array.from(document.querySelectorAll('#outlet-body tr')).map(function (tr) {
              var buttons = Array.from(tr.querySelectorAll('button'));
              return [tr.querySelector('td.state').textContent, tr.classList.contains('stale'),
                      buttons.length > 0 && buttons.every(function (b) { return b.disabled; })];
            });""")

    def open_device(self):
        from selenium.webdriver.common.by import By
        self.d.get(self.daemon.base + "/")
        wait_until(lambda: self.js("return !document.getElementById('sign-in').hidden;"), 10,
                   "the sign-in form")
        self.d.find_element(By.ID, "token").send_keys(TOKENS["operator"])
        self.d.find_element(By.CSS_SELECTOR, "#sign-in-form button[type=submit]").click()
        wait_until(lambda: self.js("return !document.getElementById('fleet').hidden;"), 10,
                   "the fleet view")
        self.d.get(self.daemon.base + "/#/device/" + DEVICE)
        wait_until(lambda: "line" in (self.js(
            "return document.getElementById('device-facts').textContent;") or ""), 10,
            "the device's facts")

    def test_offline_outlets_are_greyed_and_cannot_be_switched(self):
        status, body = self.daemon.api("POST", "/api/v1/devices/%s/outlets/2/power" % DEVICE,
                                       {"state": "on"}, role="operator")
        self.assertEqual(status, 200, body)
        self.open_device()
        wait_until(lambda: self.rows()[1][0] == "\u25CF On", 10, "outlet 2 on")
        self.assertEqual({(r[1], r[2]) for r in self.rows()}, {(False, False)})
        self.sim.command("disconnect " + DEVICE)
        # Live, from the presence event; then the same from the API after a reload.
        for how in ("live", "reloaded"):
            with self.subTest(how):
                if how == "reloaded":
                    self.d.refresh()
                wait_until(lambda: all(r[0].startswith("? Unknown") for r in self.rows()), 10,
                           "every outlet unknown")
                rows = self.rows()
                self.assertTrue(rows[1][0].startswith("? Unknown (last on at "), rows)
                self.assertTrue(rows[0][0].startswith("? Unknown (last off at "), rows)
                self.assertEqual({(r[1], r[2]) for r in rows}, {(True, True)}, rows)
        self.assertTrue(self.d.save_screenshot(os.path.join(self.base, "stale.png")))
        self.assertEqual(self.browser.errors(), [])


if __name__ == "__main__":
    unittest.main()
