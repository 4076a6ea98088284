/* A small pdulink host: starts the service, waits for a device to log in, lists the devices,
   switches outlets 1 and 3 of the first one on, reads its outlet states back and stops.
   Device logins are checked against PDULINK_DEVICE_USER and PDULINK_DEVICE_PASSWORD.

   Usage: pdulink_host PORT [SECONDS]   (SECONDS to wait for a device, default 10; 0 only
   starts and stops the service) */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <pdulink.h>

static int report(const char* step, int rc)
{
    fprintf(stderr, "%s: %d %s\n", step, rc, pdu_strerror(rc));
    return 1;
}

/* The "id" of the first device in the list text, or 0 when the list holds none. */
static int first_id(const char* list, char* id, size_t size)
{
    const char* key = strstr(list, "\"id\":\"");
    if (!key) return 0;
    key += strlen("\"id\":\"");
    size_t n = strcspn(key, "\"");
    if (n == 0 || n >= size) return 0;
    memcpy(id, key, n);
    id[n] = '\0';
    return 1;
}

static void pause_briefly(void)
{
    struct timespec step = {0, 100 * 1000 * 1000};
    nanosleep(&step, NULL);
}

/* Polls the device list until a device is online or the seconds are over. */
static int wait_for_device(int seconds, char* list, int capacity, char* id, size_t size)
{
    for (int tries = 0; tries < seconds * 10; ++tries) {
        int length = capacity - 1;
        memset(list, 0, (size_t)capacity);
        if (pdu_get_device_list(list, &length) == PDU_OK && first_id(list, id, size)) return 1;
        pause_briefly();
    }
    return 0;
}

static int drive(const char* id)
{
    int outlets[8] = {1, 0, 1, 0, 0, 0, 0, 0};
    int rc = pdu_set_switch(id, outlets, 1);
    if (rc != PDU_OK) return report("switch", rc);
    int states[8] = {0};
    int total = pdu_get_switch(id, states);
    /* Success returns the device's own "total", which may be any number. */
    if (total == PDU_E_NO_DEVICE || total == PDU_E_EXCEPTION || total == PDU_E_UNKNOWN)
        return report("states", total);
    printf("%s outlets:", id);
    for (int i = 0; i < 8; ++i) printf(" %d=%s", i + 1, states[i] == 1 ? "on" : "off");
    printf(" (total %d)\n", total);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s PORT [SECONDS]\n", argv[0]);
        return 2;
    }
    int port = atoi(argv[1]);
    int seconds = argc > 2 ? atoi(argv[2]) : 10;
    char version[8] = {0};
    pdu_get_version(version, 7);
    printf("pdulink %s on port %d\n", version, port);

    int rc = pdu_startsrv(port);
    if (rc != PDU_OK) return report("start", rc);
    char list[4096];
    char id[256];
    int failed = 0;
    if (wait_for_device(seconds, list, sizeof list, id, sizeof id)) {
        printf("devices: %s", list);
        failed = drive(id);
    } else {
        printf("no device within %d s\n", seconds);
    }
    pdu_stopsrv();
    return failed;
}
