// The fleet table: one record per device, and only the rows in view exist in the page. The
// records are the model; an event changes one record and, when its row is in view, that row's
// cells. Sorting and filtering build the order of records again, at most a few times a second.
"use strict";
var PDU = window.PDU || (window.PDU = {});

PDU.Fleet = function (els, hooks) {
  this.els = els;              // {scroll, table, body, count, shown, filter, state}
  this.hooks = hooks;          // {detail(ids): fetch what the rows in view lack}
  this.records = new Map();
  this.order = [];
  this.rows = new Map();       // id -> <tr> of the rows in view
  this.sortKey = "id";
  this.sortDir = 1;
  this.text = "";
  this.stateFilter = "all";
  this.online = 0;
  this.orderTimer = null;
  this.frame = 0;
  this.rowHeight = 32;         // the CSS row height until the first row is measured
  this.measured = false;
  this.bind();
};

// Identifiers sort as people count: dev-2 before dev-10. Each run of digits is padded to
// twelve places once, when the record is made, so sorting compares plain strings.
PDU.Fleet.naturalKey = function (id) {
  return id.toLowerCase().replace(/\d+/g, function (digits) {
    return digits.length >= 12 ? digits : "000000000000".substring(digits.length) + digits;
  });
};

PDU.Fleet.COLUMNS = ["id", "online", "ip", "type", "power", "current", "voltage", "energy",
                     "temperature", "humidity", "warning"];
PDU.Fleet.BUFFER = 10;

PDU.Fleet.prototype.bind = function () {
  var self = this;
  self.els.scroll.addEventListener("scroll", function () { self.scheduleRender(); }, { passive: true });
  window.addEventListener("resize", function () { self.scheduleRender(); });
  self.els.table.querySelectorAll("thead th").forEach(function (th) {
    th.querySelector("button").addEventListener("click", function () { self.sortBy(th.dataset.key); });
  });
  var filterTimer = null;
  self.els.filter.addEventListener("input", function () {
    clearTimeout(filterTimer);
    filterTimer = setTimeout(function () {
      self.text = self.els.filter.value.trim().toLowerCase();
      self.reorder();
    }, 120);
  });
  self.els.state.addEventListener("change", function () {
    self.stateFilter = self.els.state.value;
    self.reorder();
  });
};

PDU.Fleet.prototype.clear = function () {
  this.records.clear();
  this.order = [];
  this.online = 0;
  this.reorder();
};

// The whole list from GET /api/v1/devices: records it does not name are gone from the daemon.
PDU.Fleet.prototype.load = function (devices) {
  var seen = new Set();
  for (var i = 0; i < devices.length; i++) {
    seen.add(String(devices[i].id));
    this.merge(devices[i], true);
  }
  var self = this;
  Array.from(self.records.keys()).forEach(function (id) {
    if (!seen.has(id)) {
      if (self.records.get(id).online) self.online--;
      self.records.delete(id);
    }
  });
  this.reorder();
};

// Folds a device object of the API (list entry, presence event) into its record.
PDU.Fleet.prototype.merge = function (d, quiet) {
  var id = String(d.id);
  var rec = this.records.get(id);
  if (!rec) {
    rec = { id: id, idKey: PDU.Fleet.naturalKey(id), online: false, detail: false };
    this.records.set(id, rec);
    if (!quiet) this.scheduleOrder();
  }
  var wasOnline = rec.online;
  if (typeof d.online === "boolean") rec.online = d.online;
  ["ip", "type", "device", "since", "last_seen"].forEach(function (k) {
    if (d[k] !== undefined) rec[k] = d[k];
  });
  if (rec.online !== wasOnline) this.online += rec.online ? 1 : -1;
  if (d.telemetry) this.telemetry(id, d.telemetry, true);
  if (d.last_warning) this.warning(id, d.last_warning, true);
  if (!quiet) this.changed(rec, ["online", "ip", "type"]);
  return rec;
};

