/*
 * pdulink: a TCP service that networked power distribution units (PDUs) connect to.
 *
 * The host starts the service on a port, devices connect in and log in, and the host lists them,
 * switches their outlets, reads their telemetry and receives their warnings through the
 * functions below. Every function that returns an int returns PDU_OK (0) or a device-reported
 * value on success and one of the negative PDU_E_* codes on failure; pdu_strerror names them.
 *
 * Callbacks run on the library's own threads, never on the thread that registered them; the
 * texts they receive are valid only during the call.
 */
#ifndef PDULINK_H
#define PDULINK_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(PDULINK_BUILDING)
#define PDU_API __attribute__((visibility("default")))
#else
#define PDU_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the interface. */
enum pdu_result {
    PDU_OK = 0,
    PDU_E_RUNNING = -1,         /* the service is already running */
    PDU_E_NULL_ARG = -2,        /* a required pointer argument is null */
    PDU_E_NULL_LENGTH = -3,     /* the length pointer is null */
    PDU_E_NO_DEVICES = -4,      /* no device is registered */
    PDU_E_BUFFER = -5,          /* the buffer is too small (the needed length is stored) */
    PDU_E_NO_DEVICE = -6,       /* no device with this identifier */
    PDU_E_FRAME = -7,           /* building the command frame failed */
    PDU_E_TIMEOUT = -8,         /* the device did not answer within 3000 ms */
    PDU_E_NULL_CALLBACK = -9,   /* the callback is null */
    PDU_E_OFFLINE = -10,        /* the device is registered but not online */
    PDU_E_ID_LENGTH = -11,      /* the identifier is empty or longer than 256 bytes */
    PDU_E_ID_UTF8 = -12,        /* the identifier is not valid UTF-8 */
    PDU_E_ID_CONTROL = -13,     /* the identifier holds a control character */
    PDU_E_ID_DOTS = -14,        /* the identifier is "." or ".." */
    PDU_E_EXCEPTION = -101,     /* a library or standard exception was caught and logged */
    PDU_E_UNKNOWN = -102        /* any other exception was caught and logged */
};

/* Telemetry, warning and event callback: device identifier, NUL-terminated JSON text, its
   length in bytes (the closing line feed included). Called on one of the library's threads. */
typedef void (*pdu_callback_t)(const char* id, const char* text, int length);

/* Starts the service on the low 16 bits of port (0 lets the system choose). */
PDU_API int pdu_startsrv(int port);
/* The port the service listens on (the one the system chose when started on 0), or 0 when the
   service is not running. */
PDU_API int pdu_get_port(void);
/* Stops the service: every device connection is closed and the run log is switched off. */
PDU_API void pdu_stopsrv(void);

/* The online devices as a JSON array. On entry *length is the buffer's capacity; the text's
   length is stored on success and when the buffer is too small. */
PDU_API int pdu_get_device_list(char* buffer, int* length);

/* Switches the outlets whose element is 1 on (action 1) or off (any other action) and waits up
   to 3000 ms for the device's confirmation. outlets has eight elements, one per outlet. Only a
   confirmation with the action and mask asked for answers; one that comes after its request
   timed out is discarded, never taken for a later request's. A request whose device goes away
   (it leaves, a stop, pdu_disconnect, a newer login) returns at once: PDU_E_TIMEOUT while it
   waited for the answer, PDU_E_NO_DEVICE when the frame could not be sent any more. */
PDU_API int pdu_set_switch(const char* id, const int* outlets, int action);
/* Copies the last reported outlet states and returns the "total" of the last report. */
PDU_API int pdu_get_switch(const char* id, int* outlets);

/* Requests the device's telemetry and waits up to 3000 ms for the JSON document. */
PDU_API int pdu_get_pvc_block(const char* id, char* buffer, int* length);
/* Requests the device's telemetry; this and every later report reach the callback. */
PDU_API int pdu_get_pvc_noblock(const char* id, pdu_callback_t callback);

/* Switches the run log on (1: ./runlog.txt and standard output) or off (any other value). */
PDU_API int pdu_set_log(int on);
/* Copies the seven characters of the version text "1.0.0.1" (no NUL) when length >= 7;
   PDU_E_BUFFER (-5) for a null buffer as for a length below 7. */
PDU_API int pdu_get_version(char* buffer, int length);

/* The user and password that device logins must carry. Takes precedence over the environment
   variables PDULINK_DEVICE_USER and PDULINK_DEVICE_PASSWORD; later logins use the new pair. */
