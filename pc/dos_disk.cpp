// Disk files: host files in a drive, read in large blocks, written through
// the disk's write-behind cache (dos_cache.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "pc/dos_channel.h"
#include "pc/dos_paths.h"
#include "pc/machine.h"

namespace pc::dos {
namespace {

constexpr size_t kBlock = 64 * 1024;

struct ReadBlock {
    std::unique_ptr<char[]> data{new char[kBlock]};
};

// The input blocks of the disk files open for input (by host fd).
struct Blocks : Machine::Part {
    static constexpr Machine::PartId kId = Machine::PartId::Blocks;
    std::unordered_map<int, ReadBlock> by_fd;
};

Blocks& blocks() { return machine().part<Blocks>(); }

int map_errno(int e, int fallback) {
    switch (e) {
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
            return kAccessDenied;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kDiskWriteError;
        default:
            return fallback;
    }
}

// The disk channel holds nothing of its own: what it keeps is the machine's
// (the input blocks, the write-behind cache).
class DiskFile final : public Channel {
public:
    long read(TextFile& f) override {
        if (!f.in_block) return 0;
        for (;;) {
            ssize_t r = ::read(f.fd, f.in_block, kBlock);
            if (r < 0 && errno == EINTR) continue;
            return r;
        }
    }

    int put(TextFile& f) override { return cache_put(f); }

    int seek(TextFile& f, uint64_t position) override {
        off_t r = ::lseek(f.fd, static_cast<off_t>(position), SEEK_SET);
        if (r < 0) return kDiskReadError;
        f.buf_file_offset = position;
        f.pos = f.end = 0;
        f.at_eof = false;
        return kOk;
    }

    int shut(TextFile& f) override {
        if (f.fd < 0) return kOk;
        const int e = cache_commit(f);
        blocks().by_fd.erase(f.fd);
        cache_forget(f.fd);
        int r = ::close(f.fd);
        f.fd = -1;
        f.in_block = nullptr;
        return e ? e : r != 0 ? kDiskWriteError : kOk;
    }

    bool takes_each_write() const override { return false; }
};

DiskFile g_disk;  // stateless

}  // namespace

Channel* const g_disk_channel = &g_disk;

int commit_disk(TextFile& f) { return cache_commit(f); }

int open_disk(TextFile& f, const std::string& host, OpenMode mode, bool exists) {
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
        case OpenMode::Read:
            flags |= O_RDONLY;
            break;
        case OpenMode::Create:
            flags |= O_WRONLY | O_CREAT | O_TRUNC | (exists ? 0 : O_EXCL | O_NOFOLLOW);
            break;
        case OpenMode::Append:
            flags |= O_RDWR;
            break;
    }
    int fd = ::open(host.c_str(), flags, 0666);
    if (fd < 0) return map_errno(errno, mode == OpenMode::Read ? kFileNotFound : kAccessDenied);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kAccessDenied;
    }
    // Back to blocking reads and writes for a regular file.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    f.channel = g_disk_channel;
    f.fd = fd;
    f.host_path = host;
    if (mode == OpenMode::Read) {
        std::unordered_map<int, ReadBlock>& by_fd = blocks().by_fd;
        by_fd.erase(fd);
        f.in_block = by_fd.emplace(fd, ReadBlock{}).first->second.data.get();
        f.mode = Mode::Input;
        return kOk;
    }
    off_t at = 0;
    if (mode == OpenMode::Append) {
        // As DOS text files do: a 0x1A in the last 128 bytes is written over.
        off_t size = st.st_size;
        off_t from = size > 128 ? size - 128 : 0;
        char tail[128];
        at = size;
        ssize_t r = ::pread(fd, tail, static_cast<size_t>(size - from), from);
        if (r > 0) {
            void* z = std::memchr(tail, 0x1A, static_cast<size_t>(r));
            if (z) {
                at = from + (static_cast<char*>(z) - tail);
                if (::ftruncate(fd, at) != 0) { /* the 0x1A stays; writes follow it */
                    at = size;
                }
            }
        }
        ::lseek(fd, at, SEEK_SET);
    }
    cache_start(f, static_cast<uint64_t>(at));
    f.mode = Mode::Output;
    register_output(f);
    return kOk;
}

int disk_name(std::string_view name, OpenMode mode, std::string& host, bool& exists) {
    ParsedPath p;
    int e = parse_path(name, p, false);
    if (e) return e;
    if (p.last.empty()) return mode == OpenMode::Read ? kFileNotFound : kPathNotFound;
    if (has_wildcard(p.last) || bad_name(p.last)) return mode == OpenMode::Create ? kPathNotFound : kFileNotFound;
    host = p.last_path();
    exists = p.last_exists;
    if (p.last_exists) {
        struct stat st;
        if (::stat(host.c_str(), &st) != 0) return mode == OpenMode::Create ? kAccessDenied : kFileNotFound;
        if (!S_ISREG(st.st_mode)) return kAccessDenied;  // a directory, FIFO or device
        std::string real = real_path(host);
        if (real.empty() || !p.inside_drive(real)) return kAccessDenied;
    } else if (mode != OpenMode::Create) {
        return kFileNotFound;
    }
    return kOk;
}

}  // namespace pc::dos
