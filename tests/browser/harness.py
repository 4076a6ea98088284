"""The parts a dashboard test runs, all real and all on 127.0.0.1: pdulinkd with a config written
here, pdusim devices, and headless Chromium driven through chromedriver. Each part is started by
the test in a process group of its own and stopped by that group, on every path; every wait has
a deadline. The daemon and chromedriver bind port 0 and say which port they got; nothing here
picks a free port and hands it on, which another socket could take in between.

Each part is a context manager, and its close() may be called more than once."""

import hashlib
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
DEVICE_USER = "ops"
DEVICE_PASSWORD = "sim-secret-1"
TOKENS = {"admin": "admin-token-7f3a91", "operator": "operator-token-2c8e04",
          "viewer": "viewer-token-9b1d55"}


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def setting(name, default=None):
    value = os.environ.get(name, "")
    return value if value else default


def find_browser():
    """The Chromium binary, chromedriver and selenium, or a clean skip naming what is missing."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        skip("python3-selenium is not installed for " + sys.executable)
    chromium = setting("PDULINK_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    driver = setting("PDULINK_CHROMEDRIVER") or shutil.which("chromedriver")
    for name, path in (("chromium", chromium), ("chromedriver", driver)):
        if not path or not os.access(path, os.X_OK):
            skip(name + " not found (set PDULINK_CHROMIUM / PDULINK_CHROMEDRIVER or install "
                 "chromium and chromium-driver)")
    return chromium, driver


def wait_until(predicate, timeout, what, interval=0.02):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError("timed out after %.1f s waiting for %s (last: %r)" % (timeout, what, last))


def raise_file_limit(count):
    """Lets a child hold `count` sockets, within the hard limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count if hard == resource.RLIM_INFINITY else min(count, hard)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


