// DOS text files over the host file system: the text-file model.
//
// Text files follow the DOS/Turbo text-file model: a bound buffer, an I/O
// result code from every open, writes through the buffer with a sticky error
// code, 0x1A as the end of the file on input. Input is read from the host in
// large blocks; the file's own buffer size only governs output. The file is
// open on a channel (pc/dos_channel.h): a disk file (dos_disk.cpp, through the
// write-behind cache of dos_cache.cpp) or a character device
// (dos_devices.cpp).
#include <algorithm>
#include <cstring>
#include <vector>

#include "pc/chars.h"
#include "pc/dos.h"
#include "pc/dos_channel.h"
#include "pc/dos_paths.h"
#include "pc/machine.h"

namespace pc::dos {
namespace {

// The files open for output, flushed and closed on an orderly exit.
struct OpenOutputs : Machine::Part {
    static constexpr Machine::PartId kId = Machine::PartId::Files;
    std::vector<TextFile*> files;
    bool hook_added = false;
};

OpenOutputs& outputs() { return machine().part<OpenOutputs>(); }

void exit_hook() {
    OpenOutputs& s = outputs();
    s.hook_added = false;  // the machine runs each hook once: a later open adds it again
    std::vector<TextFile*> open = s.files;
    for (TextFile* f : open) close(*f);
    s.files.clear();
}

void unregister_output(TextFile& f) {
    std::vector<TextFile*>& files = outputs().files;
    files.erase(std::remove(files.begin(), files.end(), &f), files.end());
}

}  // namespace

void register_output(TextFile& f) {
    OpenOutputs& s = outputs();
    if (std::find(s.files.begin(), s.files.end(), &f) == s.files.end()) s.files.push_back(&f);
    if (!s.hook_added) {
        s.hook_added = true;
        pc::add_exit_hook(exit_hook);
    }
}

namespace {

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
    if (Channel* d = find_device(name)) {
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
        if (f.channel == g_disk_channel && !f.error) f.error = commit_disk(f);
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

bool skip_blanks_through(TextFile& f) {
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

int read_chars_through(TextFile& f, char* out, int max) {
    pc::note_activity();
    if (f.mode != Mode::Input || max <= 0) return 0;
    // The reads are short (a HEX group, a line of the viewer): each character
    // is copied as it is looked at.
    int got = 0;
    while (got < max) {
        if (!more(f)) break;
        const char* b = block_of(f) + f.pos;
        const size_t avail = std::min(f.end - f.pos, static_cast<size_t>(max - got));
        size_t n = 0;
        for (; n < avail && b[n] != 0x0D && b[n] != 0x1A; ++n)
            if (out) out[got + n] = b[n];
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

}  // namespace pc::dos
