"""pdulinkd's own log as a site reads it: one key=value line per event, with the fields a
filter needs, and no secret anywhere in it."""

import re
import signal
import subprocess
import unittest

from daemon_fixture import (DEVICE_PASSWORD, DEVICE_USER, PDUSIM, TOKENS, Daemon, start_group,
                            stop_group, wait_until)

# level and event first, then fields: a bare word or a quoted text with C escapes.
LINE = re.compile(r'^pdulinkd: level=(info|warning|error) event=([a-z_]+)'
                  r'((?: [a-z_]+=(?:[^\s"\\=]+|"(?:[^"\\]|\\.)*"))*)$')
FIELD = re.compile(r' ([a-z_]+)=([^\s"\\=]+|"(?:[^"\\]|\\.)*")')


def events(text):
    """(event, {key: value}) for each event line; the ready line on stdout is the only other."""
    found = []
    for line in text.splitlines():
        if line.startswith("pdulinkd: listening "):
            continue
        match = LINE.match(line)
        assert match, "not an event line: %r" % line
        fields = {k: v.strip('"') for k, v in FIELD.findall(match.group(3))}
        found.append((match.group(2), dict(fields, level=match.group(1))))
    return found


class LogTest(unittest.TestCase):
    def test_a_day_of_the_service_in_its_log(self):
        with Daemon() as d:
            d.start_sim(count=1)
            intruder = start_group([PDUSIM, "--port", str(d.device_port), "--count", "1",
                                    "--id-prefix", "intruder", "--user", DEVICE_USER,
                                    "--password", "wrong-" + DEVICE_PASSWORD, "--quiet",
                                    "--duration", "20"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_until(lambda: "event=login_refused" in d.output(), 10, what="a refusal")
            finally:
                stop_group(intruder)
            self.assertEqual(d.power("dev-0001", 2, "on")[0], 200)
            d.signal(signal.SIGHUP)
            wait_until(lambda: "event=reloaded" in d.output(), 10, what="the reload")
            d.close()
            text = d.log_text

        seen = events(text)
        names = [name for name, _ in seen]
        for name in ["start", "serving", "device_online", "login_refused", "audit", "reloaded",
                     "device_offline", "stopping"]:
            self.assertIn(name, names)
        by_name = {name: fields for name, fields in reversed(seen)}
        self.assertEqual(by_name["device_online"]["device"], "dev-0001")
        self.assertEqual(by_name["login_refused"]["reason"], "credentials")
        self.assertEqual(by_name["login_refused"]["level"], "warning")
        self.assertEqual(by_name["audit"]["device"], "dev-0001")
        self.assertEqual(by_name["audit"]["outlets"], "2")
        self.assertEqual(by_name["audit"]["result"], "ok")
        self.assertEqual(by_name["audit"]["by"], "operator-token")
        self.assertEqual(by_name["device_offline"]["reason"], "closed")  # the device went first
        self.assertEqual(by_name["stopping"]["signal"], "TERM")
        for secret in list(TOKENS.values()) + [DEVICE_PASSWORD]:
            self.assertNotIn(secret, text)


if __name__ == "__main__":
    unittest.main()
