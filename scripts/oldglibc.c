/* Linked into every program built against a Debian 11 root
   (scripts/oldroot.sh). The C++ runtime linked into such a program is the
   build machine's (GCC 12's static libstdc++, for the C++20 library that
   GCC 10's lacks), and a few of its objects take two symbols from glibc 2.32
   and later, which glibc 2.31's libraries do not define, and one from glibc
   2.25, which they define but older systems lack: they are defined here,
   with what those objects need of them. Nothing else of the C library is
   replaced. (The unwinder, which calls glibc 2.35's _dl_find_object when
   built on the build machine, is the root's GCC 10 libgcc_eh instead.) */
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <unistd.h>

/* libstdc++ skips its atomic reference counts while this is non-zero; glibc
   2.32 sets it while a process has one thread. Zero, never set: the counts
   are always atomic, as on a glibc without it. */
char __libc_single_threaded = 0;

/* std::random_device's default source: the kernel's random bytes
   (getrandom, by its system call, which glibc 2.31's headers name but older
   glibc does not wrap), or /dev/urandom on a kernel without it. */
uint32_t arc4random(void) {
    uint32_t value;
    for (;;) {
        long n = syscall(SYS_getrandom, &value, sizeof value, 0);
        if (n == (long)sizeof value) return value;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, &value, sizeof value);
        close(fd);
        if (n == (ssize_t)sizeof value) return value;
    }
    /* No source at all: std::random_device has no way to fail here. */
    return 0;
}

/* glibc 2.25's getentropy, one of std::random_device's sources: up to 256
   of the kernel's random bytes (getrandom, by its system call), or -1 with
   errno set as glibc's sets it (EIO for more than 256 bytes, ENOSYS on a
   kernel without getrandom). std::random_device comes into every program
   with libstdc++'s exception classes, whether the program draws random
   numbers or not (these programs do not). */
int getentropy(void* buffer, size_t length) {
    if (length > 256) {
        errno = EIO;
        return -1;
    }
    unsigned char* at = (unsigned char*)buffer;
    while (length > 0) {
        long n = syscall(SYS_getrandom, at, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        at += n;
        length -= (size_t)n;
    }
    return 0;
}
