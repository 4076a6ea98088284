"""pdulink for Python: the service that networked power distribution units connect to.

    import pdulink
    pdulink.set_credentials("ops", "secret")
    pdulink.start(4601)
    for device in pdulink.devices():
        print(device["id"], device["ip"])
    pdulink.switch("dev-01", [1, 3], on=True)
    states, total = pdulink.states("dev-01")
    print(pdulink.telemetry("dev-01")["voltage"])
    pdulink.stop()

Every call that the library refuses raises PdulinkError, which carries the result code, its name
in the C header and its meaning. Callbacks are plain Python callables; the library calls them on
its own device threads, so they should return quickly and guard what they share.

The library is looked up in this order: the path in the environment variable PDULINK_LIBRARY,
the system's library search (ctypes.util.find_library), then build/api/libpdulink.so of the
source tree this module lies in.
"""

import atexit
import ctypes
import ctypes.util
import json
import os
import threading

__all__ = [
    "PdulinkError", "start", "stop", "get_port", "set_credentials", "devices", "switch", "states",
    "telemetry", "follow_telemetry", "on_warning", "on_event", "set_log", "version",
]

# The result codes of include/pdulink.h.
PDU_OK = 0
PDU_E_RUNNING = -1
PDU_E_NULL_ARG = -2
PDU_E_NULL_LENGTH = -3
PDU_E_NO_DEVICES = -4
PDU_E_BUFFER = -5
PDU_E_NO_DEVICE = -6
PDU_E_FRAME = -7
PDU_E_TIMEOUT = -8
PDU_E_NULL_CALLBACK = -9
PDU_E_OFFLINE = -10
PDU_E_EXCEPTION = -101
PDU_E_UNKNOWN = -102
RESULT_NAMES = {code: name for name, code in globals().items() if name.startswith("PDU_")}

_OUTLETS = 8
# The telemetry document is at most 751 bytes; the device list grows with the devices.
_TELEMETRY_BUFFER = 1024
_LIST_BUFFER = 4096
# pdu_set_war_callback is exported with C++ linkage, under its type-encoded name.
_WAR_CALLBACK_SYMBOL = "_Z20pdu_set_war_callbackPKcPFvS0_S0_iE"

# (device identifier, JSON text, its length): the text is read by its length, from its address.
_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int)


class PdulinkError(Exception):
    """A library call failed: code is the result code, name its name in the C header
    ("PDU_E_NO_DEVICE"), message the library's own sentence for it."""

    def __init__(self, code, name, message):
        super().__init__("%s (%d): %s" % (name, code, message))
        self.code = code
        self.name = name
        self.message = message


def _library_path():
    path = os.environ.get("PDULINK_LIBRARY")
    if path:
        return path
    path = ctypes.util.find_library("pdulink")
    if path:
        return path
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "..", "build", "api", "libpdulink.so"))


def _load():
    lib = ctypes.CDLL(_library_path())
    signatures = {
        "pdu_startsrv": [ctypes.c_int],
        "pdu_get_device_list": [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)],
        "pdu_set_switch": [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int), ctypes.c_int],
        "pdu_get_switch": [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)],
        "pdu_get_pvc_block": [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)],
        "pdu_get_pvc_noblock": [ctypes.c_char_p, _CALLBACK],
        _WAR_CALLBACK_SYMBOL: [ctypes.c_char_p, _CALLBACK],
        "pdu_set_log": [ctypes.c_int],
        "pdu_get_version": [ctypes.c_char_p, ctypes.c_int],
        "pdu_set_device_credentials": [ctypes.c_char_p, ctypes.c_char_p],
        "pdu_set_event_callback": [_CALLBACK],
    }
    for name, args in signatures.items():
        function = getattr(lib, name)
        function.argtypes = args
        function.restype = ctypes.c_int
    lib.pdu_get_port.argtypes = []
    lib.pdu_get_port.restype = ctypes.c_int
    lib.pdu_stopsrv.argtypes = []
    lib.pdu_stopsrv.restype = None
    lib.pdu_strerror.argtypes = [ctypes.c_int]
    lib.pdu_strerror.restype = ctypes.c_char_p
    return lib


_lib = _load()


def _error(code):
    return PdulinkError(code, RESULT_NAMES.get(code, "PDU_E_?"),
                        _lib.pdu_strerror(code).decode())


def _check(code):
    if code != PDU_OK:
        raise _error(code)
    return code


def _id(device_id):
    return device_id.encode() if isinstance(device_id, str) else device_id


# The library keeps plain C function pointers, and a device thread may still be calling one
# after a stop or a new registration. So the module hands it only these trampolines,
# made once and never released, and looks the Python callable up on each call: replacing a
# callable never frees code that a device thread is running. A callable that raises has its
# traceback printed by ctypes; the device thread goes on.
_handlers_lock = threading.Lock()
_telemetry_handlers = {}
_warning_handlers = {}
# Presence events are process-wide: one handler, under the key "".
_event_handlers = {}


def _dispatch(handlers, key, device_id, text, length):
    with _handlers_lock:
        handler = handlers.get(key)
    if handler is not None and text:
        document = json.loads(ctypes.string_at(text, length).decode(errors="replace"))
        handler(device_id, document)


def _name(device_id):
    return device_id.decode(errors="replace") if device_id else ""


