// DOS file services over the host file system.
//
// A drive is a host directory; every DOS name is resolved component by
// component below that directory, with "." and ".." handled logically (".."
// at the root stays at the root), names matched case-insensitively against
// what the directory holds, and the final host path checked to lie inside the
// drive's directory even where symbolic links point elsewhere.
//
// Text files follow the DOS/Turbo text-file model: a bound buffer, an I/O
// result code from every open, writes through the buffer with a sticky error
// code, 0x1A as the end of the file on input. Input is read from the host in
// large blocks; the file's own buffer size only governs output.
#include "pc/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <vector>

#include "pc/machine.h"

namespace pc::dos {
namespace {

// ---- drives ----------------------------------------------------------------

struct Drive {
    bool mapped = false;
    std::string root;                 // real host path, no trailing '/' (except "/")
    std::vector<std::string> cwd;     // host names of the current directory's components
};

Drive g_drives[26];
char g_current = 'C';
bool g_default_done = false;

std::string host_cwd() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) return buf;
    return "/";
}

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf)) return buf;
    return {};
}

void ensure_default() {
    if (g_default_done) return;
    g_default_done = true;
    Drive& c = g_drives['C' - 'A'];
    if (!c.mapped) {
        std::string r = real_path(host_cwd());
        if (r.empty()) r = "/";
        c.mapped = true;
        c.root = r;
        c.cwd.clear();
    }
}

Drive* drive_of(char letter) {
    ensure_default();
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return nullptr;
    Drive& d = g_drives[letter - 'A'];
    return d.mapped ? &d : nullptr;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

std::string_view trim_trailing_blanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::string join(const std::string& root, const std::vector<std::string>& parts) {
    std::string p = root;
    for (const auto& c : parts) {
        if (p.empty() || p.back() != '/') p += '/';
        p += c;
    }
    return p;
}

bool inside(const std::string& root, const std::string& real) {
    if (real == root) return true;
    if (root == "/") return !real.empty() && real[0] == '/';
    return real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
           real[root.size()] == '/';
}

bool has_wildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

// Characters DOS never accepts in a name (wildcards are tested separately).
bool bad_name(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x80) return true;
        if (c == '"' || c == '<' || c == '>' || c == '|' || c == ':') return true;
    }
    return false;
}

// Looks a name up in a host directory: the exact name first, else the first
// entry (in byte order) equal to it but for case. Empty when there is none.
std::string find_entry(const std::string& dir, std::string_view name) {
    std::string exact = join(dir, {std::string(name)});
    struct stat st;
    if (::lstat(exact.c_str(), &st) == 0) return std::string(name);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        if (iequal(n, name) && (best.empty() || n < best)) best = std::string(n);
    }
    ::closedir(d);
    return best;
}

struct Parsed {
    Drive* drive = nullptr;
    std::vector<std::string> dir;   // host names of the directory components
    std::string last;               // last component as typed (may be empty)
    bool last_exists = false;       // last names something (then last is its host name)
};

// Splits and walks a DOS path. Every directory component must exist and be a
// directory inside the drive. Returns a DOS error code.
int parse(std::string_view path, Parsed& out, bool last_is_dir_part) {
    path = trim_trailing_blanks(path);
    char letter = 0;
    if (path.size() >= 2 && path[1] == ':') {
        letter = path[0];
        path.remove_prefix(2);
        char u = upper(letter);
        if (u < 'A' || u > 'Z') return kPathNotFound;
    } else {
        ensure_default();
        letter = g_current;
    }
    Drive* d = drive_of(letter);
    if (!d) return kInvalidDrive;
    out.drive = d;
    std::vector<std::string> parts;
    bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
    if (!absolute) parts = d->cwd;
    // Split into components.
    std::vector<std::string_view> comps;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find_first_of("\\/", i);
        if (j == std::string_view::npos) j = path.size();
        comps.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    std::string last;
    if (!last_is_dir_part) {
        last = std::string(comps.back());
        comps.pop_back();
    }
    for (std::string_view c : comps) {
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        if (has_wildcard(c) || bad_name(c)) return kPathNotFound;
        std::string dir = join(d->root, parts);
        std::string found = find_entry(dir, c);
        if (found.empty()) return kPathNotFound;
        std::string host = join(dir, {found});
        struct stat st;
        if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
        std::string real = real_path(host);
        if (real.empty() || !inside(d->root, real)) return kPathNotFound;
        parts.push_back(found);
    }
    out.dir = std::move(parts);
    if (last == "." ) {
        last.clear();
    } else if (last == "..") {
        if (!out.dir.empty()) out.dir.pop_back();
        last.clear();
    }
    out.last = last;
    if (!last.empty() && !has_wildcard(last) && !bad_name(last)) {
        std::string found = find_entry(join(d->root, out.dir), last);
        if (!found.empty()) {
            out.last = found;
            out.last_exists = true;
        }
    }
    return kOk;
}