class Part:
    """What every part shares: `with Part(...) as p:` closes it on the way out."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Process(Part):
    """A child process in a process group of its own, with its output appended to a file
    (which may hold an earlier run's: output() gives only this one's). stop() sends the group
    SIGTERM, then SIGKILL; it may be called more than once."""

    def __init__(self, argv, log_path, env=None, stdin=None, files=0):
        self.log_path = log_path
        self.log = open(log_path, "ab")
        self.log_start = os.fstat(self.log.fileno()).st_size
        self.argv = argv
        pre = (lambda: raise_file_limit(files)) if files else None
        try:
            self.proc = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT,
                                         stdin=stdin, env=env, preexec_fn=pre,
                                         start_new_session=True)
        except BaseException:
            self.log.close()
            raise
        self.pid = self.proc.pid
        self.stopped = False

    def alive(self):
        return self.proc.poll() is None

    def signal_group(self, number):
        try:
            os.killpg(self.pid, number)
        except ProcessLookupError:
            pass

    def stop(self, timeout=5.0):
        if self.stopped:
            return self.proc.returncode
        self.stopped = True
        if self.alive():
            self.signal_group(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.signal_group(signal.SIGKILL)
                self.proc.wait(5)
        # What the child started (Chromium under chromedriver) goes with it.
        self.signal_group(signal.SIGKILL)
        if self.proc.stdin:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        self.log.close()
        return self.proc.returncode

    close = stop

    def output(self):
        with open(self.log_path, "rb") as f:
            f.seek(self.log_start)
            return f.read().decode(errors="replace")


class Daemon(Part):
    """pdulinkd with its config in `folder`; restartable on the same ports.

    The first start binds port 0 for devices and HTTP and reads the ports from the ready file;
    the config is then rewritten with them, because the page's origin and the devices'
    reconnects need the daemon back where it was. A restart that finds one of them taken
    (something else bound it while the daemon was away) tries again, bounded."""

    START_TIMEOUT = 20.0
    RESTART_ATTEMPTS = 20
    RESTART_PAUSE = 0.5

    def __init__(self, binary, folder, web_root, max_connections=64, outlets=(), interval_s=1):
        self.binary = binary
        self.folder = folder
        self.http_port = 0
        self.device_port = 0
        self.base = None
        self.config = os.path.join(folder, "pdulinkd.toml")
        self.ready_file = os.path.join(folder, "pdulinkd.ready.json")
        self.log_path = os.path.join(folder, "pdulinkd.log")
        with open(os.path.join(folder, "device-password"), "w") as f:
            f.write(DEVICE_PASSWORD + "\n")
        self.web_root = web_root
        self.interval_s = interval_s
        self.outlets = outlets
        self.max_connections = max_connections
        self.tokens = TOKENS
        self.write_config(TOKENS)
        self.process = None

    def write_config(self, tokens):
        self.tokens = tokens
        lines = [
            "[devices]", "port = %d" % self.device_port, 'user = "%s"' % DEVICE_USER,
            'password_file = "device-password"', "max_connections = %d" % self.max_connections,
            "[http]", 'listen = "127.0.0.1:%d"' % self.http_port, 'web_root = "%s"' % self.web_root,
            "[telemetry]", "interval_s = %s" % self.interval_s]
        for o in self.outlets:
            lines += ["[[outlets]]", 'device = "%s"' % o["device"], "outlet = %d" % o["outlet"],
                      'name = "%s"' % o["name"], "protected = %s" % str(o.get("protected", False)).lower()]
        for role, token in tokens.items():
            lines += ["[[tokens]]", 'name = "%s-test"' % role, 'role = "%s"' % role,
                      'sha256 = "%s"' % hashlib.sha256(token.encode()).hexdigest()]
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")

    def reload(self, tokens):
        """Writes the config with only these tokens and has the daemon re-read it (SIGHUP)."""
        self.write_config(tokens)
        os.kill(self.process.pid, signal.SIGHUP)

    def start(self):
        """Returns once pdulinkd serves; raises, with nothing left running, when it does not."""
        first = self.http_port == 0
        for attempt in range(1 if first else self.RESTART_ATTEMPTS):
            time.sleep(self.RESTART_PAUSE if attempt else 0)
            failure = self.start_once()
            if failure is None or "cannot listen" not in failure:
                break
        if failure is not None:
            raise AssertionError("pdulinkd did not start (%s); see %s" % (failure, self.log_path))
        if first:
            with open(self.ready_file) as f:
                bound = json.load(f)
            self.device_port = bound["devices"]["port"]
            self.http_port = bound["http"][0]["port"]
            self.base = "http://127.0.0.1:%d" % self.http_port
            self.write_config(self.tokens)

    def start_once(self):
        """None once pdulinkd has written its ready file; otherwise, with it stopped, its exit
        status and what it logged."""
        if os.path.exists(self.ready_file):
            os.remove(self.ready_file)
        process = Process([self.binary, "--config", self.config, "--ready-file", self.ready_file],
                          self.log_path, files=self.max_connections + 256)
        try:
            wait_until(lambda: os.path.exists(self.ready_file) or not process.alive(),
                       self.START_TIMEOUT, "pdulinkd's ready file")
        except BaseException:
            process.stop()
            raise
        if os.path.exists(self.ready_file):
            self.process = process
            return None
        code = process.stop()
        return "exit %s: %s" % (code, process.output().strip())

    def stop(self):
        if self.process:
            code = self.process.stop()
            self.process = None
            return code
        return None

    close = stop

    def api(self, method, path, body=None, role="admin", timeout=10):
        """(status, parsed JSON or None) of one request with the role's token."""
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Authorization", "Bearer " + TOKENS[role])
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                text = r.read()
                return r.status, json.loads(text) if text else None
        except urllib.error.HTTPError as e:
            text = e.read()
            try:
                return e.code, json.loads(text) if text else None
            except ValueError:
                return e.code, None

    def devices(self):
        status, body = self.api("GET", "/api/v1/devices", role="viewer")
        if status != 200:
            return []
        return body["devices"] if isinstance(body, dict) else body

    def online(self):
        return sorted(d["id"] for d in self.devices() if d.get("online"))


