"""Request bodies on the wire: one the strict JSON reader refuses gets a 400 that names the
fault, on a connection that goes on serving, and switches nothing."""

import json
import unittest

from daemon_fixture import TOKENS, Daemon, wait_until

OUTLET = "/api/v1/devices/dev-0001/outlets/2/power"


def nested(levels):
    """{"state": [[...[1]...]]}: the object and levels - 1 arrays."""
    return '{"state":' + "[" * (levels - 1) + "1" + "]" * (levels - 1) + "}"


# (name, raw body, a part of the error's message)
REFUSED = [
    ("nested past 1,000 levels", nested(1001), "nested deeper than 64 levels"),
    ("nested 65 levels", nested(65), "nested deeper than 64 levels at byte 72"),
    ("60,000 brackets opened", "[" * 60000, "nested deeper than 64 levels"),
    ("a comment", '{"state":"on" /* and then off */}', "comments are not JSON"),
    ("an array of a number", "[1.0]", "the body must be a JSON object"),
    ("a bare minus", '{"state":"on","delay_s":-}', "a digit was expected"),
    ("a raw control character", '{"state":"o\x01n"}', "control character"),
    ("bytes that are not UTF-8", b'{"state":"on","\xff":1}', "invalid UTF-8"),
    ("a lone surrogate", '{"state":"on","\\udc00":1}', "a lone low surrogate"),
]


class BodiesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon()
        cls.addClassCleanup(cls.d.close)
        cls.d.start_sim(count=1)
        wait_until(lambda: cls.d.outlet_state("dev-0001", 2) != "unknown", 10,
                   what="the first outlet report")

    def test_refused_bodies_are_answered_and_switch_nothing(self):
        before = self.d.get("/api/v1/devices/dev-0001/outlets")[1]
        audit = len(self.d.get("/api/v1/audit")[1]["records"])
        conn = self.d.connection()
        self.addCleanup(conn.close)
        headers = {"Authorization": "Bearer " + TOKENS["operator"],
                   "Content-Type": "application/json"}
        for name, raw, message in REFUSED:
            with self.subTest(name):
                conn.request("POST", OUTLET, body=raw, headers=headers)
                response = conn.getresponse()
                body = json.loads(response.read().decode("utf-8"))
                self.assertEqual((response.status, body["error"]["code"]), (400, "bad_request"),
                                 body)
                self.assertIn(message, body["error"]["message"])
        conn.request("GET", "/healthz")
        self.assertEqual(conn.getresponse().status, 200)
        self.assertEqual(self.d.get("/api/v1/devices/dev-0001/outlets")[1], before)
        self.assertEqual(len(self.d.get("/api/v1/audit")[1]["records"]), audit)


if __name__ == "__main__":
    unittest.main()