// ---- devices ---------------------------------------------------------------

struct Device {
    std::string name;
    DeviceWrite write;
};
std::vector<Device> g_devices;

int device_index(std::string_view name) {
    name = trim_trailing_blanks(name);
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    for (size_t i = 0; i < g_devices.size(); ++i)
        if (iequal(g_devices[i].name, name)) return static_cast<int>(i);
    return -1;
}

// A device-bound file carries fd = kDeviceFd - index.
constexpr int kDeviceFd = -2;
bool is_device(const TextFile& f) { return f.fd <= kDeviceFd; }
int device_of(const TextFile& f) { return kDeviceFd - f.fd; }

// ---- input blocks ------------------------------------------------------------

constexpr size_t kBlock = 64 * 1024;

struct ReadBlock {
    std::unique_ptr<char[]> data{new char[kBlock]};
};
std::unordered_map<int, ReadBlock> g_blocks;  // by host fd, while open for input

// ---- open output files, flushed and closed on an orderly exit ---------------

std::vector<TextFile*> g_outputs;
bool g_hook_added = false;

void exit_hook() {
    g_hook_added = false;  // the machine runs each hook once: a later open adds it again
    std::vector<TextFile*> files = g_outputs;
    for (TextFile* f : files) close(*f);
    g_outputs.clear();
}

void register_output(TextFile& f) {
    if (std::find(g_outputs.begin(), g_outputs.end(), &f) == g_outputs.end())
        g_outputs.push_back(&f);
    if (!g_hook_added) {
        g_hook_added = true;
        pc::add_exit_hook(exit_hook);
    }
}

void unregister_output(TextFile& f) {
    g_outputs.erase(std::remove(g_outputs.begin(), g_outputs.end(), &f), g_outputs.end());
}

int map_errno(int e, int fallback) {
    switch (e) {
        case ENOENT: return kFileNotFound;
        case ENOTDIR: return kPathNotFound;
        case EACCES: case EPERM: case EISDIR: case EROFS: case ETXTBSY: return kAccessDenied;
        case EMFILE: case ENFILE: return kTooManyOpenFiles;
        case ENOSPC: case EDQUOT: case EFBIG: return kDiskWriteError;
        default: return fallback;
    }
}

// Writes the whole range to the host; a DOS error code. done: the bytes written.
int host_write_all(int fd, const char* p, size_t n, size_t& done) {
    done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return kDiskWriteError;
        }
        if (w == 0) return kDiskWriteError;
        done += static_cast<size_t>(w);
    }
    return kOk;
}

// The disk took only the first `done` bytes of the buffer: the file is cut back
// to the end of the last write whose text it took whole, so that it never ends
// in a part of one (half a group of a HEX file, a byte that was never written).
void cut_back(TextFile& f, size_t done) {
    uint64_t keep = f.out_whole;
    auto it = std::upper_bound(f.out_ends.begin(), f.out_ends.end(), done);
    if (it != f.out_ends.begin()) keep = f.out_offset + *(it - 1);
    (void)::ftruncate(f.fd, static_cast<off_t>(keep));
}

