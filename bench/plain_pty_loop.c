/* The baseline of bench_link_pty: the same transactions over the same kind of pseudo-terminal
 * against the same simulator, in a plain C loop (write the request, poll and read until the reply
 * line is complete). Prints one JSON object:
 *   {"transactions": N, "seconds": S, "per_second": R}
 *
 *   plain_pty_loop SIM_BIN [SECONDS [SIM_OPTION...]]
 *
 * Keep the simulator options, request and reply in step with bench_link_pty.cpp. With simulator
 * options (for example --demo --delay 0, the receivers the command-line tool is measured against)
 * the simulator runs with those instead, the receivers are put under remote control first as the
 * console does, and any complete reply from address 01 counts.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static const char kRequest[] = "%01N\r";
static const char kReply[] = "$011A7F7F05\r";

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Starts the simulator; its stdout (the terminal's path) comes through *out. `options` (NULL for
 * the echo receiver) is a NULL-terminated list of simulator options after --pty. */
static pid_t startSimulator(const char *program, char **options, FILE **out)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        unsetenv("LD_PRELOAD");
        if (options) {
            char *args[64];
            int n = 0;
            args[n++] = (char *)program;
            args[n++] = (char *)"--pty";
            for (int i = 0; options[i] && n < 63; ++i) {
                args[n++] = options[i];
            }
            args[n] = NULL;
            execv(program, args);
        } else {
            execl(program, program, "--pty", "--echo-addresses", "1", "--echo-data", "1A7F7F05", (char *)NULL);
        }
        _exit(127);
    }
    close(fds[1]);
    *out = fdopen(fds[0], "r");
    return pid;
}

/* Any reply from 01 counts (another simulator than the echo receiver). */
static int anyReply = 0;

/* Puts every receiver under remote control and drops the answers. */
static void remoteControlOn(int fd)
{
    static const char kRemote[] = "#00A1\r";
    if (write(fd, kRemote, sizeof(kRemote) - 1) != (ssize_t)(sizeof(kRemote) - 1)) {
        return;
    }
    char buffer[256];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 300) <= 0) {
            return; /* quiet for 300 ms: every receiver has answered */
        }
        if (read(fd, buffer, sizeof(buffer)) <= 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
    }
}

/* One transaction: 0 on success. */
static int transact(int fd)
{
    const size_t requestLength = sizeof(kRequest) - 1;
    if (write(fd, kRequest, requestLength) != (ssize_t)requestLength) {
        return -1;
    }
    char buffer[256];
    size_t have = 0;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        const int r = poll(&p, 1, 1000);
        if (r <= 0) {
            return -1; /* timeout or error */
        }
        const ssize_t n = read(fd, buffer + have, sizeof(buffer) - 1 - have);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        have += (size_t)n;
        if (have > 0 && buffer[have - 1] == '\r') {
            break;
        }
        if (have >= sizeof(buffer) - 1) {
            return -1;
        }
    }
    buffer[have] = '\0';
    if (anyReply) {
        return strncmp(buffer, "$01", 3) == 0 ? 0 : -1;
    }
    return strcmp(buffer, kReply) == 0 ? 0 : -1;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s SIM_BIN [SECONDS [SIM_OPTION...]]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? atof(argv[2]) : 2.0;

    char **options = argc > 3 ? argv + 3 : NULL;
    anyReply = options != NULL;
    FILE *simOut = NULL;
    const pid_t sim = startSimulator(argv[1], options, &simOut);
    if (sim < 0 || !simOut) {
        fprintf(stderr, "cannot start %s\n", argv[1]);
        return 1;
    }
    char path[256];
    if (!fgets(path, sizeof(path), simOut)) {
        fprintf(stderr, "the simulator printed no terminal path\n");
        kill(sim, SIGTERM);
        return 1;
    }
    path[strcspn(path, "\r\n")] = '\0';

    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        perror(path);
        kill(sim, SIGTERM);
        return 1;
    }
    struct termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &tio);

    if (anyReply) {
        remoteControlOn(fd);
    }
    int status = 0;
    for (int i = 0; i < 200 && status == 0; ++i) { /* warm-up, as the benchmark does */
        status = transact(fd);
    }
    long count = 0;
    const double start = now();
    double elapsed = 0;
    while (status == 0 && elapsed < seconds) {
        for (int i = 0; i < 200 && status == 0; ++i) {
            status = transact(fd);
            ++count;
        }
        elapsed = now() - start;
    }
    close(fd);
    kill(sim, SIGTERM);
    waitpid(sim, NULL, 0);
    fclose(simOut);
    if (status != 0) {
        fprintf(stderr, "a transaction failed after %ld\n", count);
        return 1;
    }
    printf("{\"transactions\": %ld, \"seconds\": %.6f, \"per_second\": %.1f}\n", count, elapsed,
           (double)count / elapsed);
    return 0;
}
