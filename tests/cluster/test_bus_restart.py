"""A NATS server restarted while the nodes switch devices across nodes: the nodes reconnect,
switching goes on, and every stored event and audit record reaches the stream exactly once."""

import socket
import threading
import time
import unittest

from cluster_fixture import Cluster
from daemon_fixture import SseReader, stop_group, wait_until

STORED = ("presence", "outlets", "warning")


class StoredEvents:
    """The stored-kind events one node's event stream shows, read on a thread of its own until
    stop(), which wakes the read by shutting the socket down; the reader is closed only once
    the thread has ended."""

    def __init__(self, node):
        self.reader = SseReader(node)
        self.lock = threading.Lock()
        self.devices = []      # the device of each stored event, in order
        self.offline = set()   # devices whose offline presence came
        # A daemon thread: an interrupted test must not wait for its read at exit.
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            try:
                event = self.reader.next(timeout=120)
            except (AssertionError, OSError, ValueError):
                return   # shut down (the stream ended)
            if event["event"] not in STORED:
                continue
            with self.lock:
                self.devices.append(event["data"].get("id"))
                if event["event"] == "presence" and not event["data"].get("online"):
                    self.offline.add(event["data"].get("id"))

    def count(self, held):
        """How many of the events were for the devices in held."""
        with self.lock:
            return sum(1 for d in self.devices if d in held)

    def went_offline(self, devices):
        with self.lock:
            return set(devices) <= self.offline

    def stop(self):
        try:
            self.reader.conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(10)
        self.reader.close()


class BusRestartTest(unittest.TestCase):
    def setUp(self):
        self.cluster = Cluster()
        self.addCleanup(self.cluster.close)

    def test_nodes_reconnect_and_the_stream_loses_nothing(self):
        c = self.cluster
        streams = {}
        try:
            for name, node in c.nodes.items():
                streams[name] = StoredEvents(node)
            ids = c.ids("dev", 6)
            sim = c.sim(count=6)
            c.wait_online(ids)
            holders = {d: c.holder(d) for d in ids}
            results = []

            def switch_across(n_rounds):
                for i in range(n_rounds):
                    device = ids[i % len(ids)]
                    via = next(n for n in c.nodes if n != holders[device])
                    state = "on" if (i // len(ids)) % 2 == 0 else "off"
                    results.append(c.nodes[via].power(device, 1 + i % 8, state)[0])

            load = threading.Thread(target=switch_across, args=(60,))
            load.start()
            time.sleep(0.3)
            c.nats.stop(0)
            time.sleep(1.0)
            c.nats.start(0)
            c.nats.wait_joined(0)
            load.join(60)
            self.assertFalse(load.is_alive())
            # A request caught by the restart may fail; once the server is back in the cluster
            # the nodes serve again.
            switch_across(12)
            self.assertEqual(results[-12:], [200] * 12, results)
            self.assertGreaterEqual(results.count(200), len(results) - 12, results)

            # The devices go: each one's offline presence is its holder's last event for it,
            # and no stored event can follow it, so the count below is closed.
            stop_group(sim, timeout=5)
            for name, events in streams.items():
                mine = [d for d in ids if holders[d] == name]
                wait_until(lambda: events.went_offline(mine), 15,
                           what="the offline presence of %s's devices" % name)
        finally:
            for events in streams.values():
                events.stop()
        # Every event a node published for the devices it holds is in the stream once: its own
        # stream shows exactly those (the stream's replicas all agree).
        expected = sum(events.count({d for d in ids if holders[d] == name})
                       for name, events in streams.items())
        self.assertGreater(expected, 6)
        # And every audit record each node made, once.
        expected += sum(len(n.get("/api/v1/audit?scope=node&limit=10000")[1]["records"])
                        for n in c.nodes.values())
        for server in (1, 0):
            try:
                wait_until(lambda: c.nats.stream_messages(server) == expected, 20)
            except AssertionError:
                self.fail("n%d's replica of the stream holds %s messages, not %d" %
                          (server, c.nats.stream_messages(server), expected))


if __name__ == "__main__":
    unittest.main()
