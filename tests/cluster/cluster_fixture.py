"""A pdulinkd cluster on 127.0.0.1: a real three-server NATS cluster (each nats-server with
JetStream, its own store and routes to the others), pdulinkd nodes with [cluster], a TCP
balancer in front of their device ports, and pdusim devices dialling the balancer.

Every server and node binds ports of its own choosing and the fixture reads them back; every
process runs in a process group of its own and is stopped by that group on every path, a failed
start included; every wait is bounded."""

import atexit
import contextlib
import glob
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request

from daemon_fixture import (DEVICE_PASSWORD, DEVICE_USER, PDUSIM, Daemon, start_group,
                            stop_group, wait_until)

NATS_SERVER = "/usr/sbin/nats-server"
SITE = "lab"
# JetStream in a cluster will not start without a configured route, and the first server has no
# peer to name yet: it gets a route to port 0, where nothing can listen, so its dial is refused at
# once. Each later server routes to those already up, so every pair has a route from its later
# member and the mesh is whole without waiting for gossip.
NO_PEER_YET = "nats://127.0.0.1:0"

# The fixtures open in this process, oldest first. A test ended by SIGINT, or by SIGTERM (a
# cancelled job; `timeout` signals its whole process group), runs no cleanup of its test case:
# unittest lets KeyboardInterrupt through them, and SIGTERM ends Python at once. The servers and
# nodes, each in a process group of its own, would outlive it; so SIGTERM interrupts as SIGINT
# does, and on the way out every fixture still open is closed, the newest first.
_open_fixtures = {}


def _close_open_fixtures():
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    for fixture in reversed(list(_open_fixtures)):
        fixture.close()


signal.signal(signal.SIGTERM, signal.default_int_handler)
atexit.register(_close_open_fixtures)


