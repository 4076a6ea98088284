"""Three pdulinkd nodes on one NATS cluster serve one fleet: any node switches and lists any
device, sees every node's events, and a device that logs in elsewhere moves there."""

import os
import time
import unittest

from cluster_fixture import Cluster
from daemon_fixture import DEVICE_PASSWORD, TOKENS, SseReader, wait_until


class FleetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = Cluster()
        cls.addClassCleanup(cls.cluster.close)
        cls.ids = cls.cluster.ids("dev", 6)
        cls.sim = cls.cluster.sim(count=6)
        cls.cluster.wait_online(cls.ids)

    def others(self, name):
        return [n for n in self.cluster.nodes if n != name]

    def test_the_whole_fleet_is_listed_from_any_node(self):
        holders = {d: self.cluster.holder(d) for d in self.ids}
        self.assertEqual(set(holders.values()), {"a", "b", "c"}, holders)
        for name in self.cluster.nodes:
            listed = self.cluster.listed(name)
            self.assertLessEqual(set(self.ids), set(listed), name)
            for d in self.ids:
                # Another node's device names its node; this node's own names none.
                expected = "" if holders[d] == name else holders[d]
                self.assertEqual(listed[d].get("node", ""), expected, (name, d))
                self.assertEqual(listed[d]["ip"], "127.0.0.1")

    def test_a_node_that_does_not_hold_the_device_switches_it(self):
        device = self.ids[0]
        holder = self.cluster.holder(device)
        for name, state in zip(self.others(holder), ("on", "off")):
            status, body, _ = self.cluster.nodes[name].power(device, 3, state)
            self.assertEqual((status, body), (200, {"outlet": 3, "state": state}), name)
            wait_until(lambda: self.cluster.nodes[holder].outlet_state(device, 3) == state, 5,
                       what="outlet 3 %s on the holding node" % state)
        # Bad input is refused by the node that received it, for a remote device too.
        other = self.cluster.nodes[self.others(holder)[0]]
        self.assertEqual(other.power(device, 9, "on")[0], 404)
        self.assertEqual(other.power(device, 3, "sideways")[0], 400)
        self.assertEqual(other.power("no-such-device", 3, "on")[0], 404)

    def test_a_device_gone_from_the_fleet_is_offline_at_once_on_every_node(self):
        gone = self.cluster.sim(count=1, prefix="gone", reconnect_ms=None)
        self.cluster.wait_online(["gone-0001"])
        gone.terminate()
        gone.wait(5)
        for name, node in self.cluster.nodes.items():
            wait_until(lambda: "gone-0001" in self.cluster.listed(name, online=False), 5,
                       what="gone-0001 offline on " + name)
            started = time.monotonic()
            status, body, _ = node.power("gone-0001", 1, "on")
            self.assertEqual(status, 503, body)
            self.assertLess(time.monotonic() - started, 1.0)

    def test_sse_on_one_node_sees_a_warning_from_a_device_on_another(self):
        device = next(d for d in self.ids if self.cluster.holder(d) == "c")
        events = SseReader(self.cluster.nodes["a"])
        try:
            # The node subscribes before it answers, so the warning comes after a 200.
            self.assertEqual(events.status, 200)
            self.cluster.nodes["a"].sim_command(self.sim, "warn %s B" % device)
            deadline = time.monotonic() + 10
            while True:
                self.assertLess(time.monotonic(), deadline, "no warning from " + device)
                event = events.next("warning", timeout=max(0.1, deadline - time.monotonic()))
                if event["data"]["id"] == device:
                    break
            self.assertEqual(event["data"]["code"], "B", event)
        finally:
            events.close()

    def test_the_latest_login_takes_the_device_over_across_nodes(self):
        a, b = self.cluster.nodes["a"], self.cluster.nodes["b"]
        self.cluster.sim(count=1, prefix="move", port=a.device_port, reconnect_ms=None)
        wait_until(lambda: self.cluster.holder("move-0001") == "a", 10, what="move-0001 on a")
        self.cluster.sim(count=1, prefix="move", port=b.device_port, reconnect_ms=None)
        wait_until(lambda: self.cluster.holder("move-0001") == "b", 10, what="move-0001 on b")
        # Every node now points at b: a too, which lists a device it still held as its own.
        for name in ("a", "c"):
            wait_until(lambda: self.cluster.listed(name).get("move-0001", {}).get("node") == "b",
                       5, what="move-0001 listed on b by " + name)
        status, body, _ = self.cluster.nodes["c"].power("move-0001", 5, "on")
        self.assertEqual(status, 200, body)
        wait_until(lambda: b.outlet_state("move-0001", 5) == "on", 5, what="outlet 5 on")

    def test_the_same_idempotency_key_twice_switches_once(self):
        device = self.ids[1]
        holder = self.cluster.holder(device)
        first, second = (self.cluster.nodes[n] for n in self.others(holder))
        path = "/api/v1/devices/%s/outlets/6/power" % device
        key = {"Idempotency-Key": "retry-" + str(time.monotonic())}
        status, body, headers = first.request("POST", path, {"state": "on"}, token="operator",
                                              headers=key)
        self.assertEqual((status, body), (200, {"outlet": 6, "state": "on"}))
        self.assertNotIn("Idempotent-Replayed", headers)
        self.assertEqual(first.power(device, 6, "off")[0], 200)
        # The retry, on another node: the first answer again, and the outlet stays off.
        status, body, headers = second.request("POST", path, {"state": "on"}, token="operator",
                                               headers=key)
        self.assertEqual((status, body), (200, {"outlet": 6, "state": "on"}))
        self.assertEqual(headers.get("Idempotent-Replayed"), "true")
        # A switch sent after it reaches the device after anything the retry sent.
        self.assertEqual(second.power(device, 7, "on")[0], 200)
        wait_until(lambda: self.cluster.nodes[holder].outlet_state(device, 7) == "on", 5,
                   what="outlet 7 on")
        self.assertEqual(self.cluster.nodes[holder].outlet_state(device, 6), "off")
        # Another caller's request with the same key text is its own.
        status, _, headers = second.request("POST", path, {"state": "on"}, token="admin",
                                            headers=key)
        self.assertEqual(status, 200)
        self.assertNotIn("Idempotent-Replayed", headers)
        bad = second.request("POST", path, {"state": "on"}, token="operator",
                             headers={"Idempotency-Key": "x" * 256})
        self.assertEqual(bad[0], 400)

    def test_every_node_reads_the_whole_clusters_audit_from_the_stream(self):
        device = next(d for d in self.ids if self.cluster.holder(d) == "c")
        a, c = self.cluster.nodes["a"], self.cluster.nodes["c"]
        self.assertEqual(a.power(device, 2, "on")[0], 200)
        self.assertEqual(c.power(device, 2, "off")[0], 200)

        def newest(node, limit=5, scope=""):
            status, body, _ = node.get("/api/v1/audit?limit=%d%s" % (limit, scope))
            self.assertEqual(status, 200, body)
            return [r for r in body["records"] if r["device"] == device and r["outlets"] == [2]]

        # Each record is the receiving node's, and every node reads both, newest first.
        for name, node in self.cluster.nodes.items():
            wait_until(lambda: len(newest(node)) >= 2, 5, what="both records on " + name)
            self.assertEqual([(r["action"], r["node"], r["by"]) for r in newest(node)[:2]],
                             [("off", "c", "operator-token"), ("on", "a", "operator-token")],
                             name)
        self.assertEqual(len(a.get("/api/v1/audit?limit=1")[1]["records"]), 1)
        # This node's own records only, from memory, as a single pdulinkd answers.
        self.assertEqual([r["action"] for r in newest(a, scope="&scope=node")][:1], ["on"])
        self.assertEqual([r["action"] for r in newest(c, scope="&scope=node")][:1], ["off"])
        for bad in ("?limit=0", "?limit=10001", "?scope=site"):
            self.assertEqual(a.get("/api/v1/audit" + bad)[0], 400, bad)
        self.assertEqual(a.get("/api/v1/audit", token="operator")[0], 403)
        # No secret reaches the stream: every byte NATS stored, on every server.
        secrets = [t.encode() for t in list(TOKENS.values()) + [DEVICE_PASSWORD]]
        secrets += [b"Bearer", b"Authorization"]
        for root, _, files in os.walk(self.cluster.nats.dir):
            for f in (f for f in files if not f.endswith(".log")):
                with open(os.path.join(root, f), "rb") as stored:
                    data = stored.read()
                for secret in secrets:
                    self.assertNotIn(secret, data, os.path.join(root, f))

    def test_nodes_are_listed_and_offered_to_prometheus(self):
        status, body, _ = self.cluster.nodes["b"].get("/api/v1/cluster/nodes", token="viewer")
        self.assertEqual(status, 200)
        self.assertEqual([n["node"] for n in body["nodes"]], ["a", "b", "c"])
        ports = {n: "127.0.0.1:%d" % d.http_port for n, d in self.cluster.nodes.items()}
        self.assertEqual({n["node"]: n["http"] for n in body["nodes"]},
                         {n: [p] for n, p in ports.items()})
        status, groups, _ = self.cluster.nodes["c"].get(
            "/api/v1/cluster/nodes?format=prometheus-sd", token="viewer")
        self.assertEqual(status, 200)
        self.assertEqual(groups, [{"targets": [ports[n]], "labels": {"node": n, "site": "lab"}}
                                  for n in ("a", "b", "c")])
        self.assertEqual(self.cluster.nodes["c"].get("/api/v1/cluster/nodes?format=xml")[0], 400)
        self.assertEqual(self.cluster.nodes["c"].get("/api/v1/cluster/nodes", token=None)[0], 401)

    def test_metrics_of_a_node_show_only_the_devices_it_holds(self):
        for name, node in self.cluster.nodes.items():
            status, text, _ = node.get("/metrics")
            self.assertEqual(status, 200)
            mine = {d for d in self.ids if self.cluster.holder(d) == name}
            shown = {d for d in self.ids if 'pdu_up{device="%s"}' % d in text}
            self.assertEqual(shown, mine, name)


if __name__ == "__main__":
    unittest.main()
