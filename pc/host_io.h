// Writing to a host descriptor as the PC's services need it.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace pc {

// Writes all n bytes to a blocking descriptor, going on after a signal. done:
// the bytes written. Returns 0, or the errno of the failure (ENOSPC for a write
// that took nothing).
inline int write_all(int fd, const void* data, size_t n, size_t& done) {
    const char* p = static_cast<const char*>(data);
    done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return ENOSPC;
        done += static_cast<size_t>(w);
    }
    return 0;
}

}  // namespace pc
