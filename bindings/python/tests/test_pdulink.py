"""The Python module against the real library and pdusim: one service for the module's tests,
on a port the system picks, and simulated devices as child processes driven through their
standard input, each in a process group of its own that is killed on every way out."""

import gc
import os
import queue
import signal
import subprocess
import threading
import time
import unittest

import pdulink

PDUSIM = os.environ.get("PDUSIM", "pdusim")
WAIT_SEC = 10.0
# The port the module's service listens on, as start(0) returned it.
PORT = 0


class Sim:
    """pdusim with devices <prefix>-0001 ...; each reconnects at once when its connection
    ends. Its event lines are collected as they come."""

    def __init__(self, prefix, *options):
        self.process = subprocess.Popen(
            [PDUSIM, "--port", str(PORT), "--id-prefix", prefix, "--user", "ops",
             "--password", "secret", "--sensor", "--reconnect", "--reconnect-delay", "100",
             *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, process_group=0)
        self.lines = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def close(self):
        try:
            self.command("quit")
            self.process.wait(timeout=WAIT_SEC)
        finally:
            if self.process.poll() is None:
                try:
                    os.killpg(self.process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.process.wait(WAIT_SEC)
            self._reader.join(WAIT_SEC)
            self.process.stdin.close()
            self.process.stdout.close()


def eventually(condition):
    """Polls a library read that has no event of its own (a device coming online for a host
    that registered no event callback)."""
    deadline = time.monotonic() + WAIT_SEC
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return True


def online(device_id):
    return eventually(lambda: any(d["id"] == device_id for d in pdulink.devices()))


SIM = None


def setUpModule():
    global PORT, SIM
    pdulink.set_credentials("ops", "secret")
    PORT = pdulink.start(0)
    unittest.addModuleCleanup(pdulink.stop)
    SIM = Sim("py")
    unittest.addModuleCleanup(SIM.close)


class DeviceTest(unittest.TestCase):
    device_id = "py-0001"

    def setUp(self):
        self.assertTrue(online(self.device_id))

    def test_get_port_names_the_port_the_devices_reached(self):
        self.assertGreater(PORT, 0)
        self.assertEqual(pdulink.get_port(), PORT)

    def test_devices_switch_and_states(self):
        listed = [d for d in pdulink.devices() if d["id"] == self.device_id]
        self.assertEqual(listed, [{"device": "pdusim", "id": self.device_id, "ip": "127.0.0.1",
                                   "type": "1", "user": "ops"}])
        pdulink.switch(self.device_id, "all", on=False)
        pdulink.switch(self.device_id, [1, 3], on=True)
        states, total = pdulink.states(self.device_id)
        self.assertEqual(states, [True, False, True, False, False, False, False, False])
        self.assertIsInstance(total, int)

    def test_telemetry_comes_back_parsed(self):
        pdulink.switch(self.device_id, "all", on=False)
        pdulink.switch(self.device_id, [2], on=True)
        document = pdulink.telemetry(self.device_id)
        self.assertTrue(200.0 < document["voltage"] < 240.0, document)
        currents = document["branch_current"]
        self.assertEqual(sorted(currents), ["c%d" % i for i in range(8)])
        self.assertGreater(currents["c1"], 0.0)
        self.assertEqual([currents["c%d" % i] for i in (0, 2, 3, 4, 5, 6, 7)], [0.0] * 7)
        self.assertEqual(document["tflag"], 1)
        self.assertIn("humidity", document)

    def test_callbacks_are_kept_and_get_parsed_documents(self):
        arrived = {"telemetry": threading.Event(), "warning": threading.Event()}
        got = {}

        def keep(kind):
            def callback(device_id, document):
                got[kind] = (device_id, document)
                arrived[kind].set()
            return callback

        pdulink.on_warning(self.device_id, keep("warning"))
        pdulink.follow_telemetry(self.device_id, keep("telemetry"))
        # The module, not the caller, keeps the callables alive.
        gc.collect()
        self.assertTrue(arrived["telemetry"].wait(WAIT_SEC))
        SIM.command("warn %s X a=1 b=2" % self.device_id)
        self.assertTrue(arrived["warning"].wait(WAIT_SEC))
        self.assertEqual(got["telemetry"][0], self.device_id)
        self.assertIn("power", got["telemetry"][1])
        self.assertEqual(got["warning"], (self.device_id, {"a": "1", "b": "2",
                                                           "warnning_type": "warnning X"}))

    def test_events_tell_a_device_going_and_coming_back(self):
        seen = []
        arrived = threading.Condition()

        def collect(device_id, document):
            with arrived:
                seen.append((device_id, document["event"]))
                arrived.notify_all()

        pdulink.on_event(collect)
        self.addCleanup(pdulink.on_event, None)
        SIM.command("disconnect %s" % self.device_id)
        # The old connection's end and the new login run on threads of their own: both are
        # told, in whichever order the two threads get there.
        expected = {(self.device_id, "offline"), (self.device_id, "online")}
        with arrived:
            self.assertTrue(arrived.wait_for(lambda: expected <= set(seen), WAIT_SEC), seen)


class ErrorTest(unittest.TestCase):
    def test_a_refused_call_raises_with_the_code_named(self):
        with self.assertRaises(pdulink.PdulinkError) as caught:
            pdulink.switch("nobody", [1], on=True)
        error = caught.exception
        self.assertEqual((error.code, error.name, error.message),
                         (-6, "PDU_E_NO_DEVICE", "no device with this identifier"))
        self.assertEqual(str(error), "PDU_E_NO_DEVICE (-6): no device with this identifier")
        with self.assertRaises(pdulink.PdulinkError) as caught:
            pdulink.start(0)
        self.assertEqual(caught.exception.name, "PDU_E_RUNNING")

    def test_a_device_that_does_not_answer_times_out(self):
        mute = Sim("mute", "--no-reply")
        self.addCleanup(mute.close)
        self.assertTrue(online("mute-0001"))
        with self.assertRaises(pdulink.PdulinkError) as caught:
            pdulink.switch("mute-0001", [1], on=True)
        self.assertEqual(caught.exception.name, "PDU_E_TIMEOUT")

    def test_outlets_outside_one_to_eight_are_refused_here(self):
        for outlets in ([0], [9], ["1"]):
            with self.subTest(outlets=outlets), self.assertRaises(ValueError):
                pdulink.switch("nobody", outlets, on=True)

    def test_version(self):
        self.assertEqual(pdulink.version(), "1.0.0.1")


if __name__ == "__main__":
    unittest.main()