class NatsCluster:
    """Three nats-server processes routed into one cluster, each with JetStream. Each binds its
    client, route and monitoring ports itself (-1) and names them in its ports file. A server
    stopped and started again by a test takes its client and route ports back, so the nodes'
    server lists and the others' routes stay right; its monitoring port is new.

    The cluster's name is its own: a route that reaches another test's server on a port this
    cluster once had is refused by name.

    The constructor returns once the routes form a full mesh and every server's JetStream is in
    contact with its meta leader. Use as `with NatsCluster() as nats:` or call close(): it stops
    every server still running, on every path, a failed start included."""

    START_TIMEOUT = 20.0
    # A port given up by a stopped server can be taken meanwhile as the local end of a
    # connection; closed, that connection keeps it in TIME_WAIT for 60 s, and no listener can
    # bind it until then.
    RESTART_TIMEOUT = 70.0

    def __init__(self, size=3):
        self.dir = tempfile.mkdtemp(prefix="pdulink-nats-")
        self.name = os.path.basename(self.dir)
        self.ports = [None] * size       # {"client", "cluster", "monitor"} once server i ran
        self.processes = [None] * size
        _open_fixtures[self] = True
        try:
            for i in range(size):
                self.start(i)
            for i in range(size):
                self.wait_joined(i)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def urls(self):
        return ["nats://127.0.0.1:%d" % p["client"] for p in self.ports]

    def start(self, i):
        """Starts server i: the first time on ports it picks, routed to the servers already
        up; again on the client and route ports it had, routed to all the others, and a port of
        its own that another socket took in the meantime is tried again until RESTART_TIMEOUT.
        Returns once it listens: wait_joined(i) waits until it is in the cluster."""
        assert self.processes[i] is None, "n%d runs already" % i
        again = self.ports[i] is not None
        deadline = time.monotonic() + (self.RESTART_TIMEOUT if again else self.START_TIMEOUT)
        while True:
            log_from = self.log_size(i)
            self.processes[i] = self.launch(i)
            try:
                self.ports[i] = self.read_ports(i, deadline)
                return
            except ServerExited:
                self.processes[i] = None
                refused = "address already in use" in self.log_text(i, log_from)
                if not again or not refused or time.monotonic() >= deadline:
                    raise AssertionError("nats-server n%d did not start: %s" %
                                         (i, self.log_text(i, log_from)[-2000:]))
                time.sleep(0.2)

    def launch(self, i):
        name = "n%d" % i
        own = dict(self.ports[i] or {"client": -1, "cluster": -1}, monitor=-1)
        routes = ["nats://127.0.0.1:%d" % p["cluster"]
                  for j, p in enumerate(self.ports) if j != i and p is not None]
        args = [NATS_SERVER, "-a", "127.0.0.1", "-p", str(own["client"]), "-n", name,
                "-m", str(own["monitor"]), "-js", "-sd", os.path.join(self.dir, name),
                "-l", self.log_path(i), "--ports_file_dir", self.dir,
                "--cluster_name", self.name,
                "--cluster", "nats://127.0.0.1:%d" % own["cluster"],
                "--routes", ",".join(routes or [NO_PEER_YET])]
        return start_group(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def read_ports(self, i, deadline):
        """The ports server i bound, from the file it writes once it listens on all of them."""
        process = self.processes[i]
        path = os.path.join(self.dir, "%s_%d.ports" % (os.path.basename(NATS_SERVER),
                                                       process.pid))

        def written():
            if process.poll() is not None:
                raise ServerExited()
            try:
                with open(path) as f:
                    return json.load(f)
            except (OSError, ValueError):
                return None   # not there yet, or half written

        bound = wait_until(written, max(0.1, deadline - time.monotonic()),
                           what="the ports file of nats-server n%d" % i)
        return {"client": port_of(bound["nats"][0]), "cluster": port_of(bound["cluster"][0]),
                "monitor": port_of(bound["monitoring"][0])}

    def wait_joined(self, i, timeout=START_TIMEOUT):
        """Until server i has a route to every other server and its JetStream is current with
        the meta leader (the monitoring port's /healthz)."""
        others = len(self.ports) - 1

        def joined():
            if self.processes[i].poll() is not None:
                raise AssertionError("nats-server n%d exited: %s" % (i, self.log_text(i)[-2000:]))
            routes = self.monitor(i, "/routez")
            return (routes is not None and routes["num_routes"] >= others and
                    self.monitor(i, "/healthz") == {"status": "ok"})

        wait_until(joined, timeout, step=0.1, what="nats-server n%d in the cluster" % i)

    def monitor(self, i, path):
        """The JSON of server i's monitoring endpoint, None while it does not answer 200."""
        url = "http://127.0.0.1:%d%s" % (self.ports[i]["monitor"], path)
        try:
            with urllib.request.urlopen(url, timeout=2) as response:
                return json.load(response)
        except (OSError, ValueError):   # refused, or not 200 (HTTPError)
            return None

    def stream_messages(self, i, stream="PDU_" + SITE):
        """How many messages server i's replica of the stream holds (its monitoring port)."""
        jsz = self.monitor(i, "/jsz?streams=true") or {}
        for account in jsz.get("account_details", []):
            for s in account.get("stream_detail", []):
                if s["name"] == stream:
                    return s["state"]["messages"]
        return None

    def log_path(self, i):
        return os.path.join(self.dir, "n%d.log" % i)

    def log_size(self, i):
        try:
            return os.path.getsize(self.log_path(i))
        except OSError:
            return 0

    def log_text(self, i, start=0):
        """Server i's log from byte start on (a restart appends to it)."""
        try:
            with open(self.log_path(i), errors="replace") as f:
                f.seek(start)
                return f.read()
        except OSError:
            return ""

    def stop(self, i):
        stop_group(self.processes[i])
        self.processes[i] = None

    def close(self):
        try:
            for i in range(len(self.processes)):
                self.stop(i)
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)
            _open_fixtures.pop(self, None)


class ServerExited(Exception):
    """The nats-server ended before it wrote its ports file."""


def port_of(url):
    return urllib.parse.urlsplit(url).port


def ready(http_port):
    try:
        conn = http.client.HTTPConnection("127.0.0.1", http_port, timeout=1)
        try:
            conn.request("GET", "/readyz")
            return conn.getresponse().status == 200
        finally:
            conn.close()
    except OSError:
        return False


