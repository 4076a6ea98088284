"""Bad requests and tokens: each case gets its status and error code and switches nothing."""

import http.client
import os
import tempfile
import unittest

from daemon_fixture import TOKENS, Daemon, wait_until

OUTLET = "/api/v1/devices/dev-0001/outlets/2/power"

# (name, method, path, raw body, status, error code)
BAD_REQUESTS = [
    ("malformed JSON", "POST", OUTLET, '{"state":', 400, "bad_request"),
    ("body not an object", "POST", OUTLET, '["on"]', 400, "bad_request"),
    ("unknown member", "POST", OUTLET, '{"state":"on","colour":"red"}', 400, "bad_request"),
    ("unknown state", "POST", OUTLET, '{"state":"toggle"}', 400, "bad_request"),
    ("state not a string", "POST", OUTLET, '{"state":1}', 400, "bad_request"),
    ("negative delay", "POST", OUTLET, '{"state":"on","delay_s":-1}', 400, "bad_request"),
    ("force not a bool", "POST", OUTLET, '{"state":"on","force":"yes"}', 400, "bad_request"),
    ("duplicate member", "POST", OUTLET, '{"state":"on","state":"off"}', 400, "bad_request"),
    ("outlet 0", "POST", "/api/v1/devices/dev-0001/outlets/0/power", '{"state":"on"}', 404,
     "not_found"),
    ("outlet 9", "POST", "/api/v1/devices/dev-0001/outlets/9/power", '{"state":"on"}', 404,
     "not_found"),
    ("unknown device", "POST", "/api/v1/devices/dev-9999/outlets/1/power", '{"state":"on"}',
     404, "not_found"),
    ("bulk outlet 9", "POST", "/api/v1/devices/dev-0001/power",
     '{"outlets":[2,9],"state":"on"}', 400, "bad_request"),
    ("bulk empty", "POST", "/api/v1/devices/dev-0001/power", '{"outlets":[],"state":"on"}',
     400, "bad_request"),
    ("body over 64 KiB", "POST", OUTLET, '{"state":"on","x":"' + "a" * 70000 + '"}', 413,
     "too_large"),
    ("wrong method", "GET", OUTLET, None, 405, "method_not_allowed"),
    ("encoded slash in id", "GET", "/api/v1/devices/dev%2F0001", None, 404, "not_found"),
    ("dot-dot id", "GET", "/api/v1/devices/..", None, 400, "bad_id"),
    ("NUL in id", "GET", "/api/v1/devices/dev%000001", None, 400, "bad_id"),
    ("over-long id", "GET", "/api/v1/devices/" + "d" * 300, None, 400, "bad_id"),
    ("unknown device read", "GET", "/api/v1/devices/nobody", None, 404, "not_found"),
    ("unknown API path", "GET", "/api/v1/nothing", None, 404, "not_found"),
    ("bad max_age_s", "GET", "/api/v1/devices/dev-0001/telemetry?max_age_s=x", None, 400,
     "bad_request"),
    ("unknown job", "GET", "/api/v1/jobs/job-0", None, 404, "not_found"),
]

# (name, method, path, token, status)
TOKEN_CASES = [
    ("no token", "GET", "/api/v1/devices", None, 401),
    ("unknown token", "GET", "/api/v1/devices", "not-a-token", 401),
    ("viewer reads", "GET", "/api/v1/devices", "viewer", 200),
    ("viewer metrics", "GET", "/metrics", "viewer", 200),
    ("metrics without token", "GET", "/metrics", None, 401),
    ("viewer switches", "POST", OUTLET, "viewer", 403),
    ("viewer reads a job", "GET", "/api/v1/jobs/job-0", "viewer", 403),
    ("operator reads audit", "GET", "/api/v1/audit", "operator", 403),
    ("admin reads audit", "GET", "/api/v1/audit", "admin", 200),
    ("health without token", "GET", "/healthz", None, 200),
    ("ready without token", "GET", "/readyz", None, 200),
    ("events without token", "GET", "/api/v1/events", None, 401),
]


class SecurityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = tempfile.TemporaryDirectory(prefix="pdulinkd-web-")
        cls.addClassCleanup(cls.web.cleanup)
        with open(os.path.join(cls.web.name, "index.html"), "w") as f:
            f.write("<!doctype html><title>t</title>")
        with open(os.path.join(cls.web.name, "app.js"), "w") as f:
            f.write("console.log(1);")
        os.mkdir(os.path.join(cls.web.name, "sub"))
        cls.d = Daemon(web_root=cls.web.name)
        cls.addClassCleanup(cls.d.close)
        cls.d.start_sim(count=1)
        # A device is online at its login and reports its outlets just after: the cases below
        # compare the outlets before and after, so they start once the report is in.
        wait_until(lambda: cls.d.outlet_state("dev-0001", 1) != "unknown", 10,
                   what="the first outlet report")

    def switched(self):
        status, audit, _ = self.d.get("/api/v1/audit")
        return [r for r in audit["records"] if r["result"] == "ok"]

    def test_bad_requests(self):
        before = self.d.get("/api/v1/devices/dev-0001/outlets")[1]
        switched = self.switched()
        for name, method, path, raw, status, code in BAD_REQUESTS:
            with self.subTest(name):
                got, body, headers = self.d.request(method, path, raw=raw, token="admin")
                self.assertEqual(got, status, body)
                self.assertEqual(body["error"]["code"], code)
                self.assertTrue(body["error"]["message"])
                if status == 405:
                    self.assertEqual(headers["Allow"], "POST")
        self.assertEqual(self.d.get("/api/v1/devices/dev-0001/outlets")[1], before)
        self.assertEqual(self.switched(), switched)

    def test_tokens_and_roles(self):
        switched = self.switched()
        for name, method, path, token, status in TOKEN_CASES:
            with self.subTest(name):
                raw = '{"state":"on"}' if method == "POST" else None
                got, body, headers = self.d.request(method, path, raw=raw, token=token)
                self.assertEqual(got, status, body)
                if status == 401:
                    self.assertTrue(headers["WWW-Authenticate"].startswith("Bearer"))
        self.assertEqual(self.switched(), switched)

    def test_no_token_reaches_the_log_or_the_audit(self):
        self.d.request("GET", "/api/v1/devices", token="wrong-" + TOKENS["admin"])
        self.d.power("dev-0001", 1, "on")
        audit = str(self.d.get("/api/v1/audit")[1])
        text = self.d.output() + audit
        for secret in TOKENS.values():
            self.assertNotIn(secret, text)
        from daemon_fixture import DEVICE_PASSWORD
        self.assertNotIn(DEVICE_PASSWORD, text)

    def fetch(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.d.http_port, timeout=5)
        conn.request("GET", path)
        response = conn.getresponse()
        body = response.read()
        conn.close()
        return response.status, response.getheader("Content-Type"), body

    def test_static_files_need_no_token_and_stay_under_the_web_root(self):
        self.assertEqual(self.fetch("/")[:2], (200, "text/html; charset=utf-8"))
        self.assertEqual(self.fetch("/app.js")[:2], (200, "text/javascript; charset=utf-8"))
        for path in ("/../pdulinkd.toml", "/%2e%2e/pdulinkd.toml", "/.hidden", "/sub",
                     "/sub/", "/nothing.html", "/%2Fetc%2Fpasswd"):
            with self.subTest(path):
                self.assertEqual(self.fetch(path)[0], 404)
        chart = "/usr/share/javascript/chart.js/chart.min.js"
        if os.path.exists(chart):
            status, kind, body = self.fetch("/vendor/chart.min.js")
            self.assertEqual((status, kind), (200, "text/javascript; charset=utf-8"))
            with open(chart, "rb") as f:
                self.assertEqual(body, f.read())


if __name__ == "__main__":
    unittest.main()
