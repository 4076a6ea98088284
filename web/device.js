// The device view: its eight outlets with their switches, the last hour's charts and its
// warnings. The view owns what it fetched for one device; the app hands it that device's events.
"use strict";
var PDU = window.PDU || (window.PDU = {});

PDU.DeviceView = function (els) {
  this.els = els;   // {title, facts, error, outlets, warnings, noWarnings, chartNote, powerCanvas, currentCanvas, dialog}
  this.id = null;
  this.role = "viewer";
  this.outlets = [];
  this.rows = [];
  this.jobs = new Map();      // job id -> outlet number, for the cycles this page started
  this.jobEvents = new Map(); // job id -> its last event, for events that beat the 202 answer
  this.charts = null;
  this.generation = 0;
  this.confirm = new PDU.Confirm(els.dialog);
};

PDU.DeviceView.MAX_WARNINGS = 100;

PDU.DeviceView.prototype.open = function (id, role) {
  this.close();
  var gen = ++this.generation;
  this.id = id;
  this.role = role;
  this.device = { id: id };
  this.els.title.textContent = id;
  this.els.error.textContent = "";
  this.els.warnings.replaceChildren();
  this.els.noWarnings.hidden = false;
  this.outlets = [];
  for (var n = 1; n <= 8; n++) this.outlets.push({ outlet: n, name: "", state: "unknown", protected: false });
  this.renderOutlets();
  this.renderFacts();
  this.charts = new PDU.Charts(this.els.powerCanvas, this.els.currentCanvas);
  this.els.chartNote.textContent = this.charts.available ? "" : "Charts unavailable: /vendor/chart.min.js did not load.";
  var self = this;
  var path = PDU.api.devicePath(id);
  var since = Math.floor(Date.now() / 1000) - 3600;
  var live = function () { return gen === self.generation; };
  var device = PDU.api.get(path).then(function (r) {
    if (!live()) return;
    if (!r.ok) { self.els.error.textContent = r.error.message || ("device " + id + ": " + r.error.code); return; }
    self.merge(r.body);
  });
  PDU.api.get(path + "/outlets").then(function (r) {
    if (!live() || !r.ok) return;
    device.then(function () { if (live()) self.setOutlets(r.body); });
  });
  PDU.api.get(path + "/warnings").then(function (r) {
    if (!live() || !r.ok) return;
    var list = Array.isArray(r.body) ? r.body : (r.body && r.body.warnings) || [];
    list.slice().reverse().forEach(function (w) { self.addWarning(w); });
  });
  PDU.api.get(path + "/history?since=" + since).then(function (r) {
    if (!live()) return;
    if (!r.ok) { self.els.chartNote.textContent = "History unavailable: " + (r.error.message || r.error.code); return; }
    self.charts.set((r.body && r.body.points) || []);
  });
};

PDU.DeviceView.prototype.close = function () {
  this.generation++;
  if (this.charts) this.charts.destroy();
  this.charts = null;
  this.id = null;
  this.jobs.clear();
  this.jobEvents.clear();
  this.confirm.cancel();
};

// GET /api/v1/devices/{id}: the device's facts, its outlets and its last telemetry.
PDU.DeviceView.prototype.merge = function (body) {
  var d = body;
  if (!d) return;
  var self = this;
  ["online", "ip", "type", "device", "since", "last_seen"].forEach(function (k) {
    if (d[k] !== undefined) self.device[k] = d[k];
  });
  if (d.outlets) this.setOutlets(d.outlets);
  else if (d.online === false) this.lostOutlets(typeof d.time === "number" ? d.time : Date.now() / 1000);
  if (d.telemetry) this.telemetry(d.telemetry, false);
  this.renderFacts();
  for (var n = 1; n <= 8; n++) this.fillOutlet(n);
};

