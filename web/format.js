// Shared helpers of the dashboard: how numbers, times and states read on the page, and the one
// place that knows the member names of the daemon's telemetry.
"use strict";
var PDU = window.PDU || (window.PDU = {});

PDU.format = (function () {
  function number(value, digits) {
    return typeof value === "number" && isFinite(value) ? value.toFixed(digits) : "";
  }

  function pad(n) {
    return n < 10 ? "0" + n : String(n);
  }

  // Unix seconds as local "HH:MM:SS", with the date in front when it is not today.
  function time(seconds) {
    if (typeof seconds !== "number" || !isFinite(seconds) || seconds <= 0) return "";
    var d = new Date(seconds * 1000);
    var clock = pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds());
    var now = new Date();
    if (d.toDateString() === now.toDateString()) return clock;
    return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()) + " " + clock;
  }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // A field of the daemon's JSON read as a number; a missing member stays missing.
  function num(object, name) {
    if (!object) return undefined;
    var v = object[name];
    if (typeof v === "number") return v;
    if (typeof v === "string" && v !== "" && isFinite(Number(v))) return Number(v);
    return undefined;
  }

  function firstNum(object, names) {
    for (var i = 0; i < names.length; i++) {
      var v = num(object, names[i]);
      if (v !== undefined) return v;
    }
    return undefined;
  }

  // The daemon's telemetry report as the page uses it. Units are in the daemon's member names;
  // sensor values are absent when the device has no sensor.
  function telemetry(report) {
    if (!report || typeof report !== "object") return null;
    var sensor = report.sensor && typeof report.sensor === "object" ? report.sensor : report;
    var t = {
      time: firstNum(report, ["time", "timestamp", "received", "t"]),
      power: firstNum(report, ["power_w"]),
      current: firstNum(report, ["current_a"]),
      voltage: firstNum(report, ["voltage_v"]),
      energy: firstNum(report, ["energy_kwh"]),
      temperature: firstNum(sensor, ["temperature_c"]),
      humidity: firstNum(sensor, ["humidity_percent", "humidity_pct"]),
      outlets: []
    };
    var outlets = Array.isArray(report.outlets) ? report.outlets : [];
    outlets.forEach(function (o, i) {
      var n = num(o, "outlet") || i + 1;
      if (n >= 1 && n <= 8) t.outlets[n - 1] = firstNum(o, ["current_a"]);
    });
    return t;
  }

  // A warning as the page lists it: its kind and the device's code, and the device's items.
  // The daemon sends {"time","kind","code","items":{...}} under /warnings and in its events.
  function warning(w) {
    if (!w || typeof w !== "object") return null;
    var items = w.items && typeof w.items === "object" ? w.items : {};
    var details = [];
    Object.keys(items).sort().forEach(function (k) {
      var v = items[k];
      if (v !== null && typeof v !== "object") details.push(k + "=" + v);
    });
    return {
      time: firstNum(w, ["time"]),
      type: [w.kind || "", w.code || ""].join(" ").trim(),
      details: details.join(" ")
    };
  }

  return { number: number, time: time, el: el, num: num, telemetry: telemetry, warning: warning };
})();
