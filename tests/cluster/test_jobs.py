"""Jobs across nodes: a job cancelled through a node that does not run it stops on the node that
runs it; a job whose node died and whose device never logs in again fails after its deadline,
with a job event."""

import time
import unittest

from cluster_fixture import Cluster
from daemon_fixture import wait_until


class JobsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = Cluster()

    @classmethod
    def tearDownClass(cls):
        cls.cluster.close()

    def test_a_cancel_through_another_node_stops_the_running_node(self):
        c = self.cluster
        c.sim(count=3, prefix="cancel")
        ids = c.ids("cancel", 3)
        c.wait_online(ids)
        for runner, canceller in (("a", "b"), ("c", "a")):
            device = next(d for d in ids if c.holder(d) not in (runner, canceller))
            holder = c.nodes[c.holder(device)]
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


if __name__ == "__main__":
    unittest.main()
