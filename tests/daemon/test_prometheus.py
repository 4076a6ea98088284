"""A real Prometheus server scrapes pdulinkd and sees the outlet that was just switched."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
import urllib.parse
import urllib.request

from daemon_fixture import TOKENS, Daemon, free_port, wait_until

PROMETHEUS = "/usr/bin/prometheus"


@unittest.skipUnless(os.path.exists(PROMETHEUS), "Prometheus is not installed")
class PrometheusTest(unittest.TestCase):
    def setUp(self):
        self.d = Daemon()
        self.d.start_sim(count=1)
        self.dir = tempfile.TemporaryDirectory(prefix="pdulinkd-prom-")
        self.port = free_port()
        config = os.path.join(self.dir.name, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n"
                    "scrape_configs:\n  - job_name: pdulinkd\n"
                    "    authorization:\n      credentials: %s\n"
                    "    static_configs:\n      - targets: ['127.0.0.1:%d']\n"
                    % (TOKENS["viewer"], self.d.http_port))
        self.log = open(os.path.join(self.dir.name, "prometheus.log"), "w+")
        self.prometheus = subprocess.Popen(
            [PROMETHEUS, "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(self.dir.name, "data"),
             "--web.listen-address=127.0.0.1:%d" % self.port], stdout=self.log,
            stderr=subprocess.STDOUT)

    def tearDown(self):
        self.prometheus.send_signal(signal.SIGTERM)
        try:
            self.prometheus.wait(10)
        except subprocess.TimeoutExpired:
            self.prometheus.kill()
            self.prometheus.wait()
        self.log.close()
        self.d.stop()
        self.dir.cleanup()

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
