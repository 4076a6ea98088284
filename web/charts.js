// The device view's two charts over the last hour: total power, and the current of each outlet.
// Chart.js comes from the daemon at /vendor/chart.min.js; without it the page still works and
// says that the charts are missing.
"use strict";
var PDU = window.PDU || (window.PDU = {});

PDU.Charts = function (powerCanvas, currentCanvas) {
  this.available = typeof window.Chart === "function";
  this.window = 3600;
  if (!this.available) return;
  this.power = new window.Chart(powerCanvas, this.config([{ label: "Total power (W)", color: "#1f5fa8" }], "W"));
  var colors = ["#1f5fa8", "#c0392b", "#16743a", "#8e44ad", "#d35400", "#2c3e50", "#b7950b", "#17a2b8"];
  var sets = [];
  for (var i = 0; i < 8; i++) sets.push({ label: "Outlet " + (i + 1), color: colors[i] });
  this.current = new window.Chart(currentCanvas, this.config(sets, "A"));
};

PDU.Charts.prototype.config = function (sets, unit) {
  return {
    type: "line",
    data: {
      datasets: sets.map(function (s, i) {
        return { label: s.label, data: [], borderColor: s.color, backgroundColor: s.color,
                 borderWidth: 1.5, pointRadius: 0, borderDash: i % 2 ? [6, 3] : [] };
      })
    },
    options: {
      animation: false,
      responsive: true,
      maintainAspectRatio: false,
      parsing: false,
      normalized: true,
      interaction: { mode: "nearest", intersect: false },
      plugins: { legend: { display: sets.length > 1, labels: { boxWidth: 12 } } },
      scales: {
        x: { type: "linear", ticks: { maxTicksLimit: 7, callback: function (v) { return PDU.format.time(v); } } },
        y: { beginAtZero: true, title: { display: true, text: unit } }
      }
    }
  };
};

// points: the history endpoint's {"time","power_w","outlet_current_a":[8]}, oldest first.
PDU.Charts.prototype.set = function (points) {
  if (!this.available) return;
  this.power.data.datasets[0].data = points.map(function (p) { return { x: p.time, y: p.power_w }; });
  for (var i = 0; i < 8; i++) {
    this.current.data.datasets[i].data = points.map(function (p) {
      return { x: p.time, y: (p.outlet_current_a || [])[i] };
    });
  }
  this.update();
};

// One live telemetry report (already read by PDU.format.telemetry).
PDU.Charts.prototype.add = function (t) {
  if (!this.available || !t || !t.time) return;
  this.power.data.datasets[0].data.push({ x: t.time, y: t.power });
  for (var i = 0; i < 8; i++) this.current.data.datasets[i].data.push({ x: t.time, y: t.outlets[i] });
  this.update();
};

PDU.Charts.prototype.update = function () {
  var cutoff = Date.now() / 1000 - this.window;
  [this.power, this.current].forEach(function (chart) {
    chart.data.datasets.forEach(function (ds) {
      var drop = 0;
      while (drop < ds.data.length && ds.data[drop].x < cutoff) drop++;
      if (drop) ds.data.splice(0, drop);
    });
    chart.update("none");
  });
};

PDU.Charts.prototype.points = function () {
  return this.available ? this.power.data.datasets[0].data.length : 0;
};

PDU.Charts.prototype.destroy = function () {
  if (!this.available) return;
  this.power.destroy();
  this.current.destroy();
};
