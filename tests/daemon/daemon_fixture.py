"""A real pdulinkd and real pdusim devices on 127.0.0.1, each started by the test in a process
group of its own and stopped by that group. Every wait is bounded."""

import hashlib
import http.client
import json
import os
import signal
import ssl
import subprocess
import tempfile
import time

PDULINKD = os.environ.get("PDULINKD", "pdulinkd")
PDUSIM = os.environ.get("PDUSIM", "pdusim")
DEVICE_USER = "ops"
DEVICE_PASSWORD = "dev-pw-" + os.urandom(4).hex()
TOKENS = {"viewer": "viewer-" + os.urandom(8).hex(),
          "operator": "operator-" + os.urandom(8).hex(),
          "admin": "admin-" + os.urandom(8).hex()}


def wait_until(predicate, timeout=10.0, step=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


def start_group(argv, **popen):
    """A child in a process group of its own, so that stop_group ends it and whatever it
    started, and a signal sent to the test's own group does not reach it first."""
    return subprocess.Popen(argv, start_new_session=True, **popen)


def stop_group(process, sig=signal.SIGTERM, timeout=10.0):
    """Sends sig to the child's group, waits (bounded) for the child, then kills what is left
    of the group. The child's exit status, or None if it was never started."""
    if process is None:
        return None
    if process.poll() is None:
        signal_group(process, sig)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            signal_group(process, signal.SIGKILL)
            process.wait(5)
    # A grandchild that outlived the child would keep its ports and files: none is kept.
    signal_group(process, signal.SIGKILL)
    return process.returncode


def signal_group(process, sig):
    """The child's group when it leads one (start_group), else the child alone."""
    try:
        if os.getpgid(process.pid) == process.pid:
            os.killpg(process.pid, sig)
        else:
            process.send_signal(sig)
    except ProcessLookupError:
        pass


def sha256(text):
    return hashlib.sha256(text.encode()).hexdigest()


def config_text(device_port, http_port, extra="", tls=None, tokens=None, web_root=None):
    tokens = TOKENS if tokens is None else tokens
    lines = ["[devices]", "port = %d" % device_port, 'user = "%s"' % DEVICE_USER,
             'password_file = "device-password"', "", "[http]",
             'listen = "127.0.0.1:%d"' % http_port]
    if web_root:
        lines += ['web_root = "%s"' % web_root]
    if tls:
        lines += ['tls_cert = "%s"' % tls[0], 'tls_key = "%s"' % tls[1]]
    lines += ["", "[telemetry]", "interval_s = 60", ""]
    if "[state]" not in extra:
        # The daemon's own database in its own directory: never a machine's shared default.
        lines += ["[state]", 'path = "state.db"', ""]
    for role, token in tokens.items():
        lines += ["[[tokens]]", 'name = "%s-token"' % role, 'role = "%s"' % role,
                  'sha256 = "%s"' % sha256(token), ""]
    return "\n".join(lines) + "\n" + extra


class Daemon:
    """pdulinkd with its own config directory, serving once the constructor returns.

    It binds port 0 for devices and HTTP and names the ports it got in its ready file;
    device_port and http_port are those. A later write_config keeps them, so a SIGHUP
    re-reads a config that agrees with what is bound. process is the pdulinkd Popen, dir its
    TemporaryDirectory, log its output (stdout and stderr) as an open file.

    Use as `with Daemon() as d:` or call close(); either stops the devices started with
    start_sim, then the daemon, each by its process group, on every path a failed start
    included. close() may be called more than once; stop() is the same."""

    START_TIMEOUT = 20.0

    def __init__(self, extra="", tls=None, tokens=None, web_root=None):
        self.dir = tempfile.TemporaryDirectory(prefix="pdulinkd-test-")
        self.device_port = 0
        self.http_port = 0
        self.tls = tls
        self.web_root = web_root
        self.sims = []
        self.process = None
        self.closed = False
        self.config = os.path.join(self.dir.name, "pdulinkd.toml")
        self.ready_file = os.path.join(self.dir.name, "ready.json")
        self.log = open(os.path.join(self.dir.name, "pdulinkd.log"), "w+")
        try:
            with open(os.path.join(self.dir.name, "device-password"), "w") as f:
                f.write(DEVICE_PASSWORD + "\n")
            self.write_config(extra, tokens)
            self.start()
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self):
        self.process = start_group([PDULINKD, "--config", self.config, "--ready-file",
                                    self.ready_file], stdout=self.log, stderr=subprocess.STDOUT)
        wait_until(lambda: os.path.exists(self.ready_file) or self.process.poll() is not None,
                   self.START_TIMEOUT, what="the pdulinkd ready file")
        if not os.path.exists(self.ready_file):
            raise AssertionError("pdulinkd exited with %s: %s" % (self.process.returncode,
                                                                 self.output()))
        with open(self.ready_file) as f:
            bound = json.load(f)
        self.device_port = bound["devices"]["port"]
        self.http_port = bound["http"][0]["port"]

    def write_config(self, extra="", tokens=None):
        with open(self.config, "w") as f:
            f.write(config_text(self.device_port, self.http_port, extra, self.tls, tokens,
                                self.web_root))

    def connection(self):
        if self.tls:
            context = ssl.create_default_context(cafile=self.tls[0])
            return http.client.HTTPSConnection("127.0.0.1", self.http_port, timeout=15,
                                               context=context)
        return http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=15)

    def request(self, method, path, body=None, token="admin", headers=None, raw=None):
        """(status, parsed JSON or text, response headers) of one request."""
        conn = self.connection()
        try:
            hdrs = dict(headers or {})
            if token:
                hdrs["Authorization"] = "Bearer " + TOKENS.get(token, token)
            data = raw if raw is not None else (json.dumps(body) if body is not None else None)
            if data is not None:
                hdrs.setdefault("Content-Type", "application/json")
            conn.request(method, path, body=data, headers=hdrs)
            response = conn.getresponse()
            text = response.read().decode()
            try:
                parsed = json.loads(text)
            except ValueError:
                parsed = text
            return response.status, parsed, dict(response.getheaders())
        finally:
            conn.close()

    def get(self, path, token="admin"):
        return self.request("GET", path, token=token)

    def power(self, device, outlet, state, token="operator", **extra):
        body = dict(state=state, **extra)
        return self.request("POST", "/api/v1/devices/%s/outlets/%d/power" % (device, outlet),
                            body, token=token)

    def start_sim(self, count=1, prefix="dev", extra=()):
        sim = start_group([PDUSIM, "--port", str(self.device_port), "--count", str(count),
                           "--id-prefix", prefix, "--user", DEVICE_USER, "--password",
                           DEVICE_PASSWORD, "--quiet", "--duration", "120"] + list(extra),
                          stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, text=True)
        self.sims.append(sim)
        ids = ["%s-%04d" % (prefix, i + 1) for i in range(count)]
        wait_until(lambda: all(self.online(i) for i in ids), 15, what="devices online")
        return sim

    def sim_command(self, sim, line):
        sim.stdin.write(line + "\n")
        sim.stdin.flush()

    def online(self, device):
        status, body, _ = self.get("/api/v1/devices/" + device)
        return status == 200 and body.get("online")

    def outlet_state(self, device, outlet):
        status, body, _ = self.get("/api/v1/devices/%s/outlets" % device)
        assert status == 200, body
        return body[outlet - 1]["state"]

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def signal(self, number):
        self.process.send_signal(number)

    def close(self):
        if self.closed:
            return
        self.closed = True
        try:
            for sim in self.sims:
                stop_group(sim, timeout=5)
                if sim.stdin:
                    sim.stdin.close()
        finally:
            try:
                stop_group(self.process)
            finally:
                self.log_text = self.output()  # what it logged, for a test to read after
                self.log.close()
                self.dir.cleanup()

    stop = close


class SseReader:
    """A streaming GET /api/v1/events read event by event."""

    def __init__(self, daemon, last_id=None, token="viewer"):
        self.conn = daemon.connection()
        headers = {"Authorization": "Bearer " + TOKENS[token]}
        if last_id is not None:
            headers["Last-Event-ID"] = str(last_id)
        self.conn.request("GET", "/api/v1/events", headers=headers)
        self.response = self.conn.getresponse()
        self.status = self.response.status

    def next(self, kind=None, timeout=10.0):
        """The next event (of kind, when given) as a dict with id, event and data."""
        deadline = time.monotonic() + timeout
        event = {}
        while time.monotonic() < deadline:
            self.conn.sock.settimeout(max(0.1, deadline - time.monotonic()))
            line = self.response.readline().decode()
            if not line:
                raise AssertionError("the event stream ended")
            line = line.rstrip("\n")
            if line == "":
                if "event" in event and (kind is None or event["event"] == kind):
                    event["data"] = json.loads(event.get("data", "{}"))
                    return event
                event = {}
            elif not line.startswith(":"):
                key, _, value = line.partition(": ")
                event[key] = int(value) if key == "id" else value
        raise AssertionError("no %s event in time" % (kind or "any"))

    def close(self):
        self.conn.close()
