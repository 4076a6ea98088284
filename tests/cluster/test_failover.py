"""A node killed with SIGKILL in the middle of a power cycle: its devices show offline on every
node within 5 s, log in again through the balancer on the survivors, and the cycle is finished
there: no outlet is left off. A node drained on purpose hands its devices over the same way."""

import time
import unittest

from cluster_fixture import Cluster
from daemon_fixture import wait_until


class FailoverTest(unittest.TestCase):
    def setUp(self):
        self.cluster = Cluster()
        self.addCleanup(self.cluster.close)

    def test_a_cycle_cut_by_a_killed_node_is_finished_on_a_survivor(self):
        c = self.cluster
        fast, slow = c.ids("fast", 3), c.ids("slow", 3)
        c.sim(count=3, prefix="fast", reconnect_ms=300)
        c.wait_online(fast)
        # These come back only after the window in which they must show offline.
        c.sim(count=3, prefix="slow", reconnect_ms=9000)
        c.wait_online(slow)
        # The node to kill is one the balancer gave a device of each kind: the round robin
        # skips a node whose /readyz was slow to answer, so which one that is may vary.
        holders = {d: c.holder(d) for d in fast + slow}
        victim = next((n for n in sorted(c.nodes)
                       if any(holders[d] == n for d in fast) and
                       any(holders[d] == n for d in slow)), None)
        self.assertIsNotNone(victim, holders)
        device = next(d for d in fast if holders[d] == victim)
        lost = [d for d in slow if holders[d] == victim]
        holder = c.nodes[victim]
        others = sorted(n for n in c.nodes if n != victim)
        self.assertEqual(holder.power(device, 2, "on")[0], 200)

        status, body, headers = holder.power(device, 2, "cycle", cycle_delay_s=3)
        self.assertEqual(status, 202, body)
        job = headers["Location"]
        wait_until(lambda: holder.outlet_state(device, 2) == "off", 5, what="the cycle's off")
        killed = time.monotonic()
        c.kill(victim)

        first, second = others
        wait_until(lambda: all(d in c.listed(first, online=False) for d in lost), 5.5,
                   what="%s's devices offline on %s" % (victim, first))
        self.assertLessEqual(time.monotonic() - killed, 5.0)
        wait_until(lambda: all(d in c.listed(second, online=False) for d in lost), 2,
                   what="%s's devices offline on %s" % (victim, second))

        survivor = wait_until(lambda: c.holder(device), 15, what=device + " on a survivor")
        self.assertIn(survivor, others)
        wait_until(lambda: c.nodes[survivor].outlet_state(device, 2) == "on", 15,
                   what="outlet 2 switched on again by " + survivor)
        # The device reports its outlet before the survivor records the step in the bucket:
        # the record is read once it says the job ended, on every node.
        for name in others:
            wait_until(lambda: c.nodes[name].get(job)[1].get("state") in ("done", "failed"), 5,
                       what="the job's end on " + name)
            status, body, _ = c.nodes[name].get(job)
            self.assertEqual(status, 200, body)
            self.assertEqual(body["state"], "done", body)
            self.assertEqual([s["state"] for s in body["steps"]], ["done", "done"])
        # The slow ones come back too, on the survivors.
        c.wait_online(lost, node=first, timeout=15)

    def test_a_drained_node_stops_being_ready_and_hands_its_devices_over(self):
        c = self.cluster
        ids = c.ids("dev", 6)
        c.sim(count=6)
        c.wait_online(ids)
        b = c.nodes["b"]
        held = [d for d in ids if c.holder(d) == "b"]
        self.assertTrue(held)
        self.assertEqual(b.request("POST", "/api/v1/node/drain", token="operator")[0], 403)
        status, body, _ = b.request("POST", "/api/v1/node/drain", token="admin")
        self.assertEqual((status, body), (202, {"draining": True, "devices": len(held)}))
        self.assertEqual(b.get("/readyz", token=None)[0], 503)
        wait_until(lambda: not any(c.holder(d) == "b" for d in ids) and
                   set(ids) <= set(c.listed("a")), 15, what="b's devices on a and c")
        nodes = {n["node"]: n for n in c.nodes["a"].get("/api/v1/cluster/nodes")[1]["nodes"]}
        self.assertTrue(nodes["b"]["draining"])
        self.assertFalse(nodes["a"]["draining"])
        self.assertEqual(nodes["b"]["devices"], 0)


if __name__ == "__main__":
    unittest.main()