PDU_API int pdu_set_device_credentials(const char* user, const char* password);
/* Per-device login: an identifier with its own credentials logs in with those only, every other
   identifier with the shared pair (pdu_set_device_credentials / environment). A NULL user
   removes the entry. 0; -2 NULL or empty id (or NULL password with a non-NULL user).
   Credentials never reach a log, an event or an error text. */
PDU_API int pdu_add_device_credentials(const char* id, const char* user, const char* password);
/* Device presence events for the whole process; a null callback unregisters. Returns 0. The
   callback receives the device identifier and a JSON object per event:
     {"device":"rack-a","event":"online","id":"dev-01","ip":"10.0.0.7","type":"1","user":"ops"}
       a login was accepted and the device registered;
     {"event":"offline","id":"dev-01","ip":"10.0.0.7","reason":"timeout"}
       a registered device went away; reason "closed" (by the device), "timeout" (15 s of
       silence), "error", "stopped" (pdu_stopsrv), "disconnected" (pdu_disconnect) or
       "replaced" (a newer login took the identifier and the old connection is closed, or the
       connection logged in again under another identifier, which moves its one
       registration). An identifier's offline event always comes before its next online one;
     {"event":"login_refused","id":"dev-09","ip":"10.0.0.9","reason":"credentials"}
       a login was refused and its connection is closed; reason "credentials" (wrong or
       missing user or password), "unconfigured" (no device credentials are set) or "bad_id"
       (the identifier is missing, or pdu_check_id refuses it); the identifier is the one the
       login carried ("" without one; bytes that are not UTF-8 replaced by U+FFFD). These
       events are rate-limited (a burst of 10, then 10 a second): one emitted after some were
       held back carries "suppressed":N, the number of refusals not reported since the
       previous login_refused event, so a host counts 1 + N, e.g.
     {"event":"login_refused","id":"x","ip":"10.0.0.9","reason":"credentials","suppressed":41}
   Events are delivered outside every library lock: the callback may call the library. */
PDU_API int pdu_set_event_callback(pdu_callback_t callback);
/* Outlet changes of registered devices for the whole process; a null callback unregisters.
   Returns 0. Called on a library thread outside every library lock, after every "iostate"
   report and every "open"/"close" confirmation, with the identifier and a JSON object:
     {"id":"dev-01","io8":5,"reason":"iostate","total":8}
   io8: mask of the outlets on after the change (bit i = outlet i+1); reason "iostate", "open"
   or "close"; total: the "total" of the device's last "iostate" report (0 before any). */
PDU_API int pdu_set_outlet_callback(pdu_callback_t callback);
/* Closes the connection of the device registered under id (it may dial in again). Requests
   waiting on that connection return at once. The offline event has reason "disconnected".
   0; -2 null id; -6 no device registered under id. */
PDU_API int pdu_disconnect(const char* id);
/* Whether a device may log in under id: PDU_OK, PDU_E_NULL_ARG, or the code of the first rule
   it breaks, whose pdu_strerror text names that rule. An identifier is 1 to 256 bytes of valid
   UTF-8 (PDU_E_ID_LENGTH, PDU_E_ID_UTF8) without control characters, U+0000 to U+001F and
   U+007F to U+009F (PDU_E_ID_CONTROL), and is not "." or ".." (PDU_E_ID_DOTS), which a URL
   cannot name. The library refuses any other login with "bad_id"; a host that takes
   identifiers from elsewhere (a URL, a config file) checks them with the same rule. */
PDU_API int pdu_check_id(const char* id);
/* A short English text for a result code. */
PDU_API const char* pdu_strerror(int code);

/* The run log behind pdu_set_log, for hosts that want other settings. */
PDU_API void initlog(const char* directory, int maxSizeMiB, int level, int fileCount,
                     bool syncWrite, bool consoleWrite, bool fileWrite);
PDU_API void writelog(int level, const char* file, const char* function, int line,
                      const char* format, ...) __attribute__((format(printf, 5, 6)));
PDU_API void stoplog(void);

#ifdef __cplusplus
}
/* Registers the callback that receives the device's warnings. Exported with C++ linkage. */
PDU_API int pdu_set_war_callback(const char* id, pdu_callback_t callback);
#else
PDU_API int pdu_set_war_callback(const char* id, pdu_callback_t callback)
    __asm__("_Z20pdu_set_war_callbackPKcPFvS0_S0_iE");
#endif

#endif /* PDULINK_H */
