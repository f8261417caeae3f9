/* Test-only LD_PRELOAD shim that lets libserialport open pseudo-terminals.
 *
 * libserialport looks a port up under /sys/class/tty/<name> (lstat, then readlink) and, when it
 * opens the port, reads and sets the modem-control lines with ioctls that a pty rejects (ENOTTY).
 * For /dev/pts/N this shim answers both:
 *   - lstat/__lxstat (and their 64-bit forms) of /sys/class/tty/pts/N report a symbolic link, and
 *     readlink of it yields "../../devices/virtual/tty/ptsN", as for a virtual tty;
 *   - TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC on a pty slave succeed and keep a fake line state.
 * Everything else goes to the next definition (the C library, or a sanitizer's interceptor).
 *
 * Preloaded only into test and benchmark processes; never linked into a program.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

/* Marker: a process can tell that the shim is loaded with dlsym(RTLD_DEFAULT, ...). */
__attribute__((visibility("default"))) int airdeck_pty_shim_active = 1;

static const char kClassPrefix[] = "/sys/class/tty/pts/";

/* Stores the next definition of a function (after this shim) into *slot. Copied through memcpy:
 * ISO C has no conversion from the object pointer that dlsym returns to a function pointer. */
static void loadNext(void *slot, size_t size, const char *name)
{
    void *symbol = dlsym(RTLD_NEXT, name);
    if (symbol && size == sizeof(symbol)) {
        memcpy(slot, &symbol, size);
    }
}

/* The pty number N when path is "/sys/class/tty/pts/N" and /dev/pts/N exists; -1 otherwise. */
static int fakedPtyNumber(const char *path)
{
    if (!path || strncmp(path, kClassPrefix, sizeof(kClassPrefix) - 1) != 0) {
        return -1;
    }
    const char *digits = path + sizeof(kClassPrefix) - 1;
    if (*digits == '\0' || strlen(digits) > 9) {
        return -1;
    }
    int number = 0;
    for (const char *p = digits; *p; ++p) {
        if (*p < '0' || *p > '9') {
            return -1;
        }
        number = number * 10 + (*p - '0');
    }
    char device[32];
    snprintf(device, sizeof(device), "/dev/pts/%d", number);
    /* Only ptys that exist: a missing one fails as a missing port does. */
    if (access(device, F_OK) != 0) {
        return -1;
    }
    return number;
}

static void fillLinkStat(struct stat *st)
{
    memset(st, 0, sizeof(*st));
    st->st_mode = S_IFLNK | 0777;
    st->st_nlink = 1;
    st->st_size = 30;
}

/* ---- lstat and friends ------------------------------------------------------------------- */

typedef int (*LstatFn)(const char *, struct stat *);
typedef int (*LxstatFn)(int, const char *, struct stat *);
typedef int (*Lstat64Fn)(const char *, struct stat64 *);
typedef int (*Lxstat64Fn)(int, const char *, struct stat64 *);

int lstat(const char *path, struct stat *st)
{
    if (fakedPtyNumber(path) >= 0) {
        fillLinkStat(st);
        return 0;
    }
    static LstatFn next;
    if (!next) {
        loadNext(&next, sizeof(next), "lstat");
    }
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(path, st);
}

int lstat64(const char *path, struct stat64 *st)
{
    if (fakedPtyNumber(path) >= 0) {
        fillLinkStat((struct stat *)st);
        return 0;
    }
    static Lstat64Fn next;
    if (!next) {
        loadNext(&next, sizeof(next), "lstat64");
    }
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(path, st);
}

/* The pre-2.33 glibc entry points, still imported by libraries built against them. */
int __lxstat(int version, const char *path, struct stat *st)
{
    if (fakedPtyNumber(path) >= 0) {
        fillLinkStat(st);
        return 0;
    }
    static LxstatFn next;
    if (!next) {
        loadNext(&next, sizeof(next), "__lxstat");
    }
    if (!next) {
        return lstat(path, st);
    }
    return next(version, path, st);
}

int __lxstat64(int version, const char *path, struct stat64 *st)
{
    if (fakedPtyNumber(path) >= 0) {
        fillLinkStat((struct stat *)st);
        return 0;
    }
    static Lxstat64Fn next;
    if (!next) {
        loadNext(&next, sizeof(next), "__lxstat64");
    }
    if (!next) {
        return lstat64(path, st);
    }
    return next(version, path, st);
}

/* ---- readlink ------------------------------------------------------------------------------ */

typedef ssize_t (*ReadlinkFn)(const char *, char *, size_t);

ssize_t readlink(const char *path, char *buffer, size_t size)
{
    const int number = fakedPtyNumber(path);
    if (number >= 0) {
        char target[64];
        const int length = snprintf(target, sizeof(target), "../../devices/virtual/tty/pts%d", number);
        if (length < 0) {
            errno = EIO;
            return -1;
        }
        /* readlink truncates silently and does not terminate the text. */
        const size_t n = (size_t)length < size ? (size_t)length : size;
        memcpy(buffer, target, n);
        return (ssize_t)n;
    }
    static ReadlinkFn next;
    if (!next) {
        loadNext(&next, sizeof(next), "readlink");
    }
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(path, buffer, size);
}

/* ---- modem-control ioctls on pty slaves ----------------------------------------------------- */

/* Unix98 pty slaves have the character-device majors 136..143. */
static int isPtySlave(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return 0;
    }
    const unsigned int m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

/* The fake modem-line state, per pty number (all lines of a new pty start off). */
enum { kMaxPtys = 4096 };
static int gLines[kMaxPtys];
static pthread_mutex_t gLinesMutex = PTHREAD_MUTEX_INITIALIZER;

static int *linesOf(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return NULL;
    }
    const unsigned int index = (major(st.st_rdev) - 136u) * 256u + minor(st.st_rdev);
    return index < kMaxPtys ? &gLines[index] : NULL;
}

typedef int (*IoctlFn)(int, unsigned long, ...);

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);

    if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) && isPtySlave(fd)) {
        int *bits = (int *)argument;
        if (!bits) {
            errno = EFAULT;
            return -1;
        }
        static int spare;
        pthread_mutex_lock(&gLinesMutex);
        int *state = linesOf(fd);
        if (!state) {
            state = &spare;
        }
        switch (request) {
        case TIOCMGET:
            *bits = *state;
            break;
        case TIOCMSET:
            *state = *bits;
            break;
        case TIOCMBIS:
            *state |= *bits;
            break;
        case TIOCMBIC:
            *state &= ~*bits;
            break;
        }
        pthread_mutex_unlock(&gLinesMutex);
        return 0;
    }

    static IoctlFn next;
    if (!next) {
        loadNext(&next, sizeof(next), "ioctl");
    }
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, request, argument);
}
