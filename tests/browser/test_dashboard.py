"""The dashboard in a real browser against a real pdulinkd with pdusim devices.

Run one case: /usr/bin/python3 test_dashboard.py DashboardTest.test_switch_outlet
Settings come from the environment (CTest sets them): PDULINKD, PDUSIM, PDULINK_WEB_ROOT,
PDULINK_ARTEFACTS, and optionally PDULINK_CHROMIUM, PDULINK_CHROMEDRIVER."""

import json
import os
import statistics
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import TOKENS, wait_until  # noqa: E402

DEVICES = ["dev-0001", "dev-0002", "dev-0003"]
PROTECTED = {"device": "dev-0001", "outlet": 3, "name": "db-1", "protected": True}
NAMED = {"device": "dev-0001", "outlet": 1, "name": "web-1"}
# A device's warning on the page within this, median of five (recorded, not asserted).
WARNING_TARGET_MS = 500

# Records each text a node takes, with the wall-clock time it took it, so that a test can
# ask afterwards whether a short-lived text ("waiting for the device") was ever shown and
# when a text first appeared, without polling at a coarse interval.
WATCH_JS = """
var node = document.querySelector(arguments[0]);
var log = window.__watch || (window.__watch = {});
var key = arguments[1];
log[key] = [];
var seen = function () { log[key].push([Date.now(), node.textContent]); };
seen();
new MutationObserver(seen).observe(node, {subtree: true, childList: true, characterData: true});
"""


def artefacts(case):
    base = harness.setting("PDULINK_ARTEFACTS") or tempfile.mkdtemp(prefix="dashboard-")
    folder = os.path.join(base, case)
    os.makedirs(folder, exist_ok=True)
    return base, folder