void start_output(TextFile& f, uint64_t offset) {
    f.out_offset = f.out_whole = offset;
    f.out_ends.clear();
    f.out_ends.reserve(f.buf_size + 1);
}

inline char* block_of(TextFile& f) { return f.in_block; }

// Reads the next block; false at the physical end (or on a read error).
bool fill(TextFile& f) {
    if (f.at_eof || f.mode != Mode::Input || f.fd < 0) {
        f.at_eof = true;
        return false;
    }
    char* b = block_of(f);
    if (!b) {
        f.at_eof = true;
        return false;
    }
    f.buf_file_offset += f.end;
    f.pos = 0;
    f.end = 0;
    for (;;) {
        ssize_t r = ::read(f.fd, b, kBlock);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (!f.error) f.error = kDiskReadError;
            f.at_eof = true;
            return false;
        }
        if (r == 0) {
            f.at_eof = true;
            return false;
        }
        f.end = static_cast<size_t>(r);
        return true;
    }
}

// True when a character is available at f.pos (filling as needed).
inline bool more(TextFile& f) { return f.pos < f.end || fill(f); }

void release(TextFile& f) {
    if (f.fd >= 0) {
        g_blocks.erase(f.fd);
        ::close(f.fd);
    }
    f.in_block = nullptr;
    f.fd = -1;
    f.mode = Mode::Closed;
    f.pos = f.end = 0;
    f.buf_file_offset = 0;
    f.at_eof = false;
    unregister_output(f);
}

int flush_output(TextFile& f) {
    if (f.mode != Mode::Output) return f.error;
    if (f.pos > 0) {
        if (!f.error) {
            int e = kOk;
            if (is_device(f)) {
                int d = device_of(f);
                size_t taken = (d >= 0 && d < static_cast<int>(g_devices.size()) && g_devices[d].write)
                                   ? g_devices[d].write(f.buf, f.pos)
                                   : 0;
                if (taken < f.pos) e = kDiskWriteError;
            } else {
                size_t done = 0;
                e = host_write_all(f.fd, f.buf, f.pos, done);
                if (e) {
                    cut_back(f, done);
                } else {
                    if (!f.out_ends.empty()) f.out_whole = f.out_offset + f.out_ends.back();
                    f.out_offset += f.pos;
                }
            }
            if (e) f.error = e;
        }
        // After a failure nothing more reaches the file: it keeps the whole writes
        // before it, and the error stays until the file is closed.
        f.pos = 0;
        f.out_ends.clear();
    }
    return f.error;
}

// The state every open starts from.
void prepare_open(TextFile& f) {
    if (f.mode != Mode::Closed) close(f);
    f.error = 0;
    f.pos = f.end = 0;
    f.buf_file_offset = 0;
    f.at_eof = false;
    if (!f.buf || f.buf_size == 0) {
        f.buf = f.own_buf;
        f.buf_size = sizeof f.own_buf;
    }
}

int open_host(TextFile& f, const std::string& host, int want, bool exists);

// Common part of the opens: resolves the name, with the device names first.
// want: 0 input, 1 create, 2 append.
int open_file(TextFile& f, int want) {
    prepare_open(f);
    std::string_view name = trim_trailing_blanks(f.name);
    if (name.empty()) return want == 0 ? kFileNotFound : kPathNotFound;
    int dev = device_index(name);
    if (dev >= 0) {
        f.fd = kDeviceFd - dev;
        f.host_path.clear();
        if (want == 0) {
            f.mode = Mode::Input;  // a printer has nothing to read: at its end at once
            f.at_eof = true;
        } else {
            f.mode = Mode::Output;
            register_output(f);
        }
        return kOk;
    }
    Parsed p;
    int e = parse(name, p, false);
    if (e) return e;
    if (p.last.empty()) return want == 0 ? kFileNotFound : kPathNotFound;
    if (has_wildcard(p.last) || bad_name(p.last)) return want == 1 ? kPathNotFound : kFileNotFound;
    std::string dir = join(p.drive->root, p.dir);
    std::string host = join(dir, {p.last});
    if (p.last_exists) {
        struct stat st;
        if (::stat(host.c_str(), &st) != 0) return want == 1 ? kAccessDenied : kFileNotFound;
        if (!S_ISREG(st.st_mode)) return kAccessDenied;  // a directory, FIFO or device
        std::string real = real_path(host);
        if (real.empty() || !inside(p.drive->root, real)) return kAccessDenied;
    } else if (want != 1) {
        return kFileNotFound;
    }
    return open_host(f, host, want, p.last_exists);
}

