"""Jobs across nodes: a job cancelled through a node that does not run it stops on the node that
runs it; every node lists every node's jobs; a job whose node died and whose device never logs
in again fails after its deadline, with a job event."""

import os
import time
import unittest

from cluster_fixture import Cluster
from daemon_fixture import SseReader, wait_until

DEADLINE_S = 3


class JobsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = Cluster()
        cls.addClassCleanup(cls.cluster.close)

    def test_a_cancel_through_another_node_stops_the_running_node(self):
        c = self.cluster
        # Each case needs a device on the third node: one dials each node itself, as the
        # balancer's round robin skips a node whose /readyz is slow to answer.
        held = {}
        for name, node in c.nodes.items():
            c.sim(count=1, prefix="cancel-" + name, port=node.device_port)
            held[name] = "cancel-%s-0001" % name
        c.wait_online(held.values())
        for runner, canceller in (("a", "b"), ("c", "a")):
            third = next(n for n in c.nodes if n not in (runner, canceller))
            device = held[third]
            self.assertEqual(c.holder(device), third)
            holder = c.nodes[third]
            self.assertEqual(holder.power(device, 4, "on")[0], 200)
            status, body, headers = c.nodes[runner].power(device, 4, "cycle", cycle_delay_s=2)
            self.assertEqual(status, 202, body)
            job = headers["Location"]
            running = lambda: c.nodes[runner].get(job)[1]
            wait_until(lambda: running()["steps"][0]["state"] == "done", 5, what="the off step")
            status, body, _ = c.nodes[canceller].request("DELETE", job, token="operator")
            self.assertEqual((status, body["state"]), (200, "cancelled"), body)
            # The running node sees the cancel; every node then reads the same record.
            wait_until(lambda: running()["state"] == "cancelled", 5, what="cancel on " + runner)
            due = running()["steps"][1]["at"]
            self.assertGreater(due, 0)
            # Past the on step's time the outlet is still off: a cycle cancelled after its off
            # step leaves it off.
            while time.time() < due + 1.0:
                self.assertEqual(holder.outlet_state(device, 4), "off", (runner, canceller))
                time.sleep(0.1)
            for node in c.nodes.values():
                body = node.get(job)[1]
                self.assertEqual((body["state"], [s["state"] for s in body["steps"]]),
                                 ("cancelled", ["done", "cancelled"]))

    def test_every_node_lists_every_nodes_jobs(self):
        c = self.cluster
        c.sim(count=1, prefix="list")
        device = c.ids("list", 1)[0]
        c.wait_online([device])
        started = []
        for runner in ("a", "b"):
            status, body, _ = c.nodes[runner].power(device, 5, "off", delay_s=3600)
            self.assertEqual(status, 202, body)
            started.insert(0, body["job"])
        for name, node in c.nodes.items():
            status, body, _ = node.get("/api/v1/jobs?device=" + device, token="operator")
            self.assertEqual((status, [j["id"] for j in body["jobs"]]), (200, started), name)


class JobDeadlineTest(unittest.TestCase):
    def setUp(self):
        # The nodes inherit the shortened deadline from this process's environment.
        os.environ["PDULINKD_CLUSTER_JOB_DEADLINE_S"] = str(DEADLINE_S)
        try:
            self.cluster = Cluster()
        finally:
            del os.environ["PDULINKD_CLUSTER_JOB_DEADLINE_S"]
        self.addCleanup(self.cluster.close)

    def test_a_job_whose_node_died_fails_when_its_device_never_comes_back(self):
        c = self.cluster
        node = c.nodes["c"]
        c.sim(count=1, prefix="orphan", port=node.device_port, reconnect_ms=None)
        device = "orphan-0001"
        wait_until(lambda: c.holder(device) == "c", 10, what=device + " on c")
        self.assertEqual(node.power(device, 1, "on")[0], 200)
        status, body, headers = node.power(device, 1, "cycle", cycle_delay_s=30)
        self.assertEqual(status, 202, body)
        job = headers["Location"]
        wait_until(lambda: node.get(job)[1]["steps"][0]["state"] == "done", 5,
                   what="the off step")
        events = SseReader(c.nodes["a"])
        try:
            self.assertEqual(events.status, 200)
            killed = time.monotonic()
            c.kill("c")
            deadline = killed + DEADLINE_S + 10
            while True:
                self.assertLess(time.monotonic(), deadline, "no job event for " + job)
                event = events.next("job", timeout=max(0.1, deadline - time.monotonic()))
                if job.endswith(event["data"]["id"]) and event["data"]["state"] == "failed":
                    break
            # Not before the deadline: the device had that long to log in again.
            self.assertGreaterEqual(time.monotonic() - killed, DEADLINE_S)
        finally:
            events.close()
        # Another node reads the bucket from whichever replica answers first, which may not
        # have the leader's last write yet: each survivor's record is read once it says failed.
        for name, survivor in c.nodes.items():
            wait_until(lambda: survivor.get(job)[1].get("state") == "failed", 5,
                       what="the job's failure on " + name)
            body = survivor.get(job)[1]
            self.assertEqual([(s["state"], s.get("error")) for s in body["steps"]],
                             [("done", None), ("failed", "node_lost")], name)


if __name__ == "__main__":
    unittest.main()