class Balancer:
    """A TCP balancer as the devices see it: each new connection goes to the next node whose
    process runs, whose /readyz answers 200 and whose device port takes it, round robin, as the
    README's HAProxy does. A node's ports are read at each pick, so a node started again on new
    ports is followed. Connections are relayed byte for byte until either side ends.

    The accept thread and the relay threads are the balancer's; close() ends them all."""

    def __init__(self, nodes):
        self.nodes = list(nodes)
        self.next = 0
        self.lock = threading.Lock()
        self.sockets = set()
        self.threads = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(512)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.accept_loop, daemon=True)
        self.thread.start()

    def pick(self):
        with self.lock:
            order = [self.nodes[(self.next + k) % len(self.nodes)] for k in range(len(self.nodes))]
            self.next = (self.next + 1) % len(self.nodes)
        for node in order:
            if node.process is None or node.process.poll() is not None:
                continue
            device_port, http_port = node.device_port, node.http_port
            if not ready(http_port):
                continue
            try:
                return socket.create_connection(("127.0.0.1", device_port), timeout=1)
            except OSError:
                continue
        return None

    def accept_loop(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return   # closed
            backend = self.pick()
            if backend is None:
                client.close()
                continue
            backend.settimeout(None)
            with self.lock:
                self.sockets.update((client, backend))
                self.threads = [t for t in self.threads if t.is_alive()]
                for a, b in ((client, backend), (backend, client)):
                    t = threading.Thread(target=self.pump, args=(a, b), daemon=True)
                    t.start()
                    self.threads.append(t)

    def pump(self, source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        with self.lock:
            for s in (source, sink):
                if s in self.sockets:
                    self.sockets.discard(s)
                    s.close()

    def close(self):
        # Shut down, not closed: the accept thread and the pumps blocked in their calls wake
        # and end; each pump closes its own sockets.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(5)
        self.listener.close()
        with self.lock:
            for s in self.sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            threads = list(self.threads)
        for t in threads:
            t.join(5)


def cluster_section(nats, node):
    urls = ", ".join('"%s"' % u for u in nats.urls())
    return '\n[cluster]\nnats = [%s]\nnode = "%s"\nsite = "%s"\n' % (urls, node, SITE)


class Cluster:
    """NATS, three pdulinkd nodes a, b, c and a balancer over their device ports.

    Use as `with Cluster() as c:` or call close(): it stops what was started in the reverse
    order (devices, balancer, nodes, NATS), on every path, a failed start included."""

    def __init__(self, names=("a", "b", "c")):
        self.nodes = {}
        self.stack = contextlib.ExitStack()
        _open_fixtures[self] = True
        try:
            self.nats = self.stack.enter_context(NatsCluster())
            for name in names:
                self.nodes[name] = self.stack.enter_context(
                    Daemon(extra=cluster_section(self.nats, name)))
            self.balancer = Balancer(self.nodes.values())
            self.stack.callback(self.balancer.close)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def sim(self, count=1, prefix="dev", port=None, reconnect_ms=300, extra=()):
        """pdusim devices dialling the balancer (or port), reconnecting reconnect_ms after a
        loss (None: not at all)."""
        args = [PDUSIM, "--port", str(port or self.balancer.port), "--count", str(count),
                "--id-prefix", prefix, "--user", DEVICE_USER, "--password", DEVICE_PASSWORD,
                "--quiet", "--duration", "120", "--connect-rate", "1000"]
        if reconnect_ms is not None:
            args += ["--reconnect", "--reconnect-delay", str(reconnect_ms)]
        args += list(extra)
        sim = start_group(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, text=True)
        self.stack.callback(stop_sim, sim)
        return sim

    def holder(self, device):
        """The name of the node that holds the device online now, or None."""
        for name, node in self.nodes.items():
            status, body, _ = node.get("/api/v1/devices")
            if status != 200:
                continue
            for d in body["devices"]:
                if d["id"] == device and d["online"] and not d.get("node"):
                    return name
        return None

    def ids(self, prefix, count):
        return ["%s-%04d" % (prefix, i + 1) for i in range(count)]

    def wait_online(self, ids, node="a", timeout=15):
        wait_until(lambda: set(ids) <= set(self.listed(node)), timeout,
                   what="%d devices online on %s" % (len(ids), node))

    def kill(self, name):
        """SIGKILL the node's process group, as a crash would; close() still reaps it."""
        node = self.nodes.pop(name)
        stop_group(node.process, sig=signal.SIGKILL)

    def listed(self, node, online=True):
        status, body, _ = self.nodes[node].get("/api/v1/devices")
        assert status == 200, body
        return {d["id"]: d for d in body["devices"] if d["online"] == online}

    def close(self):
        try:
            self.stack.close()
        finally:
            _open_fixtures.pop(self, None)


def stop_sim(sim):
    stop_group(sim, timeout=5)
    sim.stdin.close()