// Opens a resolved host path (a regular file).
int open_host(TextFile& f, const std::string& host, int want, bool exists) {
    int flags = O_CLOEXEC | O_NONBLOCK;
    if (want == 0) flags |= O_RDONLY;
    else if (want == 1) flags |= O_WRONLY | O_CREAT | O_TRUNC | (exists ? 0 : O_EXCL | O_NOFOLLOW);
    else flags |= O_RDWR;
    int fd = ::open(host.c_str(), flags, 0666);
    if (fd < 0) return map_errno(errno, want == 0 ? kFileNotFound : kAccessDenied);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kAccessDenied;
    }
    // Back to blocking reads and writes for a regular file.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    f.fd = fd;
    f.host_path = host;
    if (want == 0) {
        g_blocks.erase(fd);
        f.in_block = g_blocks.emplace(fd, ReadBlock{}).first->second.data.get();
        f.mode = Mode::Input;
        return kOk;
    }
    off_t at = 0;
    if (want == 2) {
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
                if (::ftruncate(fd, at) != 0) { /* the 0x1A stays; writes follow it */ at = size; }
            }
        }
        ::lseek(fd, at, SEEK_SET);
    }
    start_output(f, static_cast<uint64_t>(at));
    f.mode = Mode::Output;
    register_output(f);
    return kOk;
}

// DOS wildcard match of one part (name or extension): '*' matches the rest,
// '?' one character or the end.
bool match_part(std::string_view pat, std::string_view s) {
    size_t i = 0;
    for (; i < pat.size(); ++i) {
        char c = pat[i];
        if (c == '*') return true;
        if (c == '?') continue;
        if (i >= s.size() || upper(c) != upper(s[i])) return false;
    }
    return s.size() <= pat.size();
}

bool dos_match(std::string_view pat, std::string_view name) {
    if (pat == "*.*") return true;
    auto split = [](std::string_view s, std::string_view& base, std::string_view& ext) {
        size_t dot = s.rfind('.');
        if (dot == std::string_view::npos || dot == 0) {
            base = s;
            ext = {};
        } else {
            base = s.substr(0, dot);
            ext = s.substr(dot + 1);
        }
    };
    std::string_view pb, pe, nb, ne;
    split(pat, pb, pe);
    split(name, nb, ne);
    return match_part(pb, nb) && match_part(pe, ne);
}

uint32_t dos_time(time_t t) {
    struct tm tmv;
    if (!::localtime_r(&t, &tmv)) return 0;
    int year = tmv.tm_year + 1900 - 1980;
    if (year < 0) year = 0;
    if (year > 127) year = 127;
    uint32_t date = (static_cast<uint32_t>(year) << 9) | ((tmv.tm_mon + 1) << 5) | tmv.tm_mday;
    uint32_t tim = (tmv.tm_hour << 11) | (tmv.tm_min << 5) | (tmv.tm_sec / 2);
    return (date << 16) | tim;
}

}  // namespace

// ---- drives and directories --------------------------------------------------

bool map_drive(char letter, const std::string& host_dir) {
    ensure_default();
    char u = upper(letter);
    if (u < 'A' || u > 'Z') return false;
    std::string real = real_path(host_dir);
    struct stat st;
    if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    Drive& d = g_drives[u - 'A'];
    d.mapped = true;
    d.root = real;
    d.cwd.clear();
    if (u == g_current) (void)::chdir(real.c_str());
    return true;
}

