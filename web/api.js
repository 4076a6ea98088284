// The daemon's HTTP API as the page calls it. The token lives in this tab's sessionStorage and
// travels only in the Authorization header, never in a URL.
"use strict";
var PDU = window.PDU || (window.PDU = {});

PDU.api = (function () {
  var KEY = "pdulink.token";
  var unauthorized = function () {};

  function token() {
    try { return sessionStorage.getItem(KEY) || ""; } catch (e) { return ""; }
  }

  function setToken(value) {
    try {
      if (value) sessionStorage.setItem(KEY, value);
      else sessionStorage.removeItem(KEY);
    } catch (e) { /* storage refused: the page then asks again */ }
  }

  function headers(extra) {
    var h = { "Accept": "application/json", "Authorization": "Bearer " + token() };
    Object.keys(extra || {}).forEach(function (k) { h[k] = extra[k]; });
    return h;
  }

  // The error of an answer in the daemon's shape {"error":{"code","message"}}, or one made up
  // from the status when the body is not that.
  function errorOf(status, body) {
    if (body && body.error && typeof body.error === "object") {
      return { code: String(body.error.code || status), message: String(body.error.message || "") };
    }
    if (status === 0) return { code: "network", message: "the daemon cannot be reached" };
    return { code: String(status), message: "HTTP " + status };
  }

  // Resolves to {status, ok, body, error, headers}; never rejects, so each caller shows the
  // error where it belongs.
  function call(method, path, body, options) {
    var init = { method: method, headers: headers(body !== undefined ? { "Content-Type": "application/json" } : {}),
                 cache: "no-store", credentials: "omit" };
    if (body !== undefined) init.body = JSON.stringify(body);
    if (options && options.signal) init.signal = options.signal;
    return fetch(path, init).then(function (response) {
      return response.text().then(function (text) {
        var parsed = null;
        try { parsed = text ? JSON.parse(text) : null; } catch (e) { parsed = null; }
        var result = { status: response.status, ok: response.ok, body: parsed, headers: response.headers };
        if (!response.ok) result.error = errorOf(response.status, parsed);
        if (response.status === 401 && !(options && options.quiet401)) unauthorized(result.error);
        return result;
      });
    }, function (err) {
      if (err && err.name === "AbortError") throw err;
      return { status: 0, ok: false, body: null, error: errorOf(0, null), headers: null };
    });
  }

  function get(path, options) { return call("GET", path, undefined, options); }
  function post(path, body) { return call("POST", path, body); }

  function devicePath(id) { return "/api/v1/devices/" + encodeURIComponent(id); }

  // What the token may do, as the daemon says; "viewer" (no buttons) when it cannot be asked.
  function role() {
    return get("/api/v1/whoami", { quiet401: true }).then(function (r) {
      var known = { viewer: true, operator: true, admin: true };
      return r.ok && r.body && known[r.body.role] === true ? r.body.role : "viewer";
    });
  }

  return {
    token: token, setToken: setToken, headers: headers, call: call, get: get, post: post,
    devicePath: devicePath, role: role, errorOf: errorOf,
    onUnauthorized: function (fn) { unauthorized = fn; }
  };
})();