class DashboardTest(unittest.TestCase):
    sim_options = ("--sensor", "--reconnect", "--reconnect-delay", "1500", "--heartbeat", "1")

    @classmethod
    def setUpClass(cls):
        cls.chromium, cls.driver_path = harness.find_browser()
        cls.pdulinkd = harness.setting("PDULINKD")
        cls.pdusim = harness.setting("PDUSIM")
        cls.web_root = harness.setting("PDULINK_WEB_ROOT")
        if not (cls.pdulinkd and cls.pdusim and cls.web_root):
            raise unittest.SkipTest("PDULINKD, PDUSIM and PDULINK_WEB_ROOT must be set")

    def setUp(self):
        self.base_dir, self.dir = artefacts(self.id().split(".")[-1])
        self.daemon = harness.Daemon(self.pdulinkd, self.dir, self.web_root,
                                     outlets=(PROTECTED, NAMED), interval_s=1)
        self.addCleanup(self.daemon.close)
        self.daemon.start()
        self.sim = harness.Sim(self.pdusim, self.daemon, self.dir, len(DEVICES), self.sim_options)
        self.addCleanup(self.sim.close)
        wait_until(lambda: self.daemon.online() == DEVICES, 10, "the devices to be online")
        self.browser = harness.Browser(self.chromium, self.driver_path, self.dir)
        self.addCleanup(self.browser.close)
        self.d = self.browser.driver

    # --- the page, as a person uses it ---------------------------------------------------

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def visible(self, element_id):
        return self.js("var e = document.getElementById(arguments[0]);"
                       "return !!e && !e.hidden && e.offsetParent !== null;", element_id)

    def text(self, selector):
        return self.js("var e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                       selector)

    def sign_in(self, role, expect_devices=True):
        from selenium.webdriver.common.by import By
        self.d.get(self.daemon.base + "/")
        wait_until(lambda: self.visible("sign-in"), 10, "the sign-in form")
        field = self.d.find_element(By.ID, "token")
        field.send_keys(TOKENS.get(role, role))
        self.d.find_element(By.CSS_SELECTOR, "#sign-in-form button[type=submit]").click()
        if expect_devices:
            wait_until(lambda: self.visible("fleet"), 10, "the fleet view")
            wait_until(lambda: self.row_ids() == DEVICES, 10, "a row per device")

    def row_ids(self):
        return self.js("return Array.from(document.querySelectorAll('#fleet-body tr[data-id]'))"
                       ".map(function (tr) { return tr.dataset.id; });")

    def cell(self, device, column):
        return self.text('#fleet-body tr[data-id="%s"] > :nth-child(%d)' % (device, column))

    def open_device(self, device):
        self.d.get(self.daemon.base + "/#/device/" + device)
        wait_until(lambda: self.visible("device"), 10, "the device view")
        wait_until(lambda: "Online" in (self.text("#device-facts") or ""), 10, "the device's facts")

    def outlet(self, n, part):
        return self.text('#outlet-body tr[data-outlet="%d"] %s' % (n, part))

    def click_switch(self, n, state):
        from selenium.webdriver.common.by import By
        self.d.find_element(By.CSS_SELECTOR, '#outlet-body tr[data-outlet="%d"] button.switch-%s'
                            % (n, state)).click()

    def watched(self, key):
        return self.js("return (window.__watch || {})[arguments[0]] || [];", key)

    def api_state(self, device, n):
        status, body = self.daemon.api("GET", "/api/v1/devices/%s/outlets" % device, role="viewer")
        self.assertEqual(status, 200, body)
        items = body["outlets"] if isinstance(body, dict) else body
        return next(o for o in items if o["outlet"] == n)["state"]

    def screenshot(self, name):
        path = os.path.join(self.base_dir, name)
        self.assertTrue(self.d.save_screenshot(path), path)

    def record(self, name, value):
        with open(os.path.join(self.base_dir, "figures-%s.json" % name), "w") as f:
            json.dump(value, f, indent=2, sort_keys=True)

    def assert_no_page_errors(self):
        self.assertEqual(self.browser.errors(), [])
        # The token travels in the Authorization header of API calls only: never in a URL,
        # never to a static file.
        sent = self.browser.requests()
        self.assertTrue(sent)
        for url, headers in sent:
            self.assertNotIn("token", url.lower())
            for token in TOKENS.values():
                self.assertNotIn(token, url)
            if "/api/" not in url:
                self.assertNotIn("authorization", headers, url)
            # The role comes from /api/v1/whoami, not from trying requests it may not make.
            self.assertNotIn("/api/v1/audit", url)
            self.assertFalse(url.endswith("/api/v1/jobs/0"), url)

    # --- the cases -------------------------------------------------------------------------

    def test_wrong_token_refused(self):
        self.sign_in("not-a-token-of-this-daemon", expect_devices=False)
        wait_until(lambda: "refused" in (self.text("#sign-in-error") or ""), 10, "the refusal")
        self.assertFalse(self.visible("fleet"))
        self.assertIsNone(self.js("return sessionStorage.getItem('pdulink.token');"))
        self.assertEqual(self.row_ids(), [])

    def switch_on(self, device, outlets):
        status, body = self.daemon.api("POST", "/api/v1/devices/%s/power" % device,
                                       {"outlets": outlets, "state": "on"}, role="operator")
        self.assertEqual(status, 200, body)

    def test_fleet_lists_sorts_and_filters(self):
        from selenium.webdriver.common.by import By
        for i, device in enumerate(DEVICES):
            self.switch_on(device, [1, 2, 4, 5, 6, 7, 8][: 3 + 2 * i])
        self.sign_in("admin")
        self.assertEqual(self.text("#count"), "3 online / 3 devices")
        self.assertIn("admin", self.text("#who"))
        self.assertIn("Online", self.cell("dev-0002", 2))
        self.assertIn("since", self.cell("dev-0002", 2))
        self.assertEqual(self.cell("dev-0002", 3), "127.0.0.1")
        # Telemetry and sensor readings arrive with the daemon's polling (every second here).
        for column in (5, 6, 7, 9, 10):
            wait_until(lambda: self.cell("dev-0003", column), 10, "column %d of dev-0003" % column)
        self.assertGreater(float(self.cell("dev-0003", 7)), 100.0)   # volts
        self.assertEqual(self.js("return sessionStorage.getItem('pdulink.token');"), TOKENS["admin"])

        self.d.find_element(By.CSS_SELECTOR, 'th[data-key="id"] button').click()
        wait_until(lambda: self.row_ids() == DEVICES[::-1], 5, "the rows in descending order")
        self.assertEqual(self.js("return document.querySelector('th[data-key=id]')"
                                 ".getAttribute('aria-sort');"), "descending")
        self.d.find_element(By.CSS_SELECTOR, 'th[data-key="id"] button').click()
        box = self.d.find_element(By.ID, "filter")
        box.send_keys("0002")
        wait_until(lambda: self.row_ids() == ["dev-0002"], 5, "the filtered row")
        self.assertIn("1 of 3", self.text("#shown"))
        box.clear()
        box.send_keys(" ")
        wait_until(lambda: self.row_ids() == DEVICES, 5, "every row again")
        self.sim.command("warn dev-0003 A door=open")
        wait_until(lambda: "alarm A" in self.cell("dev-0003", 11), 5, "the warning in the row")
        wait_until(lambda: float(self.cell("dev-0003", 5) or 0) > 0, 10, "dev-0003's power")
        self.screenshot("fleet.png")
        self.assert_no_page_errors()

    def test_switch_outlet(self):
        self.sign_in("operator")
        self.open_device("dev-0001")
        wait_until(lambda: self.outlet(1, ".name") == "web-1", 10, "the outlet's name")
        wait_until(lambda: self.outlet(2, "td.state") in ("\u25CF On", "\u25CB Off"), 10,
                   "outlet 2's state")
        before = self.api_state("dev-0001", 2)
        target = "off" if before == "on" else "on"
        self.js(WATCH_JS, '#outlet-body tr[data-outlet="2"] .result', "result")
        self.click_switch(2, target)
        wait_until(lambda: self.outlet(2, ".result") == "confirmed " + target, 10, "the confirmation")
        texts = [t for _, t in self.watched("result")]
        self.assertTrue(any(t.startswith("waiting for the device") for t in texts), texts)
        self.assertIn(target.capitalize(), self.outlet(2, "td.state"))
        self.assertEqual(self.api_state("dev-0001", 2), target)

        # A cycle runs as a job: waiting until the job's events say it is done, then on.
        self.click_switch(2, "cycle")
        wait_until(lambda: (self.outlet(2, ".result") or "").startswith("waiting for the device"), 5,
                   "the cycle to start")
        wait_until(lambda: self.outlet(2, ".result") == "confirmed cycle", 15, "the cycle's end")
        self.assertEqual(self.api_state("dev-0001", 2), "on")
        self.assert_no_page_errors()

    def test_protected_outlet_needs_typed_confirmation(self):
        from selenium.webdriver.common.by import By
        self.sign_in("admin")
        self.open_device("dev-0001")
        wait_until(lambda: self.outlet(3, ".name") == "db-1", 10, "the protected outlet's name")
        self.assertTrue(self.js("return !document.querySelector("
                                "'#outlet-body tr[data-outlet=\"3\"] .protected').hidden;"))
        before = self.api_state("dev-0001", 3)
        target = "off" if before == "on" else "on"
        self.click_switch(3, target)
        wait_until(lambda: self.js("return document.getElementById('confirm').open;"), 5, "the dialog")
        field = self.d.find_element(By.ID, "confirm-input")
        field.send_keys("db-2")
        self.d.find_element(By.ID, "confirm-ok").click()
        wait_until(lambda: "exactly" in self.text("#confirm-error"), 5, "the mismatch")
        self.assertTrue(self.js("return document.getElementById('confirm').open;"))
        self.assertEqual(self.api_state("dev-0001", 3), before)
        field.clear()
        field.send_keys("db-1")
        self.d.find_element(By.ID, "confirm-ok").click()
        wait_until(lambda: self.outlet(3, ".result") == "confirmed " + target, 10, "the confirmation")
        self.assertEqual(self.api_state("dev-0001", 3), target)

        # An operator may confirm too, but the daemon refuses and the page says why.
        self.d.find_element(By.ID, "sign-out").click()
        self.sign_in("operator")
        self.open_device("dev-0001")
        wait_until(lambda: self.outlet(3, ".name") == "db-1", 10, "the protected outlet's name")
        self.click_switch(3, before)
        wait_until(lambda: self.js("return document.getElementById('confirm').open;"), 5, "the dialog")
        self.d.find_element(By.ID, "confirm-input").send_keys("db-1")
        self.d.find_element(By.ID, "confirm-ok").click()
        wait_until(lambda: "failed" in self.js("return document.querySelector("
                                               "'#outlet-body tr[data-outlet=\"3\"] .result').className;"),
                   10, "the refusal")
        self.assertTrue(self.outlet(3, ".result"))
        self.assertNotIn("waiting", self.outlet(3, ".result"))
        self.assertEqual(self.api_state("dev-0001", 3), target)

    def test_warning_appears_live(self):
        self.switch_on("dev-0002", [1, 3, 4, 6])
        self.sign_in("operator")
        latencies = []
        for i in range(5):
            code = "ABCDE"[i]
            self.js(WATCH_JS, '#fleet-body tr[data-id="dev-0002"] > :nth-child(11)', "w")
            sent = time.time()
            self.sim.command("warn dev-0002 %s door=open n=%d" % (code, i))
            shown_as = "alarm " + code
            wait_until(lambda: any(shown_as in t for _, t in self.watched("w")), 5, shown_as)
            shown = next(ms for ms, t in self.watched("w") if shown_as in t)
            latencies.append(shown - sent * 1000.0)
        self.assertEqual(self.d.current_url.split("#")[0], self.daemon.base + "/")
        # The figure is kept, and its target told, not asserted: on a loaded machine any
        # figure of time can be missed by a correct page.
        median = statistics.median(latencies)
        met = median < WARNING_TARGET_MS
        self.record("warning_to_page_ms", {"samples": [round(x, 1) for x in latencies],
                                           "median": round(median, 1), "max": round(max(latencies), 1),
                                           "target_ms": WARNING_TARGET_MS, "target_met": met})
        print("warning to page: median %.1f ms, max %.1f ms (target %d ms: %s)" % (
            median, max(latencies), WARNING_TARGET_MS, "met" if met else "missed"))

        # In the device view the warning lists with its time, type and the device's items.
        self.open_device("dev-0002")
        wait_until(lambda: self.js("return document.querySelectorAll('#warning-body tr').length") >= 5,
                   10, "the stored warnings")
        self.js(WATCH_JS, "#warning-body", "list")
        self.sim.command("warn dev-0002 G door=closed")
        wait_until(lambda: "door=closed" in (self.text("#warning-body tr:first-child") or ""), 5,
                   "the new warning on top")
        first = self.text("#warning-body tr:first-child td:nth-child(2)")
        self.assertEqual(first, "alarm G")
        self.assertRegex(self.text("#warning-body tr:first-child td:first-child"), r"\d\d:\d\d:\d\d")
        wait_until(lambda: self.js("var c = Chart.getChart('power-chart');"
                                   "return c ? c.data.datasets[0].data.length : 0;") >= 3,
                   10, "points in the power chart")
        # The charts start from the daemon's last hour, asked for once per device view.
        history = [u for u, _ in self.browser.requests() if "/api/v1/devices/dev-0002/history?" in u]
        self.assertEqual(len(history), 1, history)
        since = int(history[0].split("since=")[1])
        self.assertAlmostEqual(since, time.time() - 3600, delta=60)
        self.click_switch(5, "on")
        wait_until(lambda: self.outlet(5, ".result") == "confirmed on", 10, "outlet 5 confirmed")
        self.d.set_window_size(1400, 1500)
        self.screenshot("device.png")
        self.assert_no_page_errors()

    def test_device_goes_offline_and_comes_back(self):
        self.sign_in("viewer")
        self.js(WATCH_JS, '#fleet-body tr[data-id="dev-0002"] > :nth-child(2)', "state")
        self.sim.command("disconnect dev-0002")
        wait_until(lambda: "Offline" in self.cell("dev-0002", 2), 10, "dev-0002 offline")
        self.assertEqual(self.text("#count"), "2 online / 3 devices")
        wait_until(lambda: "Online" in self.cell("dev-0002", 2), 10, "dev-0002 back online")
        self.assertEqual(self.text("#count"), "3 online / 3 devices")
        states = [t for _, t in self.watched("state")]
        self.assertTrue(any("Offline since" in t for t in states), states)
        self.assertEqual(self.d.current_url.split("#")[0], self.daemon.base + "/")

    def test_daemon_away_and_back(self):
        self.sign_in("viewer")
        wait_until(lambda: self.js("return PDU.stats.lastEvent ? true : false;"), 10, "an event")
        self.assertTrue(self.visible("count"))
        self.assertFalse(self.visible("link"))
        first = self.browser.request_headers("/api/v1/events")
        self.assertEqual(len(first), 1, first)
        self.assertNotIn("last-event-id", first[0])
        self.assertEqual(first[0]["authorization"], "Bearer " + TOKENS["viewer"])
        seen = self.js("return PDU.stats.lastEventId;")
        self.assertTrue(seen)
        self.daemon.stop()
        wait_until(lambda: self.visible("link"), 10, "the notice that the daemon is away")
        self.assertIn("not answering", self.text("#link"))
        self.daemon.start()
        wait_until(lambda: not self.visible("link"), 15, "the notice to go")
        wait_until(lambda: self.text("#count") == "3 online / 3 devices", 15, "the devices again")
        self.assertTrue(self.visible("fleet"))
        # Each attempt while the daemon was away, and the one that got through, resumed from
        # the last event seen; the token never went into a URL.
        again = self.browser.request_headers("/api/v1/events")[len(first):]
        self.assertTrue(again)
        self.assertTrue(all(h.get("last-event-id") for h in again), again)
        self.assertTrue(int(again[0]["last-event-id"]) >= int(seen))

    def test_token_dropped_signs_out(self):
        self.sign_in("viewer")
        self.daemon.reload({"admin": TOKENS["admin"]})
        # Nothing is clicked: the daemon ends the page's event stream once the token is gone,
        # and the page, asking again, is refused.
        wait_until(lambda: self.visible("sign-in"), 10, "the sign-in form")
        self.assertIn("Signed out", self.text("#sign-in-error"))
        self.assertIsNone(self.js("return sessionStorage.getItem('pdulink.token');"))

    def test_viewer_has_no_buttons(self):
        self.sign_in("viewer")
        wait_until(lambda: "viewer" in (self.text("#who") or ""), 5, "the role")
        self.assertTrue(any(u.endswith("/api/v1/whoami") for u, _ in self.browser.requests()))
        self.open_device("dev-0001")
        wait_until(lambda: self.outlet(1, ".name") == "web-1", 10, "the outlet's name")
        self.assertEqual(self.js("return document.querySelectorAll('#outlet-body button').length"), 0)
        self.assertIn("view only", self.outlet(1, "td.actions"))

    def test_sign_out_and_keyboard(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        self.sign_in("operator")
        self.open_device("dev-0001")
        wait_until(lambda: self.outlet(1, ".name") == "web-1", 10, "the outlet's name")
        # Every switch is a real button with a label that names the outlet.
        labels = self.js("return Array.from(document.querySelectorAll('#outlet-body button'))"
                         ".map(function (b) { return b.tabIndex >= 0 ? b.getAttribute('aria-label') : null; });")
        self.assertEqual(len(labels), 24)
        self.assertIn("On: web-1", labels)
        self.assertTrue(all(labels))
        reached = set()
        for _ in range(40):
            self.d.switch_to.active_element.send_keys(Keys.TAB)
            reached.add(self.js("var e = document.activeElement;"
                                "return e.getAttribute('aria-label') || e.textContent;"))
        self.assertIn("Sign out", reached)
        self.assertTrue(any(r and r.startswith("Cycle: ") for r in reached), reached)
        self.d.find_element(By.ID, "sign-out").click()
        wait_until(lambda: self.visible("sign-in"), 5, "the sign-in form")
        self.assertIsNone(self.js("return sessionStorage.getItem('pdulink.token');"))
        self.d.refresh()
        wait_until(lambda: self.visible("sign-in"), 5, "the sign-in form after a reload")
        self.assertFalse(self.visible("fleet"))


if __name__ == "__main__":
    harness.find_browser()
    unittest.main(verbosity=2)