void reset_drives() {
    for (Drive& d : g_drives) d = Drive{};
    g_current = 'C';
    g_default_done = false;
    ensure_default();
}

char current_drive() {
    ensure_default();
    return g_current;
}

bool drive_mapped(char letter) { return drive_of(letter) != nullptr; }

std::string current_directory(char letter) {
    ensure_default();
    char u = letter ? upper(letter) : g_current;
    Drive* d = drive_of(u);
    std::string s;
    s += u;
    s += ":\\";
    if (!d) return s;
    for (size_t i = 0; i < d->cwd.size(); ++i) {
        if (i) s += '\\';
        s += d->cwd[i];
    }
    return s;
}

int change_directory(std::string_view path) {
    ensure_default();
    path = trim_trailing_blanks(path);
    if (path.empty()) return kOk;
    if (path.size() >= 2 && path[1] == ':') {
        char u = upper(path[0]);
        if (u < 'A' || u > 'Z' || !drive_of(u)) return kInvalidDrive;
        g_current = u;
        Drive* d = drive_of(u);
        std::string rest(path.substr(2));
        if (trim_trailing_blanks(rest).empty()) {
            (void)::chdir(join(d->root, d->cwd).c_str());
            return kOk;
        }
    }
    Parsed p;
    int e = parse(path, p, true);
    if (e) return e;
    p.drive->cwd = p.dir;
    if (p.drive == drive_of(g_current)) (void)::chdir(join(p.drive->root, p.drive->cwd).c_str());
    return kOk;
}

int resolve(std::string_view dos_path, std::string& host_path, bool must_exist) {
    Parsed p;
    int e = parse(dos_path, p, false);
    if (e) return e;
    std::string dir = join(p.drive->root, p.dir);
    if (p.last.empty()) {
        host_path = dir;
        return kOk;
    }
    if (has_wildcard(p.last) || bad_name(p.last)) return kFileNotFound;
    if (must_exist && !p.last_exists) return kFileNotFound;
    std::string host = join(dir, {p.last});
    if (p.last_exists) {
        std::string real = real_path(host);
        if (!real.empty() && !inside(p.drive->root, real)) return kAccessDenied;
    }
    host_path = host;
    return kOk;
}

// ---- find-first --------------------------------------------------------------

int find_first(std::string_view path, uint8_t attr_mask, SearchRec& rec) {
    Parsed p;
    int e = parse(path, p, false);
    if (e) return kPathNotFound;  // an unknown drive too, as DOS reports it here
    rec.host_dir = join(p.drive->root, p.dir);
    rec.pattern = p.last.empty() ? std::string("*.*") : std::string(trim_trailing_blanks(p.last));
    rec.mask = attr_mask;
    rec.next = 0;
    if (bad_name(rec.pattern)) return kFileNotFound;
    e = find_next(rec);
    return e == kNoMoreFiles ? kFileNotFound : e;
}

