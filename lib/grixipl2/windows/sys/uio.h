// Windows has no <sys/uio.h>; the writer's pieces use the same record as POSIX.
#pragma once

#include <stddef.h>

struct iovec {
    void* iov_base;
    size_t iov_len;
};
