// The daemon's event stream read with fetch(), since EventSource cannot send the Authorization
// header. The stream owns one request at a time; after it ends it connects again with the id of
// the last event it saw in Last-Event-ID, so the daemon replays what was missed.
"use strict";
var PDU = window.PDU || (window.PDU = {});

// Splits the text/event-stream format into events: "field: value" lines, a blank line ends an
// event, lines starting with ":" are comments, "data" lines join with a line feed.
PDU.SseParser = function (onEvent) {
  this.onEvent = onEvent;
  this.buffer = "";
  this.reset();
};

PDU.SseParser.prototype.reset = function () {
  this.kind = "";
  this.data = [];
  this.id = null;
  this.retry = null;
};

PDU.SseParser.prototype.push = function (text) {
  this.buffer += text;
  var start = 0;
  for (;;) {
    var cr = this.buffer.indexOf("\r", start);
    var lf = this.buffer.indexOf("\n", start);
    var end = cr < 0 ? lf : lf < 0 ? cr : Math.min(cr, lf);
    if (end < 0) break;
    // A CR at the very end may be the first half of CRLF: wait for the next chunk.
    if (end === cr && end === this.buffer.length - 1) break;
    var next = end + 1;
    if (end === cr && this.buffer.charAt(next) === "\n") next++;
    this.line(this.buffer.substring(start, end));
    start = next;
  }
  this.buffer = this.buffer.substring(start);
};

PDU.SseParser.prototype.line = function (line) {
  if (line === "") {
    if (this.data.length) {
      this.onEvent({ kind: this.kind || "message", data: this.data.join("\n"), id: this.id });
    }
    this.kind = "";
    this.data = [];
    return;
  }
  if (line.charAt(0) === ":") return;
  var colon = line.indexOf(":");
  var field = colon < 0 ? line : line.substring(0, colon);
  var value = colon < 0 ? "" : line.substring(colon + 1);
  if (value.charAt(0) === " ") value = value.substring(1);
  if (field === "event") this.kind = value;
  else if (field === "data") this.data.push(value);
  else if (field === "id" && value.indexOf("\0") < 0) this.id = value;
  else if (field === "retry" && /^\d+$/.test(value)) this.retry = Number(value);
};

// handlers: event(kind, object, id), up(wasDownSinceMs or null), down(sinceMs), refused(error)
PDU.EventStream = function (handlers) {
  this.handlers = handlers;
  this.lastId = null;
  this.controller = null;
  this.running = false;
  this.retry = 0;             // the daemon's "retry:" in ms; 0 until it sends one
  this.delay = 500;
  this.timer = null;
  this.downSince = null;
  this.connected = false;
};

PDU.EventStream.prototype.start = function () {
  this.running = true;
  this.connect();
};

PDU.EventStream.prototype.stop = function () {
  this.running = false;
  clearTimeout(this.timer);
  if (this.controller) this.controller.abort();
  this.controller = null;
};

PDU.EventStream.prototype.connect = function () {
  var self = this;
  if (!self.running) return;
  var controller = new AbortController();
  self.controller = controller;
  var extra = { "Accept": "text/event-stream" };
  if (self.lastId !== null) extra["Last-Event-ID"] = self.lastId;
  var headers = PDU.api.headers(extra);
  fetch("/api/v1/events", { headers: headers, cache: "no-store", credentials: "omit", signal: controller.signal })
    .then(function (response) {
      if (response.status === 401 || response.status === 403) {
        return response.json().catch(function () { return null; }).then(function (body) {
          self.running = false;
          self.handlers.refused(PDU.api.errorOf(response.status, body));
        });
      }
      if (!response.ok || !response.body) throw new Error("HTTP " + response.status);
      return self.read(response.body.getReader());
    })
    .catch(function () { /* the daemon is away; retried below */ })
    .then(function () {
      if (self.controller === controller) self.controller = null;
      if (!self.running) return;
      self.lost();
      self.timer = setTimeout(function () { self.connect(); }, self.delay);
      self.delay = Math.min(self.delay * 2, 5000);
    });
};

PDU.EventStream.prototype.read = function (reader) {
  var self = this;
  var decoder = new TextDecoder();
  var parser = new PDU.SseParser(function (e) { self.dispatch(e); });
  function pump() {
    return reader.read().then(function (chunk) {
      if (chunk.done) return;
      parser.push(decoder.decode(chunk.value, { stream: true }));
      if (parser.retry !== null) { self.retry = parser.retry; parser.retry = null; }
      return pump();
    });
  }
  // The headers have arrived: the daemon is there even before its first event.
  self.up();
  return pump();
};

PDU.EventStream.prototype.up = function () {
  this.delay = this.retry || 500;
  if (this.connected) return;
  this.connected = true;
  var wasDown = this.downSince;
  this.downSince = null;
  this.handlers.up(wasDown);
};

PDU.EventStream.prototype.lost = function () {
  if (this.connected || this.downSince === null) {
    this.connected = false;
    if (this.downSince === null) this.downSince = Date.now();
    this.handlers.down(this.downSince);
  }
};

PDU.EventStream.prototype.dispatch = function (e) {
  if (e.id !== null) this.lastId = PDU.stats.lastEventId = e.id;
  var object = null;
  try { object = JSON.parse(e.data); } catch (err) { return; }
  this.handlers.event(e.kind, object, e.id);
};
