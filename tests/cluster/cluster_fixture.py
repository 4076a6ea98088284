"""A pdulinkd cluster on 127.0.0.1: a real three-server NATS cluster (each nats-server with
JetStream, its own store and routes to the others), pdulinkd nodes with [cluster], a TCP
balancer in front of their device ports, and pdusim devices dialling the balancer. Every
process is started here and stopped by its pid; every wait is bounded."""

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
import urllib.request

from daemon_fixture import (DEVICE_PASSWORD, DEVICE_USER, PDUSIM, Daemon, free_port,
                            wait_until)

NATS_SERVER = "/usr/sbin/nats-server"
SITE = "lab"


def stop_process(process, sig=signal.SIGTERM, timeout=5):
    if process.poll() is None:
        process.send_signal(sig)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class NatsCluster:
    """Three nats-server processes routed into one cluster, each with JetStream."""

    def __init__(self, size=3):
        self.dir = tempfile.mkdtemp(prefix="pdulink-nats-")
        self.client_ports = [free_port() for _ in range(size)]
        self.route_ports = [free_port() for _ in range(size)]
        self.monitor_ports = [free_port() for _ in range(size)]
        self.processes = [None] * size
        for i in range(size):
            self.start(i)

    def urls(self):
        return ["nats://127.0.0.1:%d" % p for p in self.client_ports]

    def start(self, i):
        name = "n%d" % i
        routes = ",".join("nats://127.0.0.1:%d" % p
                          for j, p in enumerate(self.route_ports) if j != i)
        args = [NATS_SERVER, "-a", "127.0.0.1", "-p", str(self.client_ports[i]), "-n", name,
                "-m", str(self.monitor_ports[i]), "-js", "-sd", os.path.join(self.dir, name),
                "-l", os.path.join(self.dir, name + ".log"),
                "--cluster_name", "pdulink-test",
                "--cluster", "nats://127.0.0.1:%d" % self.route_ports[i], "--routes", routes]
        before = self.logged(i, "Server is ready")
        self.processes[i] = subprocess.Popen(args, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
        process = self.processes[i]
        # Its own log says so (a restart appends to it): a port taken by another process would
        # accept connections too.
        wait_until(lambda: process.poll() is None and self.logged(i, "Server is ready") > before,
                   10, what="nats-server " + name)

    def logged(self, i, text):
        """How often server i's log holds the text."""
        try:
            with open(os.path.join(self.dir, "n%d.log" % i)) as f:
                return f.read().count(text)
        except OSError:
            return 0

    def stream_messages(self, i, stream="PDU_" + SITE):
        """How many messages server i's replica of the stream holds (its monitoring port)."""
        url = "http://127.0.0.1:%d/jsz?streams=true" % self.monitor_ports[i]
        with urllib.request.urlopen(url, timeout=5) as response:
            jsz = json.load(response)
        for account in jsz.get("account_details", []):
            for s in account.get("stream_detail", []):
                if s["name"] == stream:
                    return s["state"]["messages"]
        return None

    def stop(self, i, sig=signal.SIGTERM):
        if self.processes[i] is not None:
            stop_process(self.processes[i], sig)
            self.processes[i] = None

    def close(self):
        for i in range(len(self.processes)):
            self.stop(i)
        shutil.rmtree(self.dir, ignore_errors=True)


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
    """A TCP balancer as the devices see it: each new connection goes to the next backend whose
    /readyz answers 200 and whose device port takes it, round robin, as the README's HAProxy
    does. Connections are relayed byte for byte until either side ends."""

    def __init__(self, backends):
        self.backends = list(backends)   # (device port, HTTP port)
        self.next = 0
        self.lock = threading.Lock()
        self.sockets = set()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(512)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        self.thread = threading.Thread(target=self.accept_loop, daemon=True)
        self.thread.start()

    def pick(self):
        with self.lock:
            order = [self.backends[(self.next + k) % len(self.backends)]
                     for k in range(len(self.backends))]
            self.next = (self.next + 1) % len(self.backends)
        for port, http_port in order:
            if not ready(http_port):
                continue
            try:
                return socket.create_connection(("127.0.0.1", port), timeout=1)
            except OSError:
                continue
        return None

    def accept_loop(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            backend = self.pick()
            if backend is None:
                client.close()
                continue
            backend.settimeout(None)
            with self.lock:
                self.sockets.update((client, backend))
            for a, b in ((client, backend), (backend, client)):
                threading.Thread(target=self.pump, args=(a, b), daemon=True).start()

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
        self.stopping = True
        self.listener.close()
        with self.lock:
            for s in list(self.sockets):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


def cluster_section(nats, node):
    urls = ", ".join('"%s"' % u for u in nats.urls())
    return '\n[cluster]\nnats = [%s]\nnode = "%s"\nsite = "%s"\n' % (urls, node, SITE)


class Cluster:
    """NATS, three pdulinkd nodes a, b, c and a balancer over their device ports."""

    def __init__(self, names=("a", "b", "c")):
        self.nats = NatsCluster()
        self.nodes = {}
        self.dead = []
        self.sims = []
        try:
            for name in names:
                self.nodes[name] = Daemon(extra=cluster_section(self.nats, name))
            self.balancer = Balancer((n.device_port, n.http_port) for n in self.nodes.values())
        except BaseException:
            self.close()
            raise

    def sim(self, count=1, prefix="dev", port=None, reconnect_ms=300, extra=()):
        """pdusim devices dialling the balancer (or port), reconnecting reconnect_ms after a
        loss (None: not at all)."""
        args = [PDUSIM, "--port", str(port or self.balancer.port), "--count", str(count),
                "--id-prefix", prefix, "--user", DEVICE_USER, "--password", DEVICE_PASSWORD,
                "--quiet", "--duration", "120", "--connect-rate", "1000"]
        if reconnect_ms is not None:
            args += ["--reconnect", "--reconnect-delay", str(reconnect_ms)]
        args += list(extra)
        sim = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, text=True)
        self.sims.append(sim)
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
        """SIGKILL the node by its pid, as a crash would."""
        node = self.nodes.pop(name)
        self.dead.append(node)
        node.process.send_signal(signal.SIGKILL)
        node.process.wait(5)

    def listed(self, node, online=True):
        status, body, _ = self.nodes[node].get("/api/v1/devices")
        assert status == 200, body
        return {d["id"]: d for d in body["devices"] if d["online"] == online}

    def close(self):
        for sim in self.sims:
            stop_process(sim)
        if hasattr(self, "balancer"):
            self.balancer.close()
        for node in list(self.nodes.values()) + self.dead:
            node.stop()
        self.nats.close()