// The device went away: what its outlets were is now only what they were last known to be,
// as of when the page learnt it (as the daemon's last_known tells when the device reported it).
PDU.DeviceView.prototype.lostOutlets = function (time) {
  this.outlets.forEach(function (o) {
    if (o.state === "on" || o.state === "off") o.last_known = { state: o.state, time: o.known_at || time };
    o.state = "unknown";
  });
};

PDU.DeviceView.prototype.setOutlets = function (list) {
  var items = Array.isArray(list) ? list : (list && list.outlets) || [];
  var self = this;
  items.forEach(function (o, i) {
    var n = PDU.format.num(o, "outlet") || i + 1;
    if (n < 1 || n > 8) return;
    var cur = self.outlets[n - 1];
    if (o.name !== undefined) cur.name = o.name || "";
    if (o.state !== undefined) {
      cur.state = o.state;
      cur.last_known = o.last_known;
      cur.known_at = Date.now() / 1000;
    }
    if (o.protected !== undefined) cur.protected = !!o.protected;
    self.fillOutlet(n);
  });
};

PDU.DeviceView.prototype.telemetry = function (report, chart) {
  var t = PDU.format.telemetry(report);
  if (!t) return;
  this.device.telemetry = t;
  for (var i = 0; i < 8; i++) {
    if (t.outlets[i] !== undefined) this.outlets[i].current = t.outlets[i];
    this.fillOutlet(i + 1);
  }
  if (chart && this.charts) this.charts.add(t);
  this.renderFacts();
};

PDU.DeviceView.prototype.renderFacts = function () {
  var d = this.device, f = PDU.format, t = d.telemetry || {};
  var facts = [
    ["State", d.online === undefined ? "" : d.online ? "\u25CF Online" + PDU.Fleet.sinceText(d.since)
                                                     : "\u25CB Offline" + PDU.Fleet.sinceText(d.since)],
    ["IP", d.ip || ""], ["Type", d.type === undefined ? "" : String(d.type)],
    ["Power", t.power === undefined ? "" : f.number(t.power, 1) + " W"],
    ["Current", t.current === undefined ? "" : f.number(t.current, 2) + " A"],
    ["Voltage", t.voltage === undefined ? "" : f.number(t.voltage, 1) + " V"],
    ["Energy", t.energy === undefined ? "" : f.number(t.energy, 2) + " kWh"],
    ["Temperature", t.temperature === undefined ? "not reported" : f.number(t.temperature, 1) + " \u00B0C"],
    ["Humidity", t.humidity === undefined ? "not reported" : f.number(t.humidity, 1) + " %"],
    ["Report", t.time === undefined ? "" : f.time(t.time) + (d.online === false ? " (before it went offline)" : "")]
  ];
  // The readings of an offline device are its last report's, greyed like its outlets.
  var readings = ["Power", "Current", "Voltage", "Energy", "Temperature", "Humidity"];
  var frag = document.createDocumentFragment();
  facts.forEach(function (pair) {
    frag.appendChild(f.el("dt", "", pair[0]));
    var cls = pair[0] === "State" ? "state " + (d.online ? "online" : "offline")
      : d.online === false && readings.indexOf(pair[0]) >= 0 ? "stale" : "";
    frag.appendChild(f.el("dd", cls, pair[1]));
  });
  this.els.facts.replaceChildren(frag);
};

