#!/usr/bin/python3
"""pdulinkd cluster benchmarks: three nodes on a real three-server NATS cluster, all on
127.0.0.1, started here and stopped by pid. Prints Markdown tables; asserts nothing.

  bench/cluster/bench_cluster.py [--build build] [--devices 5000] [--switches 400]
                                 [--failover-devices 200]

  1. switch p50 through the node that holds the device and through another one, interleaved in
     one run over keep-alive connections, and their ratio (target: cross <= 1.5 x same);
  2. 3 nodes x N devices, each node's own devices dialling it: the time from the last login
     until every node lists all 3N online (target: 10 s for N = 5000);
  3. failover: SIGKILL of one node with devices behind the balancer; the time until its devices
     show offline on the survivors (target: 5 s) and until they are online again there
     (bounded by pdusim's --reconnect-delay plus the login)."""

import argparse
import http.client
import json
import os
import signal
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.join(ROOT, "tests", "cluster"), os.path.join(ROOT, "tests", "daemon")]


def setup_environment(build):
    os.environ["PDULINKD"] = os.path.join(build, "daemon", "pdulinkd")
    os.environ["PDUSIM"] = os.path.join(build, "tools", "pdusim", "pdusim")


class KeepAlive:
    """One persistent HTTP connection to a node, for latency figures."""

    def __init__(self, node, token):
        self.conn = http.client.HTTPConnection("127.0.0.1", node.http_port, timeout=15)
        self.conn.connect()
        # Headers and body leave in two writes: without this, Nagle's algorithm holds the body
        # for the server's delayed acknowledgement, some 40 ms.
        self.conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.headers = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}

    def power(self, device, outlet, state):
        body = json.dumps({"state": state})
        started = time.perf_counter()
        self.conn.request("POST", "/api/v1/devices/%s/outlets/%d/power" % (device, outlet),
                          body=body, headers=self.headers)
        response = self.conn.getresponse()
        response.read()
        return response.status, time.perf_counter() - started


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def bench_switch(switches):
    from cluster_fixture import Cluster
    from daemon_fixture import TOKENS
    cluster = Cluster()
    try:
        ids = cluster.ids("dev", 3)
        # No pause after each write: with pdusim's default 20 ms gap the "iostate" report that
        # follows a confirmation holds the next confirmation back, and that gap, not the path,
        # would be measured.
        cluster.sim(count=3, extra=["--write-gap", "0"])
        cluster.wait_online(ids)
        device = next(d for d in ids if cluster.holder(d) == "a")
        same = KeepAlive(cluster.nodes["a"], TOKENS["operator"])
        cross = KeepAlive(cluster.nodes["b"], TOKENS["operator"])
        times = {"same": [], "cross": []}
        failed = 0
        for i in range(switches + 20):
            state = "on" if i % 2 == 0 else "off"
            for name, conn in (("same", same), ("cross", cross)):
                status, took = conn.power(device, 1 + i % 8, state)
                failed += status != 200
                if i >= 20:   # the first ones warm both paths up
                    times[name].append(took * 1e6)
        p50 = {k: statistics.median(v) for k, v in times.items()}
        print("### Cluster: switch through the holding node and through another (µs)\n")
        print("| path | n | p50 | p90 | p99 |")
        print("|---|---:|---:|---:|---:|")
        for name in ("same", "cross"):
            v = times[name]
            print("| %s-node | %d | %.0f | %.0f | %.0f |" % (
                name, len(v), p50[name], percentile(v, 0.9), percentile(v, 0.99)))
        print("\ncross / same p50 = %.2f (target <= 1.5); failed: %d\n" %
              (p50["cross"] / p50["same"], failed))
    finally:
        cluster.close()


class BigDaemon:
    """A node that takes more than the default 1024 device connections."""

    @staticmethod
    def make(extra):
        from daemon_fixture import Daemon

        class Big(Daemon):
            def write_config(self, extra="", tokens=None):
                super().write_config(extra, tokens)
                with open(self.config) as f:
                    text = f.read()
                with open(self.config, "w") as f:
                    f.write(text.replace("[devices]\n", "[devices]\nmax_connections = 10000\n", 1))
        return Big(extra=extra)