class Sim(Part):
    """pdusim devices that log in to the daemon; commands go to its standard input."""

    def __init__(self, binary, daemon, folder, count, extra=()):
        env = dict(os.environ, PDULINK_DEVICE_USER=DEVICE_USER, PDULINK_DEVICE_PASSWORD=DEVICE_PASSWORD)
        argv = [binary, "--port", str(daemon.device_port), "--count", str(count), "--quiet"] + list(extra)
        self.process = Process(argv, os.path.join(folder, "pdusim.log"), env=env,
                               stdin=subprocess.PIPE, files=count + 256)

    def command(self, line):
        self.process.proc.stdin.write((line + "\n").encode())
        self.process.proc.stdin.flush()

    def stop(self):
        return self.process.stop()

    close = stop


# chromedriver, given --port=0, prints the port it bound once it listens.
DRIVER_PORT = re.compile(r"started successfully on port (\d+)")
DRIVER_ATTEMPTS = 10


class Browser(Part):
    """Headless Chromium in a new, empty profile, through a chromedriver started here: it and
    the Chromium it starts share one process group, which close() ends."""

    def __init__(self, chromium, driver, folder, width=1400, height=900):
        from selenium import webdriver
        from selenium.webdriver.remote.remote_connection import RemoteConnection
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=folder)
        for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--user-data-dir=" + self.profile,
                    "--window-size=%d,%d" % (width, height)):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        options.ignore_local_proxy_environment_variables()
        # Each command to chromedriver has a deadline; the page's own waits are shorter.
        RemoteConnection.set_timeout(60)
        self.driver = None
        self.service = None
        self.sent = []
        try:
            port = self.start_driver(driver, os.path.join(folder, "chromedriver.log"))
            self.driver = webdriver.Remote(command_executor="http://127.0.0.1:%s" % port,
                                           options=options)
            self.driver.set_page_load_timeout(20)
            self.driver.set_script_timeout(20)
        except BaseException:
            self.close()
            raise

    def start_driver(self, driver, log_path):
        """chromedriver's port. Given port 0 it binds IPv6 first and then IPv4 on the port it
        got there, which another socket may hold on IPv4: it then exits ("IPv4 port not
        available") and is started again, a few times at most."""
        for _ in range(DRIVER_ATTEMPTS):
            self.service = Process([driver, "--port=0"], log_path)
            wait_until(lambda: self.driver_port() or not self.service.alive(), 20,
                       "chromedriver's port")
            port = self.driver_port()
            if port:
                return port
            output = self.service.output()
            self.service.stop()
            if "port not available" not in output:
                raise AssertionError("chromedriver exited with %s: %s" % (
                    self.service.proc.returncode, output))
        raise AssertionError("chromedriver found no port free on both IPv4 and IPv6 in %d "
                             "attempts; see %s" % (DRIVER_ATTEMPTS, log_path))

    def driver_port(self):
        found = DRIVER_PORT.search(self.service.output())
        return found.group(1) if found else None

    def errors(self):
        """Errors of the page's own scripts. Answers such as the 403 that tells a viewer's
        role are the API working and are logged by the browser as failed loads: left out."""
        return [e["message"] for e in self.driver.get_log("browser")
                if e["level"] == "SEVERE" and e.get("source") != "network"]

    def requests(self):
        """(url, headers) of every request the page has sent, from the browser's own network
        log (which hands each entry out once: they are kept here)."""
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") == "Network.requestWillBeSent":
                request = message["params"]["request"]
                self.sent.append((request["url"], {k.lower(): v for k, v in request["headers"].items()}))
        return list(self.sent)

    def request_headers(self, path):
        return [h for url, h in self.requests() if url.split("?")[0].endswith(path)]

    def close(self):
        driver, self.driver = self.driver, None
        try:
            if driver:
                driver.quit()
        finally:
            if self.service:
                self.service.stop()

    stop = close
