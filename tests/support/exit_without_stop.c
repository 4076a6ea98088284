/* A host that starts the service, lets a device log in and returns from main without stopping
   the service: the process must still end promptly. Written in C, so the public header is also
   compiled as C. The service starts on a port the system picks; the host prints it
   ("port 40123") before its own device dials in there. Usage: exit_without_stop */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pdulink.h"

static const char* const login =
    "START login id='dev-exit' type='1' device='rack-a' user='ops' password='secret' "
    "check='%d' END\n";

static int checksum(const char* body)
{
    unsigned sum = 0;
    for (; *body; ++body) sum += (unsigned char)*body;
    return (int)(sum % 256);
}

int main(void)
{
    char version[8] = {0};
    if (pdu_get_version(version, 7) != PDU_OK || strcmp(version, "1.0.0.1") != 0) return 3;
    if (pdu_set_device_credentials("ops", "secret") != PDU_OK) return 4;
    if (pdu_startsrv(0) != PDU_OK) return 5;
    int port = pdu_get_port();
    if (port <= 0) return 10;
    printf("port %d\n", port);
    fflush(stdout);

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) return 6;

    const char* body = "login id='dev-exit' type='1' device='rack-a' user='ops' password='secret'";
    char frame[256];
    snprintf(frame, sizeof frame, login, checksum(body));
    if (send(fd, frame, strlen(frame), 0) < 0) return 7;
    char reply[17] = {0};
    size_t got = 0;
    while (got < 16) {
        ssize_t n = recv(fd, reply + got, 16 - got, 0);
        if (n <= 0) return 8;
        got += (size_t)n;
    }
    if (strcmp(reply, "Login Successful") != 0) return 9;
    printf("%s\n", reply);
    return 0;
}
