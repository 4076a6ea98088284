"""Bus input is untrusted: hostile text on every subject kind and in every bucket, sent by a
client that speaks NATS's text protocol over a plain socket, as anyone who reaches the bus
could. No node exits, a legitimate client's switches keep succeeding, each rejection is counted
in /metrics, a node restarted while bad values sit in the buckets comes up, and an event whose
members hold line feeds never shapes an SSE line."""

import json
import os
import re
import socket
import threading
import time
import unittest

from cluster_fixture import SITE, Cluster
from daemon_fixture import SseReader, sha256, stop_group, wait_until

BRACKETS = b"[" * 5000
DEEP = b'{"a":' * 100 + b"1" + b"}" * 100
HUGE = b'{"a":"' + b"x" * 200000 + b'"}'
WRONG_TYPES = (b'{"op":["switch"],"mask":"all","on":1,"left_ms":{},"kind":7,"code":"0",'
               b'"sent":"yes","node":[1],"online":"yes","id":{},"device":null,"http":5,'
               b'"state":[],"status":"200","body":3}')
RAW_LINE_FEEDS = b'{"id":"dev-0001","online":true,"reason":"x\n\nevent: job\nid: 1\n"}'
NOT_UTF8 = b'{"node":"\xff\xfe","online":true,"id":"\xc0\xaf","op":"\xed\xa0\x80"}'

# Each hostile text and the reason it is counted under, unless it is over its kind's size.
HOSTILE = [("5000 brackets", BRACKETS, "too_deep"), ("deep nesting", DEEP, "too_deep"),
           ("a huge value", HUGE, "too_large"), ("wrong types", WRONG_TYPES, "bad_shape"),
           ("raw line feeds", RAW_LINE_FEEDS, "not_json"), ("invalid UTF-8", NOT_UTF8, "not_utf8")]
# The size each kind may have (ClusterJson.h).
KIB = 1024
LIMITS = {"command": KIB, "reply": 4 * KIB, "owner": 4 * KIB, "node": 4 * KIB,
          "audit": 16 * KIB, "event": 64 * KIB, "job": 64 * KIB, "idempotency": 64 * KIB}
SSE_LINE = re.compile(r"^(|id: \d+|event: (presence|outlets|telemetry|warning|job|gap)|"
                      r"data: \{.*\}|: keep-alive|retry: \d+)$")


def expected(kind, text, reason):
    return "too_large" if len(text) > LIMITS[kind] else reason


