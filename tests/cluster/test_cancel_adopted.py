"""A cancel reaches a job that a survivor took up: a node is killed between the off and the on
step of two power cycles, the survivors take the cycles up as their devices log in there, and
a cancel through the survivor that runs a cycle, or through the other one, keeps its on step
from running: the outlet stays off past the step's time and every node reads the job
cancelled."""

import time
import unittest

from cluster_fixture import Cluster
from daemon_fixture import SseReader, wait_until

# Long enough for the kill, the node's loss and the devices' new logins before the on step.
CYCLE_DELAY_S = 15
OUTLET = 3


def off_done_events(events, jobs, timeout, what):
    """Reads "job" events until each job of jobs was seen in one with its off step done: once
    as the node that ran the off step wrote it, once more as the one that took the job up."""
    waiting = set(jobs)
    deadline = time.monotonic() + timeout
    while waiting:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError("no %s for %s" % (what, sorted(waiting)))
        data = events.next("job", timeout=remaining)["data"]
        if data["steps"][0]["state"] == "done":
            waiting.discard(data["id"])


class CancelAdoptedTest(unittest.TestCase):
    def setUp(self):
        self.cluster = Cluster()

    def tearDown(self):
        self.cluster.close()

    def test_a_cancel_reaches_a_cycle_a_survivor_took_up(self):
        c = self.cluster
        ids = c.ids("adopt", 6)
        c.sim(count=6, prefix="adopt", reconnect_ms=300)
        c.wait_online(ids)
        holders = {d: c.holder(d) for d in ids}
        victim = next((n for n in sorted(c.nodes)
                       if sum(holders[d] == n for d in ids) >= 2), None)
        self.assertIsNotNone(victim, holders)
        devices = [d for d in ids if holders[d] == victim][:2]
        survivors = sorted(n for n in c.nodes if n != victim)
        node = c.nodes[victim]
        # A survivor's stream sees the victim's job events, then the survivors' taking up.
        events = SseReader(c.nodes[survivors[0]])
        try:
            self.assertEqual(events.status, 200)
            jobs = {}
            for d in devices:
                self.assertEqual(node.power(d, OUTLET, "on")[0], 200)
                status, body, headers = node.power(d, OUTLET, "cycle",
                                                   cycle_delay_s=CYCLE_DELAY_S)
                self.assertEqual(status, 202, body)
                jobs[body["job"]] = headers["Location"]
            off_done_events(events, jobs, 10, "off step")
            c.kill(victim)
            off_done_events(events, jobs, CYCLE_DELAY_S - 3, "survivor taking it up")
        finally:
            events.close()

        first_job, second_job = jobs
        device_of = dict(zip(jobs, devices))
        for job, path in jobs.items():
            self.assertEqual(c.nodes[survivors[0]].get(path)[1]["steps"][1]["state"], "pending")
        adopter = {job: wait_until(lambda: c.holder(device_of[job]), 5, what="the adopter")
                   for job in jobs}
        # One through the node that runs it, one through the other survivor.
        cancellers = {first_job: adopter[first_job],
                      second_job: next(n for n in survivors if n != adopter[second_job])}
        for job, canceller in cancellers.items():
            status, body, _ = c.nodes[canceller].request("DELETE", jobs[job], token="operator")
            self.assertEqual((status, body["state"]), (200, "cancelled"), body)
        due = max(c.nodes[survivors[0]].get(p)[1]["steps"][1]["at"] for p in jobs.values())
        self.assertGreater(due, time.time())
        while time.time() < due + 1.5:
            for job in jobs:
                self.assertEqual(c.nodes[adopter[job]].outlet_state(device_of[job], OUTLET),
                                 "off", (job, adopter[job], cancellers[job]))
            time.sleep(0.1)
        for name in survivors:
            for job, path in jobs.items():
                body = c.nodes[name].get(path)[1]
                self.assertEqual((body["state"], [s["state"] for s in body["steps"]]),
                                 ("cancelled", ["done", "cancelled"]), (name, job))


if __name__ == "__main__":
    unittest.main()
