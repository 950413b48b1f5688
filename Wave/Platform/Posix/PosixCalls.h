// Every system call the POSIX file system makes goes through this table, so a
// test can put its own function in one slot (an EINTR, an EIO from close, a
// file system without posix_fallocate) and reach the paths that real calls
// almost never take. Outside tests the slots hold the system's functions.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace wave::platform {

struct PosixCalls {
    int (*open)(const char* name, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
    ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
    int (*fstat)(int fd, struct stat* status);
    int (*stat)(const char* name, struct stat* status);
    int (*lstat)(const char* name, struct stat* status);
    ssize_t (*readlink)(const char* name, char* buffer, size_t size);
    int (*ftruncate)(int fd, off_t size);
    // Returns the error number instead of setting errno, as the call does.
    int (*posix_fallocate)(int fd, off_t offset, off_t length);
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*flock)(int fd, int operation);
    int (*fcntl)(int fd, int command, int argument);
    int (*rename)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* name);
};

// The table in use. Tests change slots and put the old ones back; the
// library never writes it.
PosixCalls& SystemCalls() noexcept;
// The system's own functions, to restore a slot or to call through.
const PosixCalls& RealSystemCalls() noexcept;

}  // namespace wave::platform