int find_next(SearchRec& rec) {
    DIR* d = ::opendir(rec.host_dir.c_str());
    if (!d) return kNoMoreFiles;
    std::vector<std::string> names;
    while (dirent* en = ::readdir(d)) {
        std::string_view n = en->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    std::string root;
    for (; rec.next < names.size();) {
        const std::string& n = names[rec.next++];
        if (!dos_match(rec.pattern, n)) continue;
        std::string host = rec.host_dir + (rec.host_dir == "/" ? "" : "/") + n;
        struct stat st;
        if (::stat(host.c_str(), &st) != 0) continue;  // dangling link
        uint8_t attr = 0;
        if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
        else if (!S_ISREG(st.st_mode)) attr |= kAttrSystem;  // FIFOs, sockets, devices
        if (n[0] == '.') attr |= kAttrHidden;
        if (::access(host.c_str(), W_OK) != 0) attr |= kAttrReadOnly;
        if (!(attr & kAttrDirectory) && !(attr & kAttrSystem)) attr |= kAttrArchive;
        uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
        if ((special & ~rec.mask) != 0) continue;
        rec.attr = attr;
        rec.time = dos_time(st.st_mtime);
        rec.size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
        std::memset(rec.name, 0, sizeof rec.name);
        size_t len = std::min(n.size(), sizeof rec.name - 1);
        for (size_t i = 0; i < len; ++i) rec.name[i] = n[i];
        return kOk;
    }
    return kNoMoreFiles;
}

// ---- text files ---------------------------------------------------------------

void assign(TextFile& f, std::string_view name) {
    if (f.mode != Mode::Closed) close(f);
    f.name = std::string(name);
    f.host_path.clear();
    f.fd = -1;
    f.mode = Mode::Closed;
    f.buf = f.own_buf;
    f.buf_size = sizeof f.own_buf;
    f.pos = f.end = 0;
    f.buf_file_offset = 0;
    f.at_eof = false;
    f.error = 0;
}

void set_text_buf(TextFile& f, char* buffer, size_t size) {
    if (f.mode == Mode::Output) flush_output(f);
    if (!buffer || size == 0) {
        f.buf = f.own_buf;
        f.buf_size = sizeof f.own_buf;
    } else {
        f.buf = buffer;
        f.buf_size = size;
    }
}

int rewrite(TextFile& f) { return open_file(f, 1); }
int reset(TextFile& f) { return open_file(f, 0); }
int reset_host(TextFile& f, const std::string& host_path) {
    prepare_open(f);
    return open_host(f, host_path, 0, true);
}
int append(TextFile& f) { return open_file(f, 2); }

int write(TextFile& f, std::string_view text) {
    if (f.mode != Mode::Output) {
        if (!f.error) f.error = f.mode == Mode::Closed ? kFileNotOpen : kFileNotOpenForOutput;
        return f.error;
    }
    if (is_device(f)) f.error = 0;  // a device is tried again with every write
    if (text.empty()) return f.error;
    if (!f.buf || f.buf_size == 0) {
        f.buf = f.own_buf;
        f.buf_size = sizeof f.own_buf;
    }
    while (!text.empty()) {
        size_t room = f.buf_size - f.pos;
        size_t n = std::min(room, text.size());
        std::memcpy(f.buf + f.pos, text.data(), n);
        f.pos += n;
        text.remove_prefix(n);
        if (f.pos == f.buf_size) flush_output(f);
    }
    if (is_device(f))
        flush_output(f);  // a device gets each write at once
    else
        f.out_ends.push_back(static_cast<uint32_t>(f.pos));  // a whole write ends here
    return f.error;
}

int write_char(TextFile& f, char c) { return write(f, std::string_view(&c, 1)); }

int flush(TextFile& f) {
    if (f.mode == Mode::Closed) return kFileNotOpen;
    if (f.mode == Mode::Output) flush_output(f);
    return f.error;
}

int close(TextFile& f) {
    if (f.mode == Mode::Closed) return kFileNotOpen;
    int e = kOk;
    if (f.mode == Mode::Output) {
        e = flush_output(f);
        if (f.fd >= 0 && ::close(f.fd) != 0 && !e) e = kDiskWriteError;
        g_blocks.erase(f.fd);
        f.fd = -1;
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
    if (is_device(f)) return kOk;
    if (position >= f.buf_file_offset && position < f.buf_file_offset + f.end) {
        f.pos = static_cast<size_t>(position - f.buf_file_offset);
        return kOk;
    }
    off_t r = ::lseek(f.fd, static_cast<off_t>(position), SEEK_SET);
    if (r < 0) return kDiskReadError;
    f.buf_file_offset = position;
    f.pos = f.end = 0;
    f.at_eof = false;
    return kOk;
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
    int i = device_index(name);
    if (i >= 0) {
        g_devices[i].write = write;
        return;
    }
    std::string n(trim_trailing_blanks(name));
    if (!n.empty() && n.back() == ':') n.pop_back();
    g_devices.push_back({n, write});
}

}  // namespace pc::dos
