// DOS text files over the host file system.
//
// Text files follow the DOS/Turbo text-file model: a bound buffer, an I/O
// result code from every open, writes through the buffer with a sticky error
// code, 0x1A as the end of the file on input. Input is read from the host in
// large blocks; the file's own buffer size only governs output.
//
// An open file is open on a channel: a disk file (a host file in a drive) or a
// character device registered by name (the printer's LPT1 and PRN). The text
// file rules above are the same on both; the channel reads, hands over what is
// written, seeks and closes, and says how a failed write is treated.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pc/chars.h"
#include "pc/dos.h"
#include "pc/dos_paths.h"
#include "pc/events.h"
#include "pc/host_io.h"
#include "pc/machine.h"

namespace pc::dos {

class Channel {
public:
    virtual ~Channel() = default;
    // Reads the next input into f.in_block: the count read, 0 at the end, -1 on
    // a read fault.
    virtual long read(TextFile& f) = 0;
    // Hands over the characters buffered for output, f.buf[0, f.pos). Returns a
    // DOS error code.
    virtual int put(TextFile& f) = 0;
    // Moves the input to a file position outside the block held. A DOS error code.
    virtual int seek(TextFile& f, uint64_t position) = 0;
    // Lets go of the host side of f; a second call does nothing. A DOS error code.
    virtual int shut(TextFile& f) = 0;
    // A disk file keeps what it took whole when a write fails and reports the
    // failure until it is closed. A device gets every write at once instead, is
    // tried again with every write, and reports that write's result.
    virtual bool takes_each_write() const = 0;
};

namespace {

enum class OpenMode { Read, Create, Append };

// ---- input blocks ------------------------------------------------------------

constexpr size_t kBlock = 64 * 1024;

struct ReadBlock {
    std::unique_ptr<char[]> data{new char[kBlock]};
};

// What stands between a disk file's buffer and the host file (see "the
// disk's write-behind cache" below).
struct WriteBehind {
    std::vector<char> text;
    std::vector<uint64_t> ends;  // file offsets where whole writes in text end
    uint64_t at = 0;             // the file offset of text[0]
    uint64_t whole = 0;          // where the last whole write on the host ends
    int64_t since_ns = 0;        // when the oldest text came
    TextFile* file = nullptr;
};

// ---- character devices -------------------------------------------------------

class Device final : public Channel {
public:
    Device(std::string name, DeviceWrite write) : name_(std::move(name)), write_(write) {}
    const std::string& name() const { return name_; }
    void set_write(DeviceWrite write) { write_ = write; }

    long read(TextFile&) override { return 0; }  // a printer has nothing to read: at its end at once

    int put(TextFile& f) override {
        size_t taken = write_ ? write_(f.buf, f.pos) : 0;
        return taken < f.pos ? kDiskWriteError : kOk;
    }

