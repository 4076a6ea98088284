"""The API end to end: pdusim devices, real HTTP, every answer read back."""

import signal
import time
import unittest

from daemon_fixture import Daemon, SseReader, wait_until

PROTECTED = """
[[outlets]]
device = "dev-0001"
outlet = 5
name = "db-1"
protected = true
"""


class ApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(extra=PROTECTED)
        cls.addClassCleanup(cls.d.close)
        cls.sim = cls.d.start_sim(count=2, extra=["--sensor"])

    def test_list_shows_each_device_with_its_login(self):
        status, body, _ = self.d.get("/api/v1/devices", token="viewer")
        self.assertEqual(status, 200)
        ids = [d["id"] for d in body["devices"]]
        self.assertEqual(ids, ["dev-0001", "dev-0002"])
        first = body["devices"][0]
        self.assertEqual(sorted(first), ["age_s", "device", "id", "ip", "last_seen", "online",
                                         "since", "type"])
        self.assertEqual(first["ip"], "127.0.0.1")
        self.assertTrue(first["online"])
        self.assertGreater(first["since"], time.time() - 120)

    def test_switch_is_answered_once_confirmed_and_reads_back(self):
        status, body, _ = self.d.power("dev-0002", 3, "on")
        self.assertEqual((status, body), (200, {"outlet": 3, "state": "on"}))
        self.assertEqual(self.d.outlet_state("dev-0002", 3), "on")
        status, body, _ = self.d.power("dev-0002", 3, "off")
        self.assertEqual((status, body), (200, {"outlet": 3, "state": "off"}))
        # The device's own report agrees with what the API shows.
        self.d.sim_command(self.sim, "report dev-0002")
        time.sleep(0.2)
        self.assertEqual(self.d.outlet_state("dev-0002", 3), "off")

    def test_several_outlets_in_one_request(self):
        status, body, _ = self.d.request("POST", "/api/v1/devices/dev-0002/power",
                                         {"outlets": [1, 2], "state": "on"}, token="operator")
        self.assertEqual((status, body), (200, {"outlets": [1, 2], "state": "on"}))
        self.assertEqual([self.d.outlet_state("dev-0002", n) for n in (1, 2)], ["on", "on"])

    def test_cycle_runs_as_a_job_and_leaves_the_outlet_on(self):
        self.d.power("dev-0001", 4, "on")
        status, body, headers = self.d.power("dev-0001", 4, "cycle", cycle_delay_s=0.3)
        self.assertEqual(status, 202)
        self.assertEqual(headers["Location"], "/api/v1/jobs/" + body["job"])

        def finished():
            s, job, _ = self.d.get(headers["Location"], token="operator")
            return job if job["state"] in ("done", "failed", "cancelled") else None
        job = wait_until(finished, 10, what="the cycle")
        self.assertEqual(job["state"], "done")
        self.assertEqual([(s["action"], s["state"]) for s in job["steps"]],
                         [("off", "done"), ("on", "done")])
        self.assertGreaterEqual(job["steps"][1]["at"] - job["steps"][0]["finished"], 0.29)
        self.assertEqual(self.d.outlet_state("dev-0001", 4), "on")

    def test_a_delayed_switch_can_be_cancelled(self):
        self.d.power("dev-0001", 6, "off")
        status, body, _ = self.d.power("dev-0001", 6, "on", delay_s=30)
        self.assertEqual(status, 202)
        status, job, _ = self.d.request("DELETE", "/api/v1/jobs/" + body["job"],
                                        token="operator")
        self.assertEqual((status, job["state"], job["steps"][0]["state"]),
                         (200, "cancelled", "cancelled"))
        self.assertEqual(self.d.outlet_state("dev-0001", 6), "off")

    def test_telemetry_fresh_then_cached(self):
        before = time.time()
        status, fresh, _ = self.d.get("/api/v1/devices/dev-0001/telemetry?max_age_s=0",
                                      token="viewer")
        self.assertEqual(status, 200, fresh)
        self.assertGreaterEqual(fresh["time"], before)
        for key in ("power_w", "voltage_v", "current_a", "energy_kwh", "temperature_c",
                    "humidity_percent", "raw"):
            self.assertIn(key, fresh)
        self.assertGreater(fresh["voltage_v"], 150)
        self.assertEqual(len(fresh["outlets"]), 8)
        status, cached, _ = self.d.get("/api/v1/devices/dev-0001/telemetry?max_age_s=600",
                                       token="viewer")
        self.assertEqual((status, cached["time"]), (200, fresh["time"]))
        status, history, _ = self.d.get("/api/v1/devices/dev-0001/history?since=0",
                                        token="viewer")
        self.assertEqual(status, 200)
        self.assertIn(fresh["time"], [p["time"] for p in history["points"]])

    def test_warnings_newest_first(self):
        self.d.sim_command(self.sim, "warn dev-0002 B")
        self.d.sim_command(self.sim, "warn dev-0002 C")

        def two():
            s, body, _ = self.d.get("/api/v1/devices/dev-0002/warnings", token="viewer")
            return body["warnings"] if len(body["warnings"]) >= 2 else None
        warnings = wait_until(two, 10, what="two warnings")
        self.assertEqual([(w["kind"], w["code"]) for w in warnings[:2]],
                         [("alarm", "C"), ("alarm", "B")])
        self.assertEqual([w["items"] for w in warnings[:2]], [{}, {}])

    def test_events_resume_from_last_event_id(self):
        reader = SseReader(self.d)
        self.assertEqual(reader.status, 200)
        self.d.power("dev-0002", 7, "on")
        # The class's daemon is shared: reports of other devices, or of an earlier test's
        # switches, may come first. The switch's own event is the one with outlet 7 on.
        for _ in range(50):
            first = reader.next("outlets")
            if first["data"]["id"] == "dev-0002" and first["data"]["states"][6] == "on":
                break
        self.assertEqual(first["data"]["id"], "dev-0002")
        self.assertEqual(first["data"]["states"][6], "on")
        reader.close()
        self.d.power("dev-0002", 7, "off")
        resumed = SseReader(self.d, last_id=first["id"])
        ids = []
        while True:
            event = resumed.next("outlets")
            ids.append(event["id"])
            if event["data"]["id"] == "dev-0002" and event["data"]["states"][6] == "off":
                break
        resumed.close()
        self.assertGreater(ids[0], first["id"])
        self.assertEqual(ids, sorted(ids))

    def test_whoami_names_the_token_and_its_role_only(self):
        for role in ("viewer", "operator", "admin"):
            with self.subTest(role):
                status, body, _ = self.d.get("/api/v1/whoami", token=role)
                self.assertEqual((status, body), (200, {"name": role + "-token", "role": role}))
        self.assertEqual(self.d.get("/api/v1/whoami", token=None)[0], 401)
        self.assertEqual(self.d.get("/api/v1/whoami", token="not-a-token")[0], 401)
        self.assertEqual(self.d.request("POST", "/api/v1/whoami", raw="{}")[0], 405)

    def test_protected_outlet_needs_force_and_admin(self):
        self.assertEqual(self.d.power("dev-0001", 5, "on")[0], 409)
        self.assertEqual(self.d.power("dev-0001", 5, "on", force=True)[0], 403)
        self.assertNotEqual(self.d.outlet_state("dev-0001", 5), "on")
        status, body, _ = self.d.power("dev-0001", 5, "on", token="admin", force=True)
        self.assertEqual(status, 200, body)
        status, outlets, _ = self.d.get("/api/v1/devices/dev-0001/outlets")
        commanded = outlets[4].pop("commanded")
        self.assertEqual((commanded["state"], commanded["by"]), ("on", "admin-token"))
        self.assertEqual(outlets[4], {"outlet": 5, "name": "db-1", "state": "on",
                                      "protected": True})
        status, audit, _ = self.d.get("/api/v1/audit")
        latest = audit["records"][0]
        self.assertEqual((latest["by"], latest["outlets"], latest["result"]),
                         ("admin-token", [5], "ok"))
        self.assertIn("protected", [r["result"] for r in audit["records"]])


