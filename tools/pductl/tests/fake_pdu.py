"""A small scripted PDU on loopback for the pductl tests. Unlike pdusim, whose readings vary,
it reports fixed values, so pductl's tables can be compared whole. It connects to the service,
logs in, confirms every outlet command, answers every telemetry request with a report built
from its outlet states and sends a warning when the test asks. Everything it does is bounded in
time."""

import socket
import threading
import time

HEARTBEAT_SEC = 5.0


def checksum(body):
    return sum(body.encode()) % 256


def frame(body):
    return "START %s check='%d' END" % (body, checksum(body))


def parse_frame(text):
    """(command word, {key: value}) of a frame the library sent, or (None, {}) when its check
    value does not match its body."""
    body = text.strip()
    if body.startswith("START "):
        body = body[len("START "):]
    if body.endswith(" END"):
        body = body[: -len(" END")]
    body, _, check = body.rpartition(" check=")
    if not check.strip("'").isdigit() or int(check.strip("'")) != checksum(body):
        return None, {}
    words = body.split()
    fields = {}
    for item in words[1:]:
        key, _, value = item.partition("=")
        fields[key] = value.strip("'")
    return (words[0] if words else ""), fields


class FakePdu:
    def __init__(self, port, device_id="dev-01", user="ops", password="secret",
                 dev_type="1", device="rack-a"):
        self.port = port
        self.device_id = device_id
        self.user = user
        self.password = password
        self.dev_type = dev_type
        self.device = device
        self.states = [0] * 8
        self.commands = []
        self._sock = None
        self._send_lock = threading.Lock()
        self._commands_lock = threading.Lock()
        self._reader = None

    def connect(self):
        """Connects to the service, which listens already: its host named the port it bound."""
        self._sock = socket.create_connection(("127.0.0.1", self.port), timeout=2.0)
        self._sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def login(self):
        """Logs in; returns what the service answered (b"Login Successful" when accepted)."""
        body = "login id='%s' type='%s' device='%s' user='%s' password='%s'" % (
            self.device_id, self.dev_type, self.device, self.user, self.password)
        self.send(frame(body) + "\n")
        reply = b""
        deadline = time.monotonic() + 3.0
        while len(reply) < 16 and time.monotonic() < deadline:
            try:
                chunk = self._sock.recv(16 - len(reply))
            except socket.timeout:
                break
            if not chunk:
                break
            reply += chunk
        return reply

    def serve(self):
        """Answers the service's commands on a thread of its own until close()."""
        self._reader = threading.Thread(target=self._serve, daemon=True)
        self._reader.start()

    def send(self, text):
        with self._send_lock:
            self._sock.sendall(text.encode())

    def send_warning(self, code, **items):
        body = "warnning %s" % code + "".join(" %s='%s'" % kv for kv in sorted(items.items()))
        self.send(frame(body) + "\n")

    def close(self):
        if self._sock is not None:
            try:
                self._sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        if self._reader is not None:
            self._reader.join(5.0)
        if self._sock is not None:
            self._sock.close()
            self._sock = None

    def report(self):
        """The telemetry report the device sends: currents follow the outlet states."""
        items = ["p='230'", "v='22050'", "c='123'", "e='12.5'"]
        for i in range(8):
            items.append("c%d='%s'" % (i, "0.5" if self.states[i] else "0"))
            items.append("e%d='%d'" % (i, i + 1))
        items += ["tflag='1'", "t='253'", "f='77.5'", "h='40'"]
        return frame("PVC_Info " + " ".join(items)) + "\n"

    def _serve(self):
        pending = ""
        self._sock.settimeout(HEARTBEAT_SEC)
        while True:
            try:
                chunk = self._sock.recv(4096)
            except socket.timeout:
                self._heartbeat()
                continue
            except OSError:
                return
            if not chunk:
                return
            pending += chunk.decode(errors="replace")
            while " END" in pending:
                text, _, pending = pending.partition(" END")
                self._answer(text + " END")

    def _heartbeat(self):
        try:
            self.send("S\n")
        except OSError:
            pass

    def _answer(self, text):
        word, fields = parse_frame(text)
        if word in ("open", "close"):
            mask = int(fields.get("io", "0"))
            for i in range(8):
                if mask & (1 << i):
                    self.states[i] = 1 if word == "open" else 0
            self.send(frame("%s io='%d'" % (word, mask)) + "\n")
        elif word == "PVC_get":
            self.send(self.report())
        with self._commands_lock:
            self.commands.append((word, fields))