@_CALLBACK
def _on_telemetry(device_id, text, length):
    _dispatch(_telemetry_handlers, _name(device_id), _name(device_id), text, length)


@_CALLBACK
def _on_warning(device_id, text, length):
    _dispatch(_warning_handlers, _name(device_id), _name(device_id), text, length)


@_CALLBACK
def _on_event(device_id, text, length):
    _dispatch(_event_handlers, "", _name(device_id), text, length)


def start(port):
    """Starts the service on port (0: one the system picks) and returns the port it listens
    on. The service stops by itself when the interpreter ends."""
    _check(_lib.pdu_startsrv(port))
    atexit.register(stop)
    return get_port()


def get_port():
    """The port the service listens on (the system's choice after start(0)); 0 while it is
    stopped."""
    return _lib.pdu_get_port()


def stop():
    """Stops the service: every device connection is closed. Does nothing when stopped."""
    _lib.pdu_stopsrv()


def set_credentials(user, password):
    """The user and password that device logins must carry (else the environment variables
    PDULINK_DEVICE_USER and PDULINK_DEVICE_PASSWORD, read when the service starts)."""
    _check(_lib.pdu_set_device_credentials(user.encode(), password.encode()))


def devices():
    """The online devices: a list of dicts with "device", "id", "ip", "type" and "user"."""
    capacity = _LIST_BUFFER
    for _ in range(3):
        length = ctypes.c_int(capacity)
        buffer = ctypes.create_string_buffer(capacity + 1)
        code = _lib.pdu_get_device_list(buffer, ctypes.byref(length))
        if code != PDU_E_BUFFER:
            break
        # The list grew past the buffer; the library told how long it is now.
        capacity = length.value
    if code == PDU_E_NO_DEVICES:
        return []
    _check(code)
    # "null" when devices are registered but none is online.
    return json.loads(buffer.raw[:length.value].decode(errors="replace")) or []


def _outlet_marks(outlets):
    if outlets == "all":
        outlets = range(1, _OUTLETS + 1)
    marks = (ctypes.c_int * _OUTLETS)()
    for outlet in outlets:
        if not isinstance(outlet, int) or not 1 <= outlet <= _OUTLETS:
            raise ValueError("outlets are numbered 1 to 8, not %r" % (outlet,))
        marks[outlet - 1] = 1
    return marks


def switch(device_id, outlets, on):
    """Switches outlets (numbers 1 to 8, or "all") on or off and waits for the device to
    confirm (PdulinkError PDU_E_TIMEOUT after 3 seconds)."""
    _check(_lib.pdu_set_switch(_id(device_id), _outlet_marks(outlets), 1 if on else 0))


def states(device_id):
    """(states, total): the eight outlet states the device last reported, as booleans for
    outlets 1 to 8, and the "total" of its last state report."""
    marks = (ctypes.c_int * _OUTLETS)()
    total = _lib.pdu_get_switch(_id(device_id), marks)
    # Success returns the device's own total, which may be any number.
    if total in (PDU_E_NULL_ARG, PDU_E_NO_DEVICE, PDU_E_EXCEPTION, PDU_E_UNKNOWN):
        raise _error(total)
    return [mark == 1 for mark in marks], total


def telemetry(device_id):
    """Asks the device for its telemetry and waits up to 3 seconds: the parsed document
    ("power", "voltage", "current", "energy", "branch_current", "branch_energy", "tflag" and,
    with a sensor, "degree_c", "degree_h", "humidity")."""
    capacity = ctypes.c_int(_TELEMETRY_BUFFER)
    buffer = ctypes.create_string_buffer(_TELEMETRY_BUFFER + 1)
    _check(_lib.pdu_get_pvc_block(_id(device_id), buffer, ctypes.byref(capacity)))
    return json.loads(buffer.value.decode(errors="replace"))


def follow_telemetry(device_id, callback):
    """Asks the device for its telemetry; this report and every later one of the device
    reach callback(device_id, document) on a device thread, until telemetry() is called for
    the device or the device reconnects."""
    with _handlers_lock:
        _telemetry_handlers[device_id] = callback
    _check(_lib.pdu_get_pvc_noblock(_id(device_id), _on_telemetry))


def on_warning(device_id, callback):
    """Warnings of the device reach callback(device_id, document) on a device thread, until
    the device reconnects (register again after it logged in anew)."""
    with _handlers_lock:
        _warning_handlers[device_id] = callback
    _check(_lib[_WAR_CALLBACK_SYMBOL](_id(device_id), _on_warning))


def on_event(callback):
    """Presence events of every device reach callback(device_id, document) on a device
    thread: "online" (an accepted login), "offline" (with "reason" "closed", "timeout",
    "error" or "stopped") and "login_refused". None stops them."""
    with _handlers_lock:
        _event_handlers[""] = callback
    _check(_lib.pdu_set_event_callback(_on_event if callback is not None else _CALLBACK()))


def set_log(on):
    """Switches the run log (./runlog.txt and standard output) on or off."""
    _check(_lib.pdu_set_log(1 if on else 0))


def version():
    """The library's version text, "1.0.0.1"."""
    buffer = ctypes.create_string_buffer(8)
    _check(_lib.pdu_get_version(buffer, 7))
    return buffer.value.decode()