PDU.Fleet.prototype.telemetry = function (id, report, quiet) {
  var rec = this.records.get(String(id));
  var t = PDU.format.telemetry(report);
  if (!rec || !t) return;
  ["power", "current", "voltage", "energy", "temperature", "humidity"].forEach(function (k) {
    if (t[k] !== undefined) rec[k] = t[k];
  });
  if (!quiet) this.changed(rec, ["power", "current", "voltage", "energy", "temperature", "humidity"]);
};

PDU.Fleet.prototype.warning = function (id, w, quiet) {
  var rec = this.records.get(String(id));
  var parsed = PDU.format.warning(w);
  if (!rec || !parsed) return;
  if (rec.warningObj && parsed.time && rec.warningObj.time && parsed.time < rec.warningObj.time) return;
  rec.warningObj = parsed;
  rec.warning = parsed.type;
  if (!quiet) this.changed(rec, ["warning"]);
};

// One record changed: its row in view follows at once, the order when a key it sorts or
// filters by changed.
PDU.Fleet.prototype.changed = function (rec, keys) {
  var tr = this.rows.get(rec.id);
  if (tr) this.fill(tr, rec);
  if (keys.indexOf(this.sortKey) >= 0 || this.stateFilter !== "all" || this.text) this.scheduleOrder();
  this.showCount();
};

PDU.Fleet.prototype.scheduleOrder = function () {
  var self = this;
  if (self.orderTimer) return;
  self.orderTimer = setTimeout(function () { self.orderTimer = null; self.reorder(); }, 250);
};

PDU.Fleet.prototype.sortBy = function (key) {
  this.sortDir = this.sortKey === key ? -this.sortDir : 1;
  this.sortKey = key;
  var self = this;
  self.els.table.querySelectorAll("thead th").forEach(function (th) {
    if (th.dataset.key === key) th.setAttribute("aria-sort", self.sortDir > 0 ? "ascending" : "descending");
    else th.removeAttribute("aria-sort");
  });
  this.reorder();
};

PDU.Fleet.prototype.matches = function (rec) {
  if (this.stateFilter === "online" && !rec.online) return false;
  if (this.stateFilter === "offline" && rec.online) return false;
  if (!this.text) return true;
  var hay = [rec.id, rec.ip, rec.type, rec.device, rec.warning].join(" ").toLowerCase();
  return hay.indexOf(this.text) >= 0;
};

PDU.Fleet.prototype.reorder = function () {
  clearTimeout(this.orderTimer);
  this.orderTimer = null;
  var key = this.sortKey === "id" ? "idKey" : this.sortKey, dir = this.sortDir;
  var list = [];
  this.records.forEach(function (rec) { list.push(rec); });
  var self = this;
  list = list.filter(function (rec) { return self.matches(rec); });
  list.sort(function (a, b) {
    var x = a[key], y = b[key];
    if (key === "online") { x = a.online ? 1 : 0; y = b.online ? 1 : 0; }
    var xm = x === undefined || x === null || x === "", ym = y === undefined || y === null || y === "";
    var byId = a.idKey < b.idKey ? -1 : a.idKey > b.idKey ? 1 : 0;
    if (xm || ym) return xm === ym ? byId : xm ? 1 : -1;
    if (x < y) return -dir;
    if (x > y) return dir;
    return byId;
  });
  this.order = list;
  this.els.table.setAttribute("aria-rowcount", String(list.length + 1));
  this.els.shown.textContent = list.length === this.records.size
    ? "" : list.length + " of " + this.records.size + " shown";
  this.showCount();
  this.render();
};

PDU.Fleet.prototype.showCount = function () {
  this.els.count.textContent = this.online + " online / " + this.records.size + " devices";
};

PDU.Fleet.prototype.scheduleRender = function () {
  var self = this;
  if (self.frame) return;
  self.frame = requestAnimationFrame(function () { self.frame = 0; self.render(); });
};

