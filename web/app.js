// The page's wiring: sign-in and sign-out, the route between the fleet and one device, and the
// event stream that feeds both. Everything the page shows comes from the daemon's API.
"use strict";
var PDU = window.PDU || (window.PDU = {});

PDU.app = (function () {
  var $ = function (id) { return document.getElementById(id); };
  var fleet, view, stream = null, role = "viewer", signedIn = false;
  var detailQueue = [], detailBusy = 0, DETAIL_PARALLEL = 4;
  PDU.stats = {};

  function show(section) {
    ["sign-in", "fleet", "device"].forEach(function (s) { $(s).hidden = s !== section; });
  }

  function setBar(visible) {
    ["count", "who", "sign-out"].forEach(function (s) { $(s).hidden = !visible; });
    if (!visible) $("link").hidden = true;
  }

  function signInPage(message) {
    signedIn = false;
    if (stream) stream.stop();
    stream = null;
    view.close();
    fleet.clear();
    setBar(false);
    show("sign-in");
    $("sign-in-error").textContent = message || "";
    $("token").value = "";
    $("token").focus();
  }

  function signOut(message) {
    PDU.api.setToken("");
    signInPage(message);
  }

  function refused(error) {
    var why = error && error.message ? error.message : "the token was refused";
    signOut("Signed out: " + why + ".");
  }

  // Checks the token against the device list, which every role may read.
  function signIn(token) {
    PDU.api.setToken(token);
    $("sign-in-error").textContent = "";
    var started = performance.now();
    PDU.api.get("/api/v1/devices", { quiet401: true }).then(function (r) {
      if (r.status === 401 || r.status === 403) {
        PDU.api.setToken("");
        $("sign-in-error").textContent = "Token refused: " + (r.error.message || r.error.code) + ".";
        return;
      }
      if (!r.ok) {
        PDU.api.setToken("");
        $("sign-in-error").textContent = "Sign-in failed: " + (r.error.message || r.error.code) + ".";
        return;
      }
      enter(r, started);
    });
  }

  // The fleet shows at once; the role, which only the device view needs, follows.
  function enter(firstList, started) {
    signedIn = true;
    role = "viewer";
    $("who").textContent = "";
    setBar(true);
    show("fleet");
    showList(firstList, started);
    stream = new PDU.EventStream({ event: onEvent, up: onUp, down: onDown, refused: refused });
    stream.start();
    PDU.api.role().then(function (r) {
      if (!signedIn) return;
      role = r;
      $("who").textContent = "Signed in: " + role + (role === "viewer" ? " (view only)" : "");
      route();
    });
  }

  function devicesOf(body) {
    return Array.isArray(body) ? body : (body && body.devices) || [];
  }

  function loadList() {
    var started = performance.now();
    PDU.api.get("/api/v1/devices").then(function (r) {
      if (r.ok && signedIn) showList(r, started);
    });
  }

  // Figures for the browser test: how long the list took to come and to show.
  function showList(r, started) {
    var fetched = performance.now();
    fleet.load(devicesOf(r.body));
    var rendered = performance.now();
    PDU.stats.list = { devices: fleet.records.size, fetchMs: fetched - started,
                       renderMs: rendered - fetched, sinceNavigationMs: rendered };
  }

  function onDown(since) {
    var link = $("link");
    link.textContent = "pdulinkd is not answering since " + PDU.format.time(since / 1000) +
      "; reconnecting\u2026";
    link.hidden = false;
  }

  function onUp(wasDown) {
    $("link").hidden = true;
    if (wasDown) {
      // Events the daemon no longer holds are not replayed: read the state again.
      loadList();
      if (view.id) view.open(view.id, role);
    }
  }

  function deviceOf(kind, e) {
    if (typeof e.device === "string") return e.device;
    if (kind !== "job" && e.id !== undefined) return String(e.id);
    return "";
  }

  // An "outlets" event names the states in outlet order, 1 to 8.
  function outletsOf(e) {
    if (Array.isArray(e.outlets)) return e.outlets;
    if (!Array.isArray(e.states)) return [];
    return e.states.map(function (state, i) { return { outlet: i + 1, state: state }; });
  }

  function onEvent(kind, e) {
    if (!e || typeof e !== "object") return;
    var id = deviceOf(kind, e);
    var here = view.id !== null && view.id === id;
    PDU.stats.lastEvent = { kind: kind, at: performance.now() };
    PDU.stats.events = (PDU.stats.events || 0) + 1;
    if (kind === "presence") {
      // The event's time is when the device came or went: the "since" of the list.
      var presence = Object.assign({}, e);
      if (presence.since === undefined && typeof e.time === "number") presence.since = e.time;
      fleet.merge(presence);
      if (here) view.merge(presence);
    } else if (kind === "telemetry") {
      var report = e.telemetry || e;
      fleet.telemetry(id, report);
      if (here) view.telemetry(report, true);
    } else if (kind === "warning") {
      fleet.warning(id, e);
      if (here) view.addWarning(e);
    } else if (kind === "outlets") {
      if (here) view.setOutlets(outletsOf(e));
    } else if (kind === "job") {
      if (view.id) view.job(e);
    } else if (kind === "gap") {
      // The daemon no longer holds every event since the one asked for: read the state again.
      loadList();
      if (view.id) view.open(view.id, role);
    }
  }

  // Rows in view that have not been filled yet get the device's last report and its newest
  // warning (the list carries neither), a few requests at a time; rows scrolled away before
  // their turn are skipped and asked for again when they come back.
  function detail(ids) {
    ids.forEach(function (id) {
      var rec = fleet.records.get(id);
      if (!rec || rec.detail) return;
      rec.detail = true;
      detailQueue.push(id);
    });
    pumpDetail();
  }

  function pumpDetail() {
    while (detailBusy < DETAIL_PARALLEL && detailQueue.length) {
      var id = detailQueue.shift();
      if (fleet.rows.has(id)) fetchDetail(id);
      else if (fleet.records.has(id)) fleet.records.get(id).detail = false;
    }
  }

  function fetchDetail(id) {
    var path = PDU.api.devicePath(id);
    detailBusy++;
    Promise.all([PDU.api.get(path), PDU.api.get(path + "/warnings")]).then(function (answers) {
      detailBusy--;
      var device = answers[0], warnings = answers[1];
      if (signedIn && device.ok && device.body && device.body.telemetry) {
        fleet.telemetry(id, device.body.telemetry);
      }
      var list = warnings.ok && warnings.body ? warnings.body.warnings || [] : [];
      if (signedIn && list.length) fleet.warning(id, list[0]);
      pumpDetail();
    });
  }

  function route() {
    if (!signedIn) return;
    var m = /^#\/device\/(.+)$/.exec(location.hash);
    if (m) {
      var id = decodeURIComponent(m[1]);
      show("device");
      view.open(id, role);
      document.title = id + " \u2013 pdulink";
      $("device-title").focus();
    } else {
      view.close();
      show("fleet");
      document.title = "pdulink";
      fleet.scheduleRender();
    }
  }

  function start() {
    fleet = new PDU.Fleet({
      scroll: $("fleet-scroll"), table: $("fleet-table"), body: $("fleet-body"), count: $("count"),
      shown: $("shown"), filter: $("filter"), state: $("state-filter")
    }, { detail: detail });
    view = new PDU.DeviceView({
      title: $("device-title"), facts: $("device-facts"), error: $("device-error"),
      outlets: $("outlet-body"), warnings: $("warning-body"), noWarnings: $("no-warnings"),
      chartNote: $("chart-note"), powerCanvas: $("power-chart"), currentCanvas: $("current-chart"),
      dialog: $("confirm")
    });
    $("device-title").tabIndex = -1;
    PDU.api.onUnauthorized(refused);
    $("sign-in-form").addEventListener("submit", function (e) {
      e.preventDefault();
      var token = $("token").value.trim();
      if (token) signIn(token);
    });
    $("sign-out").addEventListener("click", function () { signOut("Signed out."); });
    window.addEventListener("hashchange", route);
    if (PDU.api.token()) signIn(PDU.api.token());
    else signInPage("");
  }

  return { start: start };
})();

document.addEventListener("DOMContentLoaded", PDU.app.start);
