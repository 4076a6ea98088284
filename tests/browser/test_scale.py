"""The fleet table with many real devices: 10,000 pdusim devices logged in to pdulinkd, the page
in headless Chromium. Measures the table's first render and checks that it stays responsive
(only the rows in view exist; scrolling, sorting and the event stream touch only those).

Settings as for test_dashboard.py; PDULINK_SCALE_DEVICES changes the count (default 10000)."""

import json
import os
import statistics
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import TOKENS, wait_until  # noqa: E402

# The fleet table's first render, median of three (recorded, not asserted).
RENDER_TARGET_MS = 1000

# One sign-in as the page does it on load with a token in sessionStorage, then the figures the
# page keeps of its list load (PDU.stats.list, milliseconds).
STATS_JS = "return PDU.stats.list && PDU.stats.list.devices === arguments[0] ? PDU.stats.list : null;"

# Scrolls to the end and waits two frames: the rows in view then are the last ones.
SCROLL_JS = """
var done = arguments[arguments.length - 1];
var box = document.getElementById('fleet-scroll');
var t0 = performance.now();
box.scrollTop = box.scrollHeight;
requestAnimationFrame(function () { requestAnimationFrame(function () {
  var ids = Array.from(document.querySelectorAll('#fleet-body tr[data-id]')).map(function (tr) { return tr.dataset.id; });
  done({ms: performance.now() - t0, last: ids[ids.length - 1], rows: ids.length});
}); });
"""

# The longest gap between animation frames over a few seconds, and the events that came in.
JANK_JS = """
var done = arguments[arguments.length - 1];
var seconds = arguments[0];
var worst = 0, last = performance.now(), end = last + seconds * 1000, frames = 0;
var before = PDU.stats.events || 0;
function tick(now) {
  worst = Math.max(worst, now - last); last = now; frames++;
  if (now < end) requestAnimationFrame(tick);
  else done({worstFrameMs: worst, frames: frames, events: (PDU.stats.events || 0) - before});
}
requestAnimationFrame(tick);
"""


class ScaleTest(unittest.TestCase):
    def test_fleet_of_many_devices(self):
        chromium, driver = harness.find_browser()
        pdulinkd, pdusim, web = (harness.setting(n) for n in ("PDULINKD", "PDUSIM", "PDULINK_WEB_ROOT"))
        if not (pdulinkd and pdusim and web):
            raise unittest.SkipTest("PDULINKD, PDUSIM and PDULINK_WEB_ROOT must be set")
        count = int(harness.setting("PDULINK_SCALE_DEVICES", "10000"))
        base = harness.setting("PDULINK_ARTEFACTS") or tempfile.mkdtemp(prefix="dashboard-")
        folder = self.folder = os.path.join(base, "scale")
        os.makedirs(folder, exist_ok=True)
        with harness.Daemon(pdulinkd, folder, web, max_connections=count,
                            interval_s=15) as daemon:
            daemon.start()
            # 1,000 connections a second. The device port's backlog is 64: on a loaded machine a
            # faster rate overflows it, and the kernel's SYN retries then take tens of seconds.
            # A dropped login is tried again, as a real device would.
            with harness.Sim(pdusim, daemon, folder, count,
                             ("--connect-rate", "1000", "--heartbeat", "5", "--reconnect",
                              "--reconnect-delay", "500")):
                online = [0]
                try:
                    wait_until(lambda: online.append(len(daemon.online())) or online[-1] == count,
                               90, "%d devices online" % count, interval=0.5)
                except AssertionError as e:
                    raise AssertionError("%s: %d were" % (e, online[-1]))
                with harness.Browser(chromium, driver, folder) as browser:
                    figures = self.measure(browser.driver, daemon, count)
        # The figures are kept, and the target told, not asserted: on a loaded machine any
        # figure of time can be missed by a correct page.
        figures["devices"] = count
        figures["first_render_target_ms"] = RENDER_TARGET_MS
        figures["first_render_target_met"] = figures["first_render_median_ms"] < RENDER_TARGET_MS
        self.record(base, figures)
        print(json.dumps(figures, indent=2, sort_keys=True))

    def measure(self, d, daemon, count):
        d.get(daemon.base + "/")
        d.execute_script("sessionStorage.setItem('pdulink.token', arguments[0]);", TOKENS["viewer"])
        loads = []
        for _ in range(3):
            d.refresh()
            loads.append(wait_until(lambda: d.execute_script(STATS_JS, count), 20, "the list", 0.05))
        text = d.execute_script("return document.getElementById('count').textContent;")
        self.assertEqual(text, "%d online / %d devices" % (count, count))
        rows = d.execute_script("return document.querySelectorAll('#fleet-body tr').length;")
        self.assertLess(rows, 200, "only the rows in view are in the page")

        d.save_screenshot(os.path.join(os.path.dirname(self.folder), "fleet-%d.png" % count))
        scrolled = d.execute_async_script(SCROLL_JS)
        self.assertEqual(scrolled["last"], "dev-%04d" % count)
        sort_ms = d.execute_script(
            "var t0 = performance.now();"
            "document.querySelector('th[data-key=ip] button').click();"
            "return performance.now() - t0;")
        wait_until(lambda: d.execute_script(
            "return document.querySelectorAll('#fleet-body tr[data-id]').length;") > 0, 5, "rows")
        jank = d.execute_async_script(JANK_JS, 4)
        return {
            "first_render_ms": [round(x["sinceNavigationMs"], 1) for x in loads],
            "first_render_median_ms": round(statistics.median(x["sinceNavigationMs"] for x in loads), 1),
            "list_fetch_ms": round(statistics.median(x["fetchMs"] for x in loads), 1),
            "table_build_ms": round(statistics.median(x["renderMs"] for x in loads), 1),
            "rows_in_page": rows,
            "scroll_to_end_ms": round(scrolled["ms"], 1),
            "sort_ms": round(sort_ms, 1),
            "worst_frame_gap_ms_while_streaming": round(jank["worstFrameMs"], 1),
            "events_in_4_s": jank["events"],
        }

    def record(self, base, figures):
        with open(os.path.join(base, "figures-fleet-scale.json"), "w") as f:
            json.dump(figures, f, indent=2, sort_keys=True)


if __name__ == "__main__":
    harness.find_browser()
    unittest.main(verbosity=2)
