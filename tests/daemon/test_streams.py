"""Event streams from the one shared ring, on a real pdulinkd with pdusim devices: streams
that stop reading get a gap and go on from the oldest event kept while the daemon's memory
stays bounded, and each token and each address has a cap on its open streams."""

import http.client
import json
import os
import socket
import unittest

from daemon_fixture import TOKENS, Daemon, SseReader, config_text, wait_until


def rss_kib(daemon):
    with open("/proc/%d/status" % daemon.process.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for pdulinkd")


class CappedDaemon(Daemon):
    """pdulinkd with `http` lines added to its [http] table."""

    def __init__(self, http, **kwargs):
        self.http_lines = http
        super().__init__(**kwargs)

    def write_config(self, extra="", tokens=None):
        text = config_text(self.device_port, self.http_port, extra, self.tls, tokens,
                           self.web_root)
        with open(self.config, "w") as f:
            f.write(text.replace("[http]\n", "[http]\n" + self.http_lines, 1))


class StalledStream:
    """A stream whose client takes its headers and then reads nothing until drain(): its
    receive buffer is small, so the daemon's writes to it soon block."""

    def __init__(self, daemon, last_id=None):
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.settimeout(15)
        sock.connect(("127.0.0.1", daemon.http_port))
        self.conn = http.client.HTTPConnection("127.0.0.1", daemon.http_port, timeout=15)
        self.conn.sock = sock
        headers = {"Authorization": "Bearer " + TOKENS["viewer"]}
        if last_id is not None:
            headers["Last-Event-ID"] = str(last_id)
        self.conn.request("GET", "/api/v1/events", headers=headers)
        self.response = self.conn.getresponse()
        assert self.response.status == 200, self.response.status

    def drain(self, until_id, limit=200000):
        """Every event read up to the one with until_id: "gap" for a gap, else the id."""
        seen, event = [], {}
        while len(seen) < limit:
            line = self.response.readline().decode()
            if not line:
                raise AssertionError("the stream ended after %d events" % len(seen))
            line = line.rstrip("\n")
            if line == "":
                if event.get("event") == "gap":
                    seen.append("gap")
                elif "id" in event:
                    seen.append(event["id"])
                    if event["id"] >= until_id:
                        return seen
                event = {}
            elif not line.startswith(":"):
                key, _, value = line.partition(": ")
                event[key] = int(value) if key == "id" else value
        raise AssertionError("no event %d in %d events" % (until_id, limit))

    def close(self):
        self.conn.close()


class SharedRingTest(unittest.TestCase):
    DEVICES = 200
    # Each device's warning carries this much, so a burst outruns the kernel's socket buffers
    # (4 MiB at most here) and laps the ring of 10,000 events behind a stalled stream.
    PAD = "x" * 200

    def burst(self, d, sim, reader, commands):
        """commands x DEVICES warnings of type A, then one of type B from each device; the
        id of the last event. A reader that falls behind may lose any warning to a gap, a B
        among them (other devices may still be sending A's after one device's B), so the end
        is read elsewhere: once every device's newest warning is its B, one switch follows
        them all, and its outlet event, the ring's newest, is the last."""
        for i in range(commands):
            d.sim_command(sim, "warn all A n=%d pad=%s" % (i, self.PAD))
        d.sim_command(sim, "warn all B")
        waiting = {"dev-%04d" % (n + 1) for n in range(self.DEVICES)}

        def every_b():
            for device in sorted(waiting):
                warnings = d.get("/api/v1/devices/%s/warnings" % device)[1]["warnings"]
                if warnings and warnings[0]["code"] == "B":
                    waiting.discard(device)
            return not waiting

        wait_until(every_b, 120, step=0.5, what="every device's B warning")
        # Each burst switches the other way, so its confirmation is told from the last one's.
        self.switched_on = not getattr(self, "switched_on", False)
        state, reason = ("on", "open") if self.switched_on else ("off", "close")
        self.assertEqual(d.power("dev-0001", 1, state)[0], 200)
        for _ in range((commands + 1) * self.DEVICES + 1000):
            # A bound on silence, not a speed: the reader may have sixty thousand events to
            # read first.
            event = reader.next(timeout=60)
            data = event["data"]
            if (event["event"] == "outlets" and data.get("id") == "dev-0001" and
                    data.get("reason") == reason):
                return event["id"]
        raise AssertionError("no outlet event after the B warnings")

    def test_stalled_streams_get_a_gap_and_hold_no_copies(self):
        with Daemon() as d:
            sim = d.start_sim(count=self.DEVICES, extra=["--write-gap", "0",
                                                         "--connect-rate", "2000"])
            live = SseReader(d)
            # The ring full before the baseline: what it holds is the daemon's, not the
            # streams'.
            first = self.burst(d, sim, live, 60)
            baseline = rss_kib(d)
            # Ten streams of the newest events and ten resuming from the ring's far end, none
            # of them reading.
            stalled = [StalledStream(d) for _ in range(10)]
            stalled += [StalledStream(d, last_id=first - 9000) for _ in range(10)]
            try:
                last = self.burst(d, sim, live, 300)
                # Sixty thousand events behind twenty stalled streams: each stream's own
                # queue used to hold up to 14,096 copies.
                grown = rss_kib(d) - baseline
                # A sanitizer's shadow memory and freed-memory quarantine are no measure of
                # what the daemon holds.
                if not os.environ.get("PDULINK_SANITIZE"):
                    self.assertLess(grown, 64 * 1024, "RSS grew by %d KiB" % grown)
                for stream in (stalled[0], stalled[-1]):
                    with self.subTest(resumed=stream is stalled[-1]):
                        seen = stream.drain(last)
                        self.assertIn("gap", seen)
                        ids = [i for i in seen if i != "gap"]
                        self.assertEqual(ids, sorted(set(ids)))
                        # Nothing is lost but across the gap, which goes on from the ring.
                        at = seen.index("gap")
                        for run in (seen[:at], seen[at + 1:]):
                            self.assertNotIn("gap", run)
                            self.assertEqual(run, list(range(run[0], run[0] + len(run))))
                        self.assertGreater(len(seen) - at - 1, 5000)
            finally:
                for stream in stalled:
                    stream.close()
                live.close()


class StreamCapsTest(unittest.TestCase):
    def test_streams_are_capped_per_token_and_per_address(self):
        with CappedDaemon("max_streams_per_token = 2\nmax_streams_per_source = 3\n") as d:
            d.start_sim(count=1)
            open_streams = []
            try:
                # (token, status) in order, every stream that is let in held open
                for token, status in (("viewer", 200), ("viewer", 200), ("viewer", 429),
                                      ("operator", 200), ("admin", 429)):
                    with self.subTest(token=token, open=len(open_streams)):
                        reader = SseReader(d, token=token)
                        self.assertEqual(reader.status, status)
                        if status == 200:
                            open_streams.append(reader)
                            continue
                        self.assertGreaterEqual(int(reader.response.getheader("Retry-After")), 1)
                        body = json.loads(reader.response.read())
                        self.assertEqual(body["error"]["code"], "too_many_streams")
                        self.assertIn(token == "viewer" and "max_streams_per_token"
                                      or "max_streams_per_source", body["error"]["message"])
                        reader.close()
                # Streams that were let in work; a closed one gives its place back.
                d.power("dev-0001", 1, "on")
                for reader in open_streams:
                    self.assertEqual(reader.next("outlets")["event"], "outlets")
                open_streams.pop(0).close()

                def admitted():
                    reader = SseReader(d, token="admin")
                    if reader.status == 200:
                        return reader
                    reader.close()
                    return None
                open_streams.append(wait_until(admitted, 10, step=0.2,
                                               what="the closed stream's place"))
            finally:
                for reader in open_streams:
                    reader.close()

    def test_caps_out_of_range_are_refused_at_load(self):
        for line in ("max_streams_per_token = 0\n", "max_streams_per_source = -1\n",
                     "max_streams_per_token = \"many\"\n"):
            with self.subTest(line=line):
                with self.assertRaisesRegex(AssertionError, "max_streams_per_"):
                    CappedDaemon(line).close()


if __name__ == "__main__":
    unittest.main()