class OfflineTest(unittest.TestCase):
    def setUp(self):
        self.d = Daemon()
        self.addCleanup(self.d.close)

    def test_unanswered_switch_is_504_then_offline_is_503(self):
        sim = self.d.start_sim(count=1, prefix="mute", extra=["--no-reply"])
        status, body, _ = self.d.power("mute-0001", 1, "on")
        self.assertEqual((status, body["error"]["code"]), (504, "timeout"))
        sim.send_signal(signal.SIGTERM)
        sim.wait(5)
        wait_until(lambda: not self.d.online("mute-0001"), 10, what="offline")
        status, body, _ = self.d.power("mute-0001", 1, "on")
        self.assertEqual((status, body["error"]["code"]), (503, "offline"))
        status, body, _ = self.d.get("/api/v1/devices/mute-0001/telemetry?max_age_s=0")
        self.assertEqual(status, 503)

    def test_device_leaving_during_a_switch(self):
        sim = self.d.start_sim(count=1, prefix="slow", extra=["--reply-delay", "2500"])
        import threading
        result = {}
        t = threading.Thread(target=lambda: result.update(r=self.d.power("slow-0001", 2, "on")))
        t.start()
        time.sleep(0.5)
        sim.send_signal(signal.SIGKILL)
        sim.wait(5)
        t.join(15)
        status, body, _ = result["r"]
        self.assertIn(status, (503, 504), body)
        self.assertNotEqual(self.d.outlet_state("slow-0001", 2), "on")


if __name__ == "__main__":
    unittest.main()