PDU.DeviceView.prototype.renderOutlets = function () {
  var self = this, el = PDU.format.el;
  this.rows = [];
  var frag = document.createDocumentFragment();
  this.outlets.forEach(function (o) {
    var tr = el("tr");
    tr.dataset.outlet = String(o.outlet);
    var head = el("th", "", String(o.outlet));
    head.scope = "row";
    tr.appendChild(head);
    var name = el("td");
    name.appendChild(el("span", "name"));
    name.appendChild(el("span", "protected", "protected"));
    tr.appendChild(name);
    tr.appendChild(el("td", "state"));
    tr.appendChild(el("td", "num current"));
    var actions = el("td", "actions");
    if (self.role !== "viewer") {
      [["on", "On"], ["off", "Off"], ["cycle", "Cycle"]].forEach(function (b) {
        var button = el("button", "switch-" + b[0], b[1]);
        button.type = "button";
        button.dataset.state = b[0];
        button.addEventListener("click", function () { self.switchOutlet(o.outlet, b[0]); });
        actions.appendChild(button);
      });
    } else {
      actions.appendChild(el("span", "hint", "view only"));
    }
    tr.appendChild(actions);
    var result = el("td", "result");
    result.setAttribute("aria-live", "polite");
    tr.appendChild(result);
    self.rows.push(tr);
    frag.appendChild(tr);
  });
  this.els.outlets.replaceChildren(frag);
  for (var n = 1; n <= 8; n++) this.fillOutlet(n);
};

PDU.DeviceView.prototype.fillOutlet = function (n) {
  var o = this.outlets[n - 1], tr = this.rows[n - 1];
  if (!tr) return;
  var label = o.name ? o.name : "outlet " + n;
  tr.querySelector(".name").textContent = o.name || "";
  tr.querySelector(".protected").hidden = !o.protected;
  var state = tr.querySelector("td.state");
  state.className = "state " + o.state;
  var known = o.last_known && o.last_known.state
    ? " (last " + o.last_known.state + (o.last_known.time ? " at " + PDU.format.time(o.last_known.time) : "") + ")"
    : "";
  state.textContent = o.state === "on" ? "\u25CF On" : o.state === "off" ? "\u25CB Off" : "? Unknown" + known;
  // Nothing the page shows of an unknown outlet is current: the row is greyed, and an offline
  // device's switches are off until it is back.
  var offline = this.device && this.device.online === false;
  tr.classList.toggle("stale", o.state !== "on" && o.state !== "off");
  tr.querySelector(".current").textContent = offline ? "" : PDU.format.number(o.current, 2);
  tr.querySelectorAll("button").forEach(function (b) {
    b.setAttribute("aria-label", b.textContent + ": " + label + (o.protected ? " (protected)" : ""));
    if (!tr.classList.contains("busy")) b.disabled = offline;
  });
};

PDU.DeviceView.prototype.result = function (n, text, kind) {
  var cell = this.rows[n - 1].querySelector(".result");
  cell.textContent = text;
  cell.className = "result " + (kind || "");
  var busy = kind === "pending";
  this.rows[n - 1].classList.toggle("busy", busy);
  this.fillOutlet(n);
  if (busy) this.rows[n - 1].querySelectorAll("button").forEach(function (b) { b.disabled = true; });
};

PDU.DeviceView.prototype.switchOutlet = function (n, state) {
  var self = this, o = this.outlets[n - 1], id = this.id;
  var ask = o.protected
    ? this.confirm.ask(id, n, o.name, state)
    : Promise.resolve(false);
  ask.then(function (force) {
    if (force === null || self.id !== id) return;
    var body = { state: state };
    if (force) body.force = true;
    self.result(n, "waiting for the device\u2026", "pending");
    PDU.api.post(PDU.api.devicePath(id) + "/outlets/" + n + "/power", body).then(function (r) {
      if (self.id !== id) return;
      if (r.status === 200) {
        var confirmed = r.body && r.body.state ? r.body.state : state;
        o.state = confirmed;
        o.last_known = undefined;
        o.known_at = Date.now() / 1000;
        self.fillOutlet(n);
        self.result(n, "confirmed " + confirmed, "done");
      } else if (r.status === 202) {
        var job = self.jobOf(r);
        self.result(n, "waiting for the device\u2026 (" + state + (job ? ", job " + job : "") + ")", "pending");
        if (job) self.jobs.set(job, n);
        if (self.jobEvents.has(job)) self.job(self.jobEvents.get(job));
      } else {
        self.result(n, r.error.message || r.error.code, "failed");
      }
    });
  });
};