// Builds the rows in view and two spacer rows that stand for the others.
PDU.Fleet.prototype.render = function () {
  var scroll = this.els.scroll;
  var h = this.rowHeight;
  var first = Math.max(0, Math.floor(scroll.scrollTop / h) - PDU.Fleet.BUFFER);
  var visible = Math.ceil((scroll.clientHeight || 600) / h) + 2 * PDU.Fleet.BUFFER;
  var last = Math.min(this.order.length, first + visible);
  var body = this.els.body;
  var rows = new Map();
  var fragment = document.createDocumentFragment();
  fragment.appendChild(this.spacer(first * h));
  for (var i = first; i < last; i++) {
    var rec = this.order[i];
    var tr = this.rows.get(rec.id) || this.row();
    tr.setAttribute("aria-rowindex", String(i + 2));
    this.fill(tr, rec);
    rows.set(rec.id, tr);
    fragment.appendChild(tr);
  }
  fragment.appendChild(this.spacer((this.order.length - last) * h));
  body.replaceChildren(fragment);
  this.rows = rows;
  // A hidden table measures 0: the row height is taken from the first visible render.
  if (!this.measured && rows.size) {
    var actual = rows.values().next().value.getBoundingClientRect().height;
    if (actual > 0) {
      this.measured = true;
      if (Math.abs(actual - h) > 0.5) {
        this.rowHeight = actual;
        return this.render();
      }
    }
  }
  var self = this;
  var missing = Array.from(rows.keys()).filter(function (id) { return !self.records.get(id).detail; });
  if (missing.length && this.hooks.detail) this.hooks.detail(missing);
};

PDU.Fleet.prototype.spacer = function (height) {
  var tr = document.createElement("tr");
  tr.className = "spacer";
  tr.setAttribute("aria-hidden", "true");
  var td = document.createElement("td");
  td.colSpan = PDU.Fleet.COLUMNS.length;
  td.style.height = height + "px";
  tr.appendChild(td);
  return tr;
};

PDU.Fleet.prototype.row = function () {
  var el = PDU.format.el;
  var tr = document.createElement("tr");
  var idCell = el("th");
  idCell.scope = "row";
  idCell.appendChild(el("a"));
  tr.appendChild(idCell);
  var state = el("td");
  state.appendChild(el("span", "state"));
  state.appendChild(el("span", "since"));
  tr.appendChild(state);
  for (var i = 2; i < PDU.Fleet.COLUMNS.length; i++) {
    tr.appendChild(el("td", i >= 4 && i <= 9 ? "num" : ""));
  }
  return tr;
};

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

PDU.Fleet.sinceText = function (since) {
  var seconds = typeof since === "number" ? since : typeof since === "string" ? Date.parse(since) / 1000 : NaN;
  return isFinite(seconds) && seconds > 0 ? " since " + PDU.format.time(seconds) : "";
};

PDU.Fleet.prototype.fill = function (tr, rec) {
  var f = PDU.format;
  var cells = tr.children;
  tr.dataset.id = rec.id;
  var a = cells[0].firstChild;
  setText(a, rec.id);
  var href = "#/device/" + encodeURIComponent(rec.id);
  if (a.getAttribute("href") !== href) a.setAttribute("href", href);
  var state = cells[1].firstChild;
  state.className = "state " + (rec.online ? "online" : "offline");
  setText(state, rec.online ? "\u25CF Online" : "\u25CB Offline");
  setText(cells[1].lastChild, PDU.Fleet.sinceText(rec.since));
  setText(cells[2], rec.ip || "");
  setText(cells[3], rec.type === undefined ? "" : String(rec.type));
  setText(cells[4], f.number(rec.power, 1));
  setText(cells[5], f.number(rec.current, 2));
  setText(cells[6], f.number(rec.voltage, 1));
  setText(cells[7], f.number(rec.energy, 2));
  setText(cells[8], f.number(rec.temperature, 1));
  setText(cells[9], f.number(rec.humidity, 1));
  var w = rec.warningObj;
  setText(cells[10], w ? w.type + (w.time ? " at " + f.time(w.time) : "") : "");
  if (cells[10].title !== (w ? w.details : "")) cells[10].title = w ? w.details : "";
  cells[10].className = w ? "warn" : "";
};