    int seek(TextFile&, uint64_t) override { return kOk; }
    int shut(TextFile&) override { return kOk; }
    bool takes_each_write() const override { return true; }

private:
    std::string name_;
    DeviceWrite write_;
};


void write_behind_old(void* files, int64_t now);

// The DOS files' state: the input blocks and the write-behind cache of the
// open disk files (by host fd), the files open for output (flushed and closed
// on an orderly exit), and the character devices.
struct Files : pc::Machine::Part {
    static constexpr pc::Machine::PartId kId = pc::Machine::PartId::Files;
    std::unordered_map<int, ReadBlock> blocks;   // while open for input
    std::unordered_map<int, WriteBehind> behind;  // while open for output
    pc::TimedEvent behind_timer{write_behind_old, this};
    std::vector<TextFile*> outputs;
    bool hook_added = false;
    std::deque<Device> devices;  // each stays where it is while files are open on it
};

Files& files() { return pc::machine().part<Files>(); }

// ---- open output files, flushed and closed on an orderly exit ---------------

void exit_hook() {
    Files& s = files();
    s.hook_added = false;  // the machine runs each hook once: a later open adds it again
    std::vector<TextFile*> open = s.outputs;
    for (TextFile* f : open) close(*f);
    s.outputs.clear();
}

void register_output(TextFile& f) {
    Files& s = files();
    if (std::find(s.outputs.begin(), s.outputs.end(), &f) == s.outputs.end()) s.outputs.push_back(&f);
    if (!s.hook_added) {
        s.hook_added = true;
        pc::add_exit_hook(exit_hook);
    }
}

void unregister_output(TextFile& f) {
    std::vector<TextFile*>& outputs = files().outputs;
    outputs.erase(std::remove(outputs.begin(), outputs.end(), &f), outputs.end());
}

// ---- disk files --------------------------------------------------------------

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

// ---- the disk's write-behind cache -------------------------------------------
// What a disk file's buffer hands the disk waits here and reaches the host file
// a block at a time: the text files' buffers are small (a capture's is 513
// characters), and a host write per buffer costs more than filling it. The
// block goes to the host when it is full, when its oldest text has waited 2 ms
// (an event in machine time: pc/events.h), when
// the file is flushed or closed, before any file is opened, searched for or a
// program run (so that nothing looks at a file the cache still holds a part
// of), and at an orderly exit. A host write that fails is the failure of the
// write, flush or close that handed the block over (or, for one made at a tick
// or for another file, of the file's next one): the file is cut back to the end
// of the last write whose text the host took whole, so that it never ends in a
// part of one (half a group of a HEX file, a byte that was never written).
constexpr size_t kBehindBlock = 16 * 1024;
constexpr int64_t kBehindNs = 2 * 1000000;

void start_output(TextFile& f, uint64_t offset) {
    f.out_ends.clear();
    f.out_ends.reserve(f.buf_size + 1);
    WriteBehind& w = files().behind[f.fd];
    w.file = &f;
    w.text.clear();
    w.text.reserve(kBehindBlock);
    w.ends.clear();
    w.at = w.whole = offset;
}

// Writes what waits for fd to the host. A DOS error code.
int write_behind(int fd, WriteBehind& w) {
    if (w.text.empty()) return kOk;
    size_t done = 0;
    const int e = pc::write_all(fd, w.text.data(), w.text.size(), done);
    if (e) {
        auto it = std::upper_bound(w.ends.begin(), w.ends.end(), w.at + done);
        const uint64_t keep = it != w.ends.begin() ? *(it - 1) : w.whole;
        (void)::ftruncate(fd, static_cast<off_t>(keep));
    } else if (!w.ends.empty()) {
        w.whole = w.ends.back();
    }
    w.at += w.text.size();
    w.text.clear();
    w.ends.clear();
    return e ? kDiskWriteError : kOk;
}

// A host write made for no write of the file's own (at a tick, for another
// file): a failure is the file's error from now on, which its next write,
// flush or close reports.
void write_behind_for(int fd, WriteBehind& w) {
    if (int e = write_behind(fd, w); e && !w.file->error) w.file->error = e;
}

// The write-behind event: text that has waited kBehindNs goes to the host;
// the event comes again for the oldest text still waiting.
void write_behind_old(void* context, int64_t now) {
    Files& s = *static_cast<Files*>(context);
    int64_t next = pc::kNever;
    for (auto& [fd, w] : s.behind) {
        if (w.text.empty()) continue;
        if (now - w.since_ns >= kBehindNs)
            write_behind_for(fd, w);
        else
            next = std::min(next, w.since_ns + kBehindNs);
    }
    if (next != pc::kNever) s.behind_timer.schedule(next);
}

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

    int put(TextFile& f) override {
        Files& s = files();
        WriteBehind& w = s.behind[f.fd];
        if (!w.text.empty() && w.text.size() + f.pos > kBehindBlock) {
            if (int e = write_behind(f.fd, w)) return e;
        }
        if (w.text.empty()) {
            w.since_ns = pc::machine_now();
            s.behind_timer.schedule_by(w.since_ns + kBehindNs);
        }
        const uint64_t at = w.at + w.text.size();
        w.text.insert(w.text.end(), f.buf, f.buf + f.pos);
        for (uint32_t end : f.out_ends) w.ends.push_back(at + end);
        if (w.text.size() >= kBehindBlock) return write_behind(f.fd, w);
        return kOk;
    }

    // Hands over what waits (flush, close).
    int commit(TextFile& f) {
        std::unordered_map<int, WriteBehind>& behind = files().behind;
        auto it = behind.find(f.fd);
        if (it == behind.end()) return kOk;
        return write_behind(f.fd, it->second);
    }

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
        const int e = commit(f);
        Files& s = files();
        s.blocks.erase(f.fd);
        s.behind.erase(f.fd);
        int r = ::close(f.fd);
        f.fd = -1;
        f.in_block = nullptr;
        return e ? e : r != 0 ? kDiskWriteError : kOk;
    }

    bool takes_each_write() const override { return false; }
};

// The disk channel holds nothing of its own: what it keeps is the machine's
// (Files).
const DiskFile g_disk;
}  // namespace

void write_behind_all() {
    for (auto& [fd, w] : files().behind) write_behind_for(fd, w);
}

Channel* const g_disk_channel = const_cast<DiskFile*>(&g_disk);

namespace {

// Opens a host path (a regular file) as a disk file.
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
        std::unordered_map<int, ReadBlock>& blocks = files().blocks;
        blocks.erase(fd);
        f.in_block = blocks.emplace(fd, ReadBlock{}).first->second.data.get();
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
    start_output(f, static_cast<uint64_t>(at));
    f.mode = Mode::Output;
    register_output(f);
    return kOk;
}