class BusClient:
    """The few verbs of NATS's client protocol a test needs: CONNECT, PUB, HPUB, SUB, PING.
    Every read has a deadline; the server's own PINGs are answered while waiting."""

    def __init__(self, url):
        port = int(url.rsplit(":", 1)[1])
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buffer = b""
        self.sids = 0
        info = self.line(time.monotonic() + 5)
        assert info.startswith(b"INFO "), info
        self.sock.sendall(b'CONNECT {"verbose":false,"pedantic":false,"headers":true,'
                          b'"no_responders":true,"protocol":1,"name":"stranger"}\r\n')
        self.flush()

    def close(self):
        self.sock.close()

    def fill(self, deadline):
        if time.monotonic() >= deadline:
            raise AssertionError("nothing from the NATS server in time")
        self.sock.settimeout(max(0.05, deadline - time.monotonic()))
        data = self.sock.recv(65536)
        if not data:
            raise AssertionError("the NATS server closed the connection")
        self.buffer += data

    def line(self, deadline):
        while b"\r\n" not in self.buffer:
            self.fill(deadline)
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line

    def read(self, n, deadline):
        while len(self.buffer) < n:
            self.fill(deadline)
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def next_message(self, deadline):
        """(subject, reply, payload) of the next MSG or HMSG; None for a PONG."""
        while True:
            line = self.line(deadline)
            verb = line.split(b" ", 1)[0]
            if verb == b"PING":
                self.sock.sendall(b"PONG\r\n")
            elif verb == b"PONG":
                return None
            elif verb == b"-ERR":
                raise AssertionError(line.decode(errors="replace"))
            elif verb in (b"MSG", b"HMSG"):
                # MSG subject sid [reply] size; HMSG subject sid [reply] header-size size
                parts = line.decode().split(" ")
                sizes = 2 if verb == b"HMSG" else 1
                reply = parts[3] if len(parts) == 3 + sizes + 1 else None
                body = self.read(int(parts[-1]) + 2, deadline)[:-2]
                if verb == b"HMSG":
                    body = body[int(parts[-2]):]
                return parts[1], reply, body

    def flush(self, timeout=5):
        self.sock.sendall(b"PING\r\n")
        deadline = time.monotonic() + timeout
        while self.next_message(deadline) is not None:
            pass

    def subscribe(self, subject):
        self.sids += 1
        self.sock.sendall(b"SUB %s %d\r\n" % (subject.encode(), self.sids))
        self.flush()

    def publish(self, subject, payload, reply=None, headers=None):
        target = subject.encode() + (b" " + reply.encode() if reply else b"")
        if headers:
            head = b"NATS/1.0\r\n" + b"".join(b"%s: %s\r\n" % (k.encode(), v.encode())
                                              for k, v in headers.items()) + b"\r\n"
            self.sock.sendall(b"HPUB %s %d %d\r\n%s%s\r\n" %
                              (target, len(head), len(head) + len(payload), head, payload))
        else:
            self.sock.sendall(b"PUB %s %d\r\n%s\r\n" % (target, len(payload), payload))

    def request(self, subject, payload, headers=None, timeout=5):
        """The first answer on a fresh inbox: a command's reply, JetStream's acknowledgement."""
        inbox = "_INBOX.stranger." + os.urandom(6).hex()
        self.subscribe(inbox)
        self.publish(subject, payload, reply=inbox, headers=headers)
        deadline = time.monotonic() + timeout
        while True:
            message = self.next_message(deadline)
            if message and message[0] == inbox:
                self.sock.sendall(b"UNSUB %d\r\n" % self.sids)
                return message[2]

    def put(self, bucket, key, payload):
        """A value put straight into a bucket's stream, as a key-value put is."""
        ack = json.loads(self.request("$KV.%s.%s" % (bucket, key), payload))
        assert "seq" in ack, ack


def token(text):
    """A name as one subject token (CSubjectToken): letters, digits, '-' and '_' stay."""
    return "".join(chr(b) if (chr(b).isalnum() and b < 128) or chr(b) in "-_" else "=%02X" % b
                   for b in text.encode()) or "="


def rejected(node, kind, reason):
    status, text, _ = node.get("/metrics")
    assert status == 200, text
    m = re.search(r'^pdulinkd_bus_rejected_total\{subject_kind="%s",reason="%s"\} (\S+)$' %
                  (kind, reason), text, re.M)
    assert m, "no pdulinkd_bus_rejected_total{%s,%s} in /metrics" % (kind, reason)
    return float(m.group(1))


class BusInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = Cluster()
        try:
            cls.devices = cls.cluster.ids("dev", 3)
            cls.cluster.sim(count=3)
            cls.cluster.wait_online(cls.devices)
            cls.bus = BusClient(cls.cluster.nats.urls()[0])
        except BaseException:
            cls.cluster.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.bus.close()
        cls.cluster.close()

    def assertClusterServes(self):
        """Every node runs, and switches through a node that does not hold the device (over
        its command subject) and through the holder succeed. The holder's name."""
        c = self.cluster
        for name, node in c.nodes.items():
            self.assertIsNone(node.process.poll(), "%s exited: %s" % (name, node.output()[-3000:]))
        device = self.devices[0]
        holder = wait_until(lambda: c.holder(device), 15, what=device + " held")
        other = next(n for n in sorted(c.nodes) if n != holder)
        results = [c.nodes[via].power(device, 1 + i, ("on", "off")[i % 2])[0]
                   for i, via in enumerate([other, holder] * 3)]
        self.assertEqual(results, [200] * 6)
        return holder

    def counts(self, kind, reason, names=None):
        return {n: rejected(self.cluster.nodes[n], kind, reason)
                for n in names or self.cluster.nodes}

    def assertCounted(self, kind, reason, before):
        for name, count in before.items():
            node = self.cluster.nodes[name]
            wait_until(lambda: rejected(node, kind, reason) > count, 10,
                       what="%s counting %s %s" % (name, kind, reason))

    def test_hostile_commands_are_answered_and_counted_by_the_holder(self):
        holder = self.assertClusterServes()
        subject = "pdu.cmd." + token(self.devices[0])
        for name, text, reason in HOSTILE:
            with self.subTest(name):
                reason = expected("command", text, reason)
                before = self.counts("command", reason, [holder])
                answer = json.loads(self.bus.request(subject, text))
                self.assertEqual(answer["kind"], "error", answer)
                self.assertCounted("command", reason, before)
                self.assertClusterServes()

    def test_hostile_events_are_counted_by_every_node(self):
        self.assertClusterServes()
        subject = "pdu.%s.%s.presence" % (token(SITE), token(self.devices[1]))
        for name, text, reason in HOSTILE:
            with self.subTest(name):
                reason = expected("event", text, reason)
                before = self.counts("event", reason)
                self.bus.request(subject, text, headers={"Pdu-Node": "mallory"})
                self.assertCounted("event", reason, before)
                self.assertClusterServes()

    def test_hostile_values_in_every_bucket_are_counted_by_every_node(self):
        self.assertClusterServes()
        keys = {"pdu-owner": ("owner", "dev-9999"), "pdu-nodes": ("node", "ghost"),
                "pdu-jobs": ("job", "j-ghost")}
        for bucket, (kind, key) in keys.items():
            for name, text, reason in HOSTILE:
                with self.subTest(bucket=bucket, text=name):
                    reason = expected(kind, text, reason)
                    before = self.counts(kind, reason)
                    self.bus.put(bucket, key, text)
                    self.assertCounted(kind, reason, before)
                    self.assertClusterServes()

    def test_hostile_idempotency_entries_leave_their_key_busy_and_are_counted(self):
        self.assertClusterServes()
        node = self.cluster.nodes["a"]
        device = self.devices[0]
        scope = "operator-token POST /api/v1/devices/%s/outlets/1/power" % device
        for row, (name, text, reason) in enumerate(HOSTILE):
            with self.subTest(name):
                reason = expected("idempotency", text, reason)
                key = "k-%d-%s" % (row, os.urandom(4).hex())
                self.bus.put("pdu-idem", sha256(scope + "\n" + key), text)
                before = self.counts("idempotency", reason, ["a"])
                status, body, _ = node.request(
                    "POST", "/api/v1/devices/%s/outlets/1/power" % device, {"state": "on"},
                    token="operator", headers={"Idempotency-Key": key})
                # Whether a first request switched is not known: the key is busy until the
                # entry expires.
                self.assertEqual(status, 409, body)
                self.assertCounted("idempotency", reason, before)
                self.assertClusterServes()

    def test_a_node_restarted_beside_bad_values_comes_up_and_skips_them(self):
        c = self.cluster
        node = c.nodes["c"]
        stop_group(node.process)
        for bucket, key in (("pdu-owner", "dev-9998"), ("pdu-jobs", "j-bad")):
            self.bus.put(bucket, key, BRACKETS)
        # pdu-nodes entries expire after 3 s: the bad one is put again until the node is up,
        # the first time before it starts.
        up = threading.Event()
        feeder = BusClient(c.nats.urls()[1])

        def feed():
            while True:
                feeder.put("pdu-nodes", "bad-node", BRACKETS)
                if up.wait(0.3):
                    return

        thread = threading.Thread(target=feed)
        thread.start()
        try:
            os.remove(node.ready_file)
            node.start()
        finally:
            up.set()
            thread.join(10)
            feeder.close()
        for kind in ("owner", "node", "job"):
            reason = expected(kind, BRACKETS, "too_deep")
            wait_until(lambda: rejected(node, kind, reason) >= 1, 10,
                       what="the restarted node counting its %s %s" % (kind, reason))
        c.wait_online(self.devices, node="c")
        self.assertClusterServes()

    def test_hostile_audit_records_and_answers_are_counted_where_they_are_read(self):
        c = self.cluster
        self.assertClusterServes()
        # A record in the stream is read when a node lists the cluster's audit.
        before = self.counts("audit", "too_deep", ["a"])
        self.bus.request("pdu.%s.%s.audit" % (token(SITE), token(self.devices[0])), BRACKETS,
                         headers={"Pdu-Node": "mallory"})
        status, body, _ = c.nodes["a"].get("/api/v1/audit?limit=100")
        self.assertEqual(status, 200, body)
        self.assertCounted("audit", "too_deep", before)

        # An answer is read by the node that sent the command. The stranger answers for a
        # device the owner bucket says node b holds, which b does not serve.
        ghost = "ghost-0001"
        self.bus.put("pdu-owner", token(ghost), b'{"node":"b","online":true,"info":{}}')
        wait_until(lambda: ghost in c.listed("a"), 10, what=ghost + " listed on a")
        before = self.counts("reply", "too_deep", ["a"])
        answering = BusClient(c.nats.urls()[2])
        try:
            answering.subscribe("pdu.cmd." + token(ghost))
            # The subscription reaches the other servers a moment later: until then a's
            # command finds no responder, and is sent again.
            for _ in range(10):
                statuses = []
                switch = threading.Thread(target=lambda: statuses.append(
                    c.nodes["a"].power(ghost, 1, "on")[0]))
                switch.start()
                try:
                    message = answering.next_message(time.monotonic() + 3)
                except AssertionError:
                    message = None
                if message:
                    answering.publish(message[1], DEEP)
                    answering.flush()
                switch.join(20)
                if message:
                    break
            self.assertIsNotNone(message, "no command reached the stranger")
            self.assertEqual(message[0], "pdu.cmd." + token(ghost))
            self.assertEqual(len(statuses), 1)
            self.assertNotEqual(statuses[0], 200)
        finally:
            answering.close()
        self.assertCounted("reply", "too_deep", before)
        self.assertClusterServes()

    def test_an_event_with_line_feeds_in_its_members_never_shapes_an_sse_line(self):
        c = self.cluster
        device = self.devices[1]
        marker = "m-" + os.urandom(4).hex()
        reason = marker + "\n\nevent: job\nid: 1\ndata: {}\n\n"
        body = json.dumps({"id": device, "online": True, "reason": reason,
                           "ip": "\r\nevent: warning", "injected": "\nid: 2\n"}).encode()
        reader = SseReader(c.nodes["a"])
        try:
            self.assertEqual(reader.status, 200)
            self.bus.request("pdu.%s.%s.presence" % (token(SITE), token(device)), body,
                             headers={"Pdu-Node": "mallory"})
            lines = []
            deadline = time.monotonic() + 10
            while not any(marker in line for line in lines):
                self.assertLess(time.monotonic(), deadline, "the event did not arrive")
                reader.conn.sock.settimeout(max(0.1, deadline - time.monotonic()))
                lines.append(reader.response.readline().decode().rstrip("\n"))
        finally:
            reader.close()
        for line in lines:
            self.assertRegex(line, SSE_LINE)
        at = next(i for i, line in enumerate(lines) if marker in line)
        self.assertEqual(lines[at - 1], "event: presence")
        data = json.loads(lines[at][len("data: "):])
        self.assertEqual(data["reason"], reason)
        self.assertEqual(data["ip"], "\r\nevent: warning")
        self.assertNotIn("injected", data)


if __name__ == "__main__":
    unittest.main()