PDU.DeviceView.prototype.jobOf = function (r) {
  var loc = r.headers && r.headers.get("Location");
  if (loc) return loc.substring(loc.lastIndexOf("/") + 1);
  return r.body && r.body.job !== undefined ? String(r.body.job) : "";
};

// A "job" event: the cycle this page started has moved on.
PDU.DeviceView.prototype.job = function (j) {
  var id = String(j.job !== undefined ? j.job : j.id);
  this.jobEvents.set(id, j);
  if (this.jobEvents.size > 64) this.jobEvents.delete(this.jobEvents.keys().next().value);
  var n = this.jobs.get(id);
  if (!n) return;
  var state = j.state || "";
  var steps = Array.isArray(j.steps) ? j.steps : [];
  if (state === "done") {
    this.jobs.delete(id);
    this.result(n, "confirmed " + (j.kind || "cycle"), "done");
  } else if (state === "failed" || state === "cancelled") {
    this.jobs.delete(id);
    var failed = steps.filter(function (s) { return s.error; })[0];
    this.result(n, (j.kind || "job") + " " + state + (failed ? ": " + failed.error : ""), "failed");
  } else {
    var running = steps.filter(function (s) { return s.state === "running"; })[0];
    this.result(n, "waiting for the device\u2026 (" + (j.kind || "job") +
                (running ? ", " + running.action : "") + ")", "pending");
  }
};

PDU.DeviceView.prototype.addWarning = function (w) {
  var parsed = PDU.format.warning(w);
  if (!parsed) return;
  var el = PDU.format.el;
  var tr = el("tr");
  tr.appendChild(el("td", "", PDU.format.time(parsed.time)));
  tr.appendChild(el("td", "warn", parsed.type));
  tr.appendChild(el("td", "details", parsed.details));
  var body = this.els.warnings;
  body.insertBefore(tr, body.firstChild);
  while (body.children.length > PDU.DeviceView.MAX_WARNINGS) body.removeChild(body.lastChild);
  this.els.noWarnings.hidden = true;
};

// Asks for the outlet's name (or number) typed out before a protected outlet is switched.
// Resolves to true (switch with force) or null (cancelled).
PDU.Confirm = function (dialog) {
  this.dialog = dialog;
  this.pending = null;
  var self = this;
  this.input = dialog.querySelector("#confirm-input");
  this.error = dialog.querySelector("#confirm-error");
  dialog.querySelector("#confirm-form").addEventListener("submit", function (e) {
    e.preventDefault();
    if (self.input.value.trim() !== self.expected) {
      self.error.textContent = "Type " + self.expected + " exactly to switch.";
      self.input.focus();
      return;
    }
    self.finish(true);
  });
  dialog.querySelector("#confirm-cancel").addEventListener("click", function () { self.finish(null); });
  dialog.addEventListener("cancel", function (e) { e.preventDefault(); self.finish(null); });
};

PDU.Confirm.prototype.ask = function (id, n, name, state) {
  this.finish(null);
  var self = this;
  this.expected = name || String(n);
  this.dialog.querySelector("#confirm-text").textContent =
    "Outlet " + n + (name ? " (" + name + ")" : "") + " of " + id + " is protected. Switching it " +
    state + " needs an admin token.";
  this.dialog.querySelector("#confirm-label").textContent =
    "Type " + (name ? "the outlet's name, " + name : "the outlet's number, " + n) + ", to confirm";
  this.dialog.querySelector("#confirm-ok").textContent = "Switch " + state;
  this.input.value = "";
  this.error.textContent = "";
  this.dialog.showModal();
  this.input.focus();
  return new Promise(function (resolve) { self.pending = resolve; });
};

PDU.Confirm.prototype.finish = function (value) {
  if (this.dialog.open) this.dialog.close();
  var resolve = this.pending;
  this.pending = null;
  if (resolve) resolve(value);
};

PDU.Confirm.prototype.cancel = function () { this.finish(null); };