// The host file a DOS name opens in the mode; a DOS error code.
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

// ---- character devices -------------------------------------------------------

// A device name as typed: case-insensitive, with or without a trailing colon.
std::string_view device_name(std::string_view name) {
    name = trim_trailing_blanks(name);
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    return name;
}

Device* find_device(std::string_view name) {
    name = device_name(name);
    for (Device& d : files().devices)
        if (equal_ignoring_case(d.name(), name)) return &d;
    return nullptr;
}

void open_device(TextFile& f, Device& d, OpenMode mode) {
    f.channel = &d;
    f.fd = -1;
    f.host_path.clear();
    if (mode == OpenMode::Read) {
        f.mode = Mode::Input;
    } else {
        f.mode = Mode::Output;
        register_output(f);
    }
}

// ---- the text file on its channel --------------------------------------------

inline char* block_of(TextFile& f) { return f.in_block; }

// Reads the next block; false at the physical end (or on a read error).
bool fill(TextFile& f) {
    if (f.at_eof || f.mode != Mode::Input || !f.channel) {
        f.at_eof = true;
        return false;
    }
    f.buf_file_offset += f.end;
    f.pos = 0;
    f.end = 0;
    long r = f.channel->read(f);
    if (r < 0 && !f.error) f.error = kDiskReadError;
    if (r <= 0) {
        f.at_eof = true;
        return false;
    }
    f.end = static_cast<size_t>(r);
    return true;
}

// True when a character is available at f.pos (filling as needed).
inline bool more(TextFile& f) { return f.pos < f.end || fill(f); }

// Nothing read yet, nothing buffered.
void clear_positions(TextFile& f) {
    f.pos = f.end = 0;
    f.buf_file_offset = 0;
    f.at_eof = false;
}

void release(TextFile& f) {
    if (f.channel) (void)f.channel->shut(f);
    f.channel = nullptr;
    f.in_block = nullptr;
    f.fd = -1;
    f.mode = Mode::Closed;
    clear_positions(f);
    unregister_output(f);
}

int flush_output(TextFile& f) {
    if (f.mode != Mode::Output) return f.error;
    if (f.pos > 0) {
        if (!f.error) {
            int e = f.channel->put(f);
            if (e) f.error = e;
        }
        // After a failure nothing more reaches the file: it keeps the whole writes
        // before it, and the error stays until the file is closed.
        f.pos = 0;
        f.out_ends.clear();
    }
    return f.error;
}

void use_own_buffer_if_none(TextFile& f) {
    if (!f.buf || f.buf_size == 0) {
        f.buf = f.own_buf;
        f.buf_size = sizeof f.own_buf;
    }
}

// The state every open starts from (and the files the cache still holds a part
// of on the host).
void prepare_open(TextFile& f) {
    if (f.mode != Mode::Closed) close(f);
    write_behind_all();
    f.error = 0;
    clear_positions(f);
    use_own_buffer_if_none(f);
}

// The opens of a bound name, the device names first.
int open_file(TextFile& f, OpenMode mode) {
    prepare_open(f);
    std::string_view name = trim_trailing_blanks(f.name);
    if (name.empty()) return mode == OpenMode::Read ? kFileNotFound : kPathNotFound;
    if (Device* d = find_device(name)) {
        open_device(f, *d, mode);
        return kOk;
    }
    std::string host;
    bool exists = false;
    int e = disk_name(name, mode, host, exists);
    if (e) return e;
    return open_disk(f, host, mode, exists);
}

}  // namespace

// ---- text files ---------------------------------------------------------------

void assign(TextFile& f, std::string_view name) {
    if (f.mode != Mode::Closed) close(f);
    f.name = std::string(name);
    f.host_path.clear();
    f.channel = nullptr;
    f.fd = -1;
    f.mode = Mode::Closed;
    f.buf = f.own_buf;
    f.buf_size = sizeof f.own_buf;
    clear_positions(f);
    f.error = 0;
}

void set_text_buf(TextFile& f, char* buffer, size_t size) {
    if (f.mode == Mode::Output) flush_output(f);
    f.buf = buffer;
    f.buf_size = size;
    use_own_buffer_if_none(f);  // no buffer given: the standard one
}

int rewrite(TextFile& f) { return open_file(f, OpenMode::Create); }
int reset(TextFile& f) { return open_file(f, OpenMode::Read); }
int append(TextFile& f) { return open_file(f, OpenMode::Append); }
int reset_host(TextFile& f, const std::string& host_path) {
    prepare_open(f);
    return open_disk(f, host_path, OpenMode::Read, true);
}