def bench_fleet(devices):
    import cluster_fixture
    from daemon_fixture import wait_until
    nats = cluster_fixture.NatsCluster()
    nodes, sims = {}, []
    try:
        for name in "abc":
            nodes[name] = BigDaemon.make(cluster_fixture.cluster_section(nats, name))
        holder = cluster_fixture.Cluster.__new__(cluster_fixture.Cluster)
        holder.nodes, holder.sims, holder.dead, holder.nats = nodes, sims, [], nats
        started = time.monotonic()
        for name, node in nodes.items():
            holder.sim(count=devices, prefix="n" + name, port=node.device_port,
                       reconnect_ms=None, extra=["--heartbeat", "10"])
        def local_count(name):
            body = nodes[name].get("/api/v1/devices")[1]
            return sum(1 for d in body["devices"] if d["online"] and not d.get("node"))
        last_login = {}
        deadline = time.monotonic() + 180
        while len(last_login) < 3 and time.monotonic() < deadline:
            for name in nodes:
                if name not in last_login and local_count(name) == devices:
                    last_login[name] = time.monotonic()
            time.sleep(0.05)
        logged_in = max(last_login.values()) if len(last_login) == 3 else None
        listed = {}
        for name in nodes:
            wait_until(lambda: len(holder.listed(name)) == 3 * devices, 120, step=0.1,
                       what="the fleet on " + name)
            listed[name] = time.monotonic()
        print("### Cluster: 3 nodes x %d devices listed from every node\n" % devices)
        print("| step | s |")
        print("|---|---:|")
        print("| all %d logged in (each node's own count) | %.1f |" % (3 * devices,
                                                                      logged_in - started))
        for name in nodes:
            print("| node %s lists all %d online, after the last login | %.2f |" % (
                name, 3 * devices, max(0.0, listed[name] - logged_in)))
        took = time.monotonic()
        body = nodes["a"].get("/api/v1/devices")[1]
        print("| one GET /api/v1/devices of %d on node a | %.3f |" % (len(body["devices"]),
                                                                      time.monotonic() - took))
        print()
    finally:
        for sim in sims:
            cluster_fixture.stop_process(sim)
        for node in nodes.values():
            node.stop()
        nats.close()


def bench_failover(devices, delay_ms):
    from cluster_fixture import Cluster
    from daemon_fixture import wait_until
    cluster = Cluster()
    try:
        ids = cluster.ids("dev", devices * 3)
        cluster.sim(count=devices * 3, reconnect_ms=delay_ms)
        cluster.wait_online(ids, timeout=60)
        lost = [d for d in ids if cluster.holder(d) == "c"] if devices <= 50 else None
        if lost is None:
            body = cluster.nodes["c"].get("/api/v1/devices")[1]
            lost = [d["id"] for d in body["devices"] if d["online"] and not d.get("node")]
        killed = time.monotonic()
        cluster.kill("c")
        wait_until(lambda: not (set(lost) & set(cluster.listed("a"))), 30, step=0.02,
                   what="c's devices offline on a")
        offline = time.monotonic() - killed
        wait_until(lambda: set(lost) <= set(cluster.listed("a")), 60, step=0.05,
                   what="c's devices online again")
        online = time.monotonic() - killed
        print("### Cluster: failover of one node's %d devices (SIGKILL, "
              "--reconnect-delay %d ms)\n" % (len(lost), delay_ms))
        print("| from SIGKILL until | s | target |")
        print("|---|---:|---|")
        print("| all shown offline on a survivor | %.2f | <= 5 |" % offline)
        print("| all online again on the survivors | %.2f | <= delay + login |" % online)
        print()
    finally:
        cluster.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--devices", type=int, default=5000, help="devices per node")
    parser.add_argument("--switches", type=int, default=400)
    parser.add_argument("--failover-devices", type=int, default=200, help="devices per node")
    parser.add_argument("--reconnect-delay", type=int, default=6000, help="ms")
    args = parser.parse_args()
    # A timeout's SIGTERM still runs the cleanups that stop every process by its pid.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    setup_environment(os.path.abspath(args.build))
    print("## pdulinkd cluster benchmarks\n")
    print("- date: %s" % time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()))
    print("- machine: %d cores; three nats-server, three pdulinkd, pdusim, all on 127.0.0.1\n"
          % os.cpu_count())
    if args.switches: bench_switch(args.switches)
    if args.failover_devices: bench_failover(args.failover_devices, args.reconnect_delay)
    if args.devices: bench_fleet(args.devices)


if __name__ == "__main__":
    main()
