"""A NATS server restarted while the nodes switch devices across nodes: the nodes reconnect,
switching goes on, and every stored event and audit record reaches the stream exactly once."""

import threading
import time
import unittest

from cluster_fixture import Cluster
from daemon_fixture import SseReader, wait_until

STORED = ("presence", "outlets", "warning")


class BusRestartTest(unittest.TestCase):
    def setUp(self):
        self.cluster = Cluster()

    def tearDown(self):
        self.cluster.close()

    def collect(self, name, reader, stop):
        """Every stored-kind event this node's stream shows, with its device, until the
        stream is closed (a read that timed out cannot be taken up again)."""
        while not stop.is_set():
            try:
                event = reader.next(timeout=60)
            except (AssertionError, OSError, ValueError):
                return
            if event["event"] in STORED:
                self.seen[name].append(event["data"].get("id"))

    def test_nodes_reconnect_and_the_stream_loses_nothing(self):
        c = self.cluster
        self.seen = {name: [] for name in c.nodes}
        readers = {name: SseReader(node) for name, node in c.nodes.items()}
        stop = threading.Event()
        threads = [threading.Thread(target=self.collect, args=(n, r, stop))
                   for n, r in readers.items()]
        for t in threads:
            t.start()
        try:
            ids = c.ids("dev", 6)
            c.sim(count=6)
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
            load.join(60)
            self.assertFalse(load.is_alive())
            # A request caught by the restart may fail; the nodes serve again right after it.
            switch_across(12)
            self.assertEqual(results[-12:], [200] * 12, results)
            self.assertGreaterEqual(results.count(200), len(results) - 12, results)

            # Every event a node published for the devices it holds is in the stream once: its
            # own SSE shows exactly those (the stream's replicas all agree).
            time.sleep(1.0)
            stop.set()
            for r in readers.values():
                r.close()
            for t in threads:
                t.join(5)
            expected = sum(1 for name, devices in self.seen.items()
                           for d in devices if holders.get(d) == name)
            self.assertGreater(expected, 6)
            # And every audit record each node made, once.
            expected += sum(len(n.get("/api/v1/audit?scope=node&limit=10000")[1]["records"])
                            for n in c.nodes.values())
            wait_until(lambda: c.nats.stream_messages(1) == expected, 20,
                       what="%d events in the stream (has %s)" %
                       (expected, c.nats.stream_messages(1)))
            wait_until(lambda: c.nats.stream_messages(0) == expected, 20,
                       what="the restarted server's replica")
        finally:
            stop.set()
            for r in readers.values():
                r.close()


if __name__ == "__main__":
    unittest.main()