int write_through(TextFile& f, std::string_view text) {
    pc::note_activity();
    if (f.mode != Mode::Output) {
        if (!f.error) f.error = f.mode == Mode::Closed ? kFileNotOpen : kFileNotOpenForOutput;
        return f.error;
    }
    const bool each_write = f.channel->takes_each_write();
    if (each_write) f.error = 0;  // tried again with every write
    if (text.empty()) return f.error;
    use_own_buffer_if_none(f);
    while (!text.empty()) {
        size_t room = f.buf_size - f.pos;
        size_t n = std::min(room, text.size());
        std::memcpy(f.buf + f.pos, text.data(), n);
        f.pos += n;
        text.remove_prefix(n);
        if (f.pos == f.buf_size) flush_output(f);
    }
    if (each_write)
        flush_output(f);  // handed over at once
    else
        f.out_ends.push_back(static_cast<uint32_t>(f.pos));  // a whole write ends here
    return f.error;
}

int flush(TextFile& f) {
    if (f.mode == Mode::Closed) return kFileNotOpen;
    if (f.mode == Mode::Output) {
        flush_output(f);
        if (f.channel == g_disk_channel && !f.error) f.error = static_cast<DiskFile*>(f.channel)->commit(f);
    }
    return f.error;
}

int close(TextFile& f) {
    if (f.mode == Mode::Closed) return kFileNotOpen;
    int e = kOk;
    if (f.mode == Mode::Output) {
        e = flush_output(f);
        int shut = f.channel->shut(f);
        if (shut && !e) e = shut;
    } else {
        e = f.error;
    }
    release(f);
    f.error = e;
    return e;
}

bool eof(TextFile& f) {
    if (f.mode != Mode::Input) return true;
    if (!more(f)) return true;
    return block_of(f)[f.pos] == 0x1A;
}

bool eoln(TextFile& f) {
    if (f.mode != Mode::Input) return true;
    if (!more(f)) return true;
    char c = block_of(f)[f.pos];
    return c == 0x0D || c == 0x1A;
}

bool skip_blanks_eof(TextFile& f) {
    if (f.mode != Mode::Input) return true;
    for (;;) {
        if (!more(f)) return true;
        const unsigned char* b = reinterpret_cast<unsigned char*>(block_of(f));
        while (f.pos < f.end) {
            unsigned char c = b[f.pos];
            if (c == 0x1A) return true;
            if (c > 0x20) return false;
            ++f.pos;
        }
    }
}

int read_chars(TextFile& f, char* out, int max) {
    pc::note_activity();
    if (f.mode != Mode::Input || max <= 0) return 0;
    int got = 0;
    while (got < max) {
        if (!more(f)) break;
        const char* b = block_of(f) + f.pos;
        size_t avail = std::min(f.end - f.pos, static_cast<size_t>(max - got));
        size_t n = 0;
        while (n < avail && b[n] != 0x0D && b[n] != 0x1A) ++n;
        if (out) std::memcpy(out + got, b, n);
        got += static_cast<int>(n);
        f.pos += n;
        if (n < avail) break;  // stopped before a line end or 0x1A
    }
    return got;
}

void readln(TextFile& f) {
    if (f.mode != Mode::Input) return;
    for (;;) {
        if (!more(f)) return;
        const char* b = block_of(f);
        const char* start = b + f.pos;
        size_t n = f.end - f.pos;
        const char* cr = static_cast<const char*>(std::memchr(start, 0x0D, n));
        size_t upto = cr ? static_cast<size_t>(cr - start) : n;
        // A 0x1A before the line end is the end of the file: stop on it.
        const char* sub = static_cast<const char*>(std::memchr(start, 0x1A, upto));
        if (sub) {
            f.pos += static_cast<size_t>(sub - start);
            return;
        }
        f.pos += upto;
        if (cr) {
            ++f.pos;  // the 0x0D
            if (more(f) && block_of(f)[f.pos] == 0x0A) ++f.pos;
            return;
        }
    }
}

uint64_t input_position(const TextFile& f) { return f.buf_file_offset + f.pos; }

int seek_input(TextFile& f, uint64_t position) {
    if (f.mode != Mode::Input) return kFileNotOpenForInput;
    if (position >= f.buf_file_offset && position < f.buf_file_offset + f.end) {
        f.pos = static_cast<size_t>(position - f.buf_file_offset);
        return kOk;
    }
    return f.channel->seek(f, position);
}

std::string_view peek_input(TextFile& f) {
    if (f.mode != Mode::Input || !more(f)) return {};
    return {f.in_block + f.pos, f.end - f.pos};
}

void consume_input(TextFile& f, size_t n) {
    if (f.mode != Mode::Input) return;
    f.pos = std::min(f.end, f.pos + n);
}

// ---- character devices ------------------------------------------------------

void register_device(std::string_view name, DeviceWrite write) {
    if (Device* d = find_device(name)) {
        d->set_write(write);
        return;
    }
    files().devices.emplace_back(std::string(device_name(name)), write);
}

}  // namespace pc::dos
