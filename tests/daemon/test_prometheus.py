"""A real Prometheus server scrapes pdulinkd and sees the outlet that was just switched."""

import json
import os
import re
import subprocess
import tempfile
import unittest
import urllib.parse
import urllib.request

from daemon_fixture import TOKENS, Daemon, start_group, stop_group, wait_until

PROMETHEUS = "/usr/bin/prometheus"
# Prometheus binds port 0 as asked and logs the address it got, e.g.
#   ts=... component=web msg="Listening on" address=127.0.0.1:46187
LISTENING = re.compile(r'msg="Listening on" address=127\.0\.0\.1:(\d+)')


@unittest.skipUnless(os.path.exists(PROMETHEUS), "Prometheus is not installed")
class PrometheusTest(unittest.TestCase):
    def setUp(self):
        self.d = Daemon()
        self.addCleanup(self.d.close)
        self.d.start_sim(count=1)
        self.dir = tempfile.TemporaryDirectory(prefix="pdulinkd-prom-")
        self.addCleanup(self.dir.cleanup)
        config = os.path.join(self.dir.name, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n"
                    "scrape_configs:\n  - job_name: pdulinkd\n"
                    "    authorization:\n      credentials: %s\n"
                    "    static_configs:\n      - targets: ['127.0.0.1:%d']\n"
                    % (TOKENS["viewer"], self.d.http_port))
        log_path = os.path.join(self.dir.name, "prometheus.log")
        log = open(log_path, "w")
        self.addCleanup(log.close)
        self.prometheus = start_group(
            [PROMETHEUS, "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(self.dir.name, "data"),
             "--web.listen-address=127.0.0.1:0"], stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(stop_group, self.prometheus)
        self.port = int(wait_until(lambda: self.bound_port(log_path), 30, 0.1,
                                   what="Prometheus to listen"))

    def bound_port(self, log_path):
        if self.prometheus.poll() is not None:
            with open(log_path) as f:
                raise AssertionError("Prometheus exited with %d: %s" % (
                    self.prometheus.returncode, f.read()))
        with open(log_path) as f:
            found = LISTENING.search(f.read())
        return found.group(1) if found else None

    def query(self, expression):
        url = "http://127.0.0.1:%d/api/v1/query?query=%s" % (
            self.port, urllib.parse.quote(expression))
        try:
            with urllib.request.urlopen(url, timeout=5) as response:
                body = json.load(response)
        except OSError:
            return None
        return body["data"]["result"] if body.get("status") == "success" else None

    def value(self, expression):
        result = self.query(expression)
        return result[0]["value"][1] if result else None

    def test_prometheus_sees_the_outlet_just_switched(self):
        self.assertEqual(self.d.power("dev-0001", 3, "off")[0], 200)
        selector = 'pdu_outlet_on{device="dev-0001",outlet="3"}'
        wait_until(lambda: self.value(selector) == "0", 30, 0.5, what="the outlet off")
        self.assertEqual(self.d.power("dev-0001", 3, "on")[0], 200)
        wait_until(lambda: self.value(selector) == "1", 30, 0.5, what="the outlet on")
        self.assertEqual(self.value('pdu_up{device="dev-0001"}'), "1")
        self.assertEqual(self.value("pdulinkd_devices_connected"), "1")
        self.assertIsNotNone(self.value(
            'pdulinkd_command_duration_seconds_count{op="switch",result="ok"}'))


if __name__ == "__main__":
    unittest.main()
