"""The parts a dashboard test runs, all real and all on 127.0.0.1: pdulinkd with a config written
here, pdusim devices, and headless Chromium driven through chromedriver. Each part is started by
the test and stopped by its pid; every wait has a deadline."""

import hashlib
import json
import os
import resource
import shutil
import signal
import socket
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


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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


class Process:
    """A child process with its output in a file; stopped by its pid, SIGTERM then SIGKILL."""

    def __init__(self, argv, log_path, env=None, stdin=None, files=0):
        self.log = open(log_path, "ab")
        self.argv = argv
        pre = (lambda: raise_file_limit(files)) if files else None
        self.proc = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT, stdin=stdin,
                                     env=env, preexec_fn=pre)
        self.pid = self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def stop(self, timeout=5.0):
        if self.alive():
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.proc.wait(5)
        if self.proc.stdin:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        self.log.close()
        return self.proc.returncode


class Daemon:
    """pdulinkd with its config in `folder`; restartable on the same ports."""

    def __init__(self, binary, folder, web_root, max_connections=64, outlets=(), interval_s=1):
        self.binary = binary
        self.folder = folder
        self.http_port = free_port()
        self.device_port = free_port()
        self.base = "http://127.0.0.1:%d" % self.http_port
        self.config = os.path.join(folder, "pdulinkd.toml")
        with open(os.path.join(folder, "device-password"), "w") as f:
            f.write(DEVICE_PASSWORD + "\n")
        lines = [
            "[devices]", "port = %d" % self.device_port, 'user = "%s"' % DEVICE_USER,
            'password_file = "device-password"', "max_connections = %d" % max_connections,
            "[http]", 'listen = "127.0.0.1:%d"' % self.http_port, 'web_root = "%s"' % web_root,
            "[telemetry]", "interval_s = %s" % interval_s]
        for o in outlets:
            lines += ["[[outlets]]", 'device = "%s"' % o["device"], "outlet = %d" % o["outlet"],
                      'name = "%s"' % o["name"], "protected = %s" % str(o.get("protected", False)).lower()]
        self.lines = lines
        self.write_config(TOKENS)
        self.max_connections = max_connections
        self.process = None

    def write_config(self, tokens):
        lines = list(self.lines)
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
        self.process = Process([self.binary, "--config", self.config],
                               os.path.join(self.folder, "pdulinkd.log"),
                               files=self.max_connections + 256)
        wait_until(lambda: self.ready() or self.dead(), 10, "pdulinkd to be ready")
        if self.dead():
            raise AssertionError("pdulinkd exited with %s; see %s" % (
                self.process.proc.returncode, os.path.join(self.folder, "pdulinkd.log")))

    def dead(self):
        return not self.process.alive()

    def ready(self):
        try:
            with urllib.request.urlopen(self.base + "/readyz", timeout=1) as r:
                return r.status == 200
        except (urllib.error.URLError, OSError):
            return False

    def stop(self):
        if self.process:
            code = self.process.stop()
            self.process = None
            return code
        return None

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


class Sim:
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


class Browser:
    """Headless Chromium in a new, empty profile, through chromedriver."""

    def __init__(self, chromium, driver, folder, width=1400, height=900):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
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
        self.service = Service(driver, log_path=os.path.join(folder, "chromedriver.log"))
        self.driver = webdriver.Chrome(service=self.service, options=options)
        self.sent = []
        self.driver.set_page_load_timeout(20)
        self.driver.set_script_timeout(20)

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

    def stop(self):
        driver = self.service.process
        try:
            self.driver.quit()
        finally:
            # quit() ends Chromium and chromedriver; a driver still there is ended by its pid.
            if driver and driver.poll() is None:
                os.kill(driver.pid, signal.SIGKILL)
                driver.wait(5)
