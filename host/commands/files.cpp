#include "host/commands/files.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "pc/chars.h"
#include "pc/dos.h"
#include "pc/host_io.h"

namespace host::commands {

namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 64 * 1024;    // what is read at once
constexpr size_t kFlushAt = 64 * 1024;  // what waits before it is written
// How often a wait for a FIFO's reader looks at its patience.
constexpr int kPatienceLookMs = 50;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool read_some(int fd, uint8_t* out, size_t n, ssize_t& got) {
    for (;;) {
        got = ::read(fd, out, n);
        if (got >= 0) return true;
        if (errno != EINTR) return false;
    }
}

bool pread_all(int fd, uint64_t offset, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out + done, n - done, off_t(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

// What a name's file is: where the bytes go once links are followed, and
// whether that is a file to replace or something to write through.
struct Target {
    std::string path;
    bool through = false;  // a device, a FIFO, a socket
    bool exists = false;
    mode_t mode = 0;
};

bool target_of(const std::string& path, Target& t, std::string& what) {
    std::error_code ec;
    t.path = path;
    // Through symbolic links to the file they point to (which may not be
    // there yet), as the shell's > does.
    for (int links = 0; fs::is_symlink(t.path, ec); ++links) {
        const fs::path to = fs::read_symlink(t.path, ec);
        if (ec || links == 40) {
            what = "cannot follow the symbolic link: " + (ec ? ec.message() : std::string("too many levels"));
            return false;
        }
        t.path = (to.is_absolute() ? to : fs::path(t.path).parent_path() / to).lexically_normal().string();
    }
    struct stat st {};
    t.exists = ::stat(t.path.c_str(), &st) == 0;
    if (!t.exists) return true;
    if (S_ISDIR(st.st_mode)) {
        what = "is a directory";
        return false;
    }
    t.through = !S_ISREG(st.st_mode);
    t.mode = st.st_mode & 07777;
    return true;
}

// A name beside the file, as long as it at most (or as NAME_MAX allows).
std::string beside(const std::string& path, const std::string& prefix, const std::string& suffix) {
    const fs::path p(path);
    std::string dir = p.parent_path().string();
    if (dir.empty()) dir = ".";
    std::string name = p.filename().string();
    const size_t extra = prefix.size() + suffix.size();
    if (name.size() + extra > NAME_MAX) name = name.substr(0, name.size() > extra ? name.size() - extra : 1);
    return dir + "/" + prefix + name + suffix;
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool kind_of(const std::string& name, FileKind& kind, std::string& error) {
    const std::string ext = lower(fs::path(name).extension().string());
    if (ext == ".hex") {
        kind = FileKind::Hex;
    } else if (ext == ".syx" || ext == ".bin") {
        kind = FileKind::Raw;
    } else if (ext == ".mid" || ext == ".midi") {
        kind = FileKind::Midi;
    } else {
        error = name + ": unknown kind of file" + (ext.empty() ? std::string() : " '" + ext + "'") +
                " (name it .hex, .syx, .bin or .mid)";
        return false;
    }
    return true;
}

bool host_path(const std::string& name, const Options& options, bool must_exist, std::string& path,
               std::string& error) {
    const bool dos_name = name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
    if (!dos_name) {
        path = name;
        return true;
    }
    // The drives once, as the full-screen program has them; host paths are
    // still taken from where the command started.
    static bool mapped = false;
    if (!mapped) {
        pc::dos::follow_current_directory(false);
        if (!map_drives(options, error)) return false;
        mapped = true;
    }
    const char drive = pc::upcase(name[0]);
    if (!pc::dos::drive_mapped(drive)) {
        error = name + ": drive " + drive + ": is not mapped (--drive " + drive + "=DIR)";
        return false;
    }
    switch (pc::dos::resolve(name, path, must_exist)) {
        case pc::dos::kOk:
            return true;
        case pc::dos::kPathNotFound:
            error = name + ": path not found";
            return false;
        case pc::dos::kAccessDenied:
            error = name + ": leads outside its drive";
            return false;
        default:
            error = name + ": file not found";
            return false;
    }
}

// ---- reading ----------------------------------------------------------------------

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::fault(const std::string& what, std::string& error) {
    error = name_ + ": " + what;
    return false;
}

bool InputFile::open(const std::string& name, const std::string& path, FileKind kind, bool events, std::string& error) {
    name_ = name;
    kind_ = kind;
    events_ = events;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return fault(std::strerror(errno), error);
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) return fault("is a directory", error);
    if (kind != FileKind::Midi) return true;
    const int fd = fd_;
    std::string what;
    if (!midi_.open([fd](uint64_t at, uint8_t* out, size_t n) { return pread_all(fd, at, out, n); },
                    uint64_t(st.st_size), what))
        return fault(what, error);
    return true;
}

bool InputFile::next(Piece& piece, std::string& error) {
    piece.bytes.clear();
    piece.seconds = -1;
    error.clear();
    if (kind_ == FileKind::Midi) {
        formats::smf::Event e;
        std::string what;
        while (midi_.next(e, piece.bytes, what)) {
            if (!events_ && e.kind == formats::smf::EventKind::Channel) continue;
            if (events_) piece.seconds = e.seconds;
            return true;
        }
        return what.empty() ? false : fault(what, error);
    }
    block_.resize(kBlock);
    while (!ended_) {
        ssize_t got = 0;
        if (!read_some(fd_, block_.data(), block_.size(), got)) return fault(std::strerror(errno), error);
        std::string what;
        if (got == 0) {
            ended_ = true;
            if (kind_ == FileKind::Hex && !hex_.finish(what)) return fault(what, error);
            return !piece.bytes.empty();
        }
        if (kind_ == FileKind::Raw) {
            piece.bytes.assign(block_.data(), block_.data() + got);
            return true;
        }
        if (!hex_.feed(block_.data(), size_t(got), piece.bytes, what)) return fault(what, error);
        if (!piece.bytes.empty()) return true;
    }
    return false;
}

// ---- writing ------------------------------------------------------------------------

OutputFile::~OutputFile() { discard(); }

bool OutputFile::fail(const std::string& what, std::string& error) {
    error = name_ + ": " + what;
    // A message the disk took only part of is taken back: what is kept is
    // whole messages.
    if (mode_ == Mode::Keep && fd_ >= 0 && !through_) {
        if (::ftruncate(fd_, off_t(whole_size_)) == 0) written_ = whole_size_;
        bytes_ = whole_bytes_;
    }
    discard();
    return false;
}

bool OutputFile::patient() const {
    return std::chrono::steady_clock::now() < patience_.until && (!patience_.going || patience_.going());
}

// A device or a FIFO: opened without waiting, so that a FIFO nobody reads
// yet is waited for only as long as the command's patience.
bool OutputFile::open_through(std::string& error) {
    for (;;) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) return true;
        if (errno != ENXIO) return fail_errno(errno, error);
        if (!patient()) return fail("nobody opened the FIFO for reading", error);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPatienceLookMs));
    }
}

// Writes the buffer to a device or a FIFO, waiting for its reader while the
// patience lasts; the errno of a failure (ETIMEDOUT: the reader took no more).
int OutputFile::write_through(size_t& done) {
    done = 0;
    while (done < buffer_.size()) {
        const ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        if (w == 0) return ENOSPC;
        if (!patient()) return ETIMEDOUT;
        pollfd p{fd_, POLLOUT, 0};
        (void)::poll(&p, 1, kPatienceLookMs);
    }
    return 0;
}

bool OutputFile::fail_errno(int e, std::string& error) {
    if (e == ENOSPC || e == EDQUOT) return fail("the disk takes no more", error);
    if (e == EFBIG) return fail("the file size limit is reached (ulimit -f)", error);
    if (e == ETIMEDOUT && through_) return fail("its reader took no more", error);
    return fail(std::strerror(e), error);
}

bool OutputFile::open(const std::string& name, const std::string& path, FileKind kind, Mode mode, std::string& error) {
    discard();
    kept_.clear();
    part_name_.clear();
    name_ = name;
    kind_ = kind;
    mode_ = mode;
    bytes_ = written_ = whole_size_ = whole_bytes_ = 0;
    buffer_.clear();
    hex_ = formats::hex::Writer{};
    midi_ = formats::smf::StreamWriter{};
    Target t;
    std::string what;
    if (!target_of(path, t, what)) return fail(what, error);
    path_ = t.path;
    through_ = t.through;
    if (through_) {
        // A device or a FIFO: what is written goes to it as it comes.
        if (!open_through(error)) return false;
    } else if (mode == Mode::Replace) {
        std::string templ = beside(path_, ".", ".XXXXXX");
        fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
        if (fd_ < 0) return fail_errno(errno, error);
        temp_ = templ;
    } else {
        // NAME.part, or NAME.1.part ... when one is there already (what a
        // receive that was killed left).
        for (int n = 0; n < 100 && fd_ < 0; ++n) {
            const std::string part = beside(path_, "", n ? "." + std::to_string(n) + ".part" : ".part");
            fd_ = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                temp_ = part;
                // Named as the user named the file, where that is where it is.
                const bool as_given = path_ == path && !(name.size() >= 2 && name[1] == ':');
                part_name_ = as_given ? (fs::path(name).parent_path() / fs::path(part).filename()).string() : part;
            }
            if (fd_ < 0 && errno != EEXIST) return fail_errno(errno, error);
        }
        if (fd_ < 0) return fail("cannot find a free name for NAME.part beside it", error);
    }
    // The permissions of the file it replaces, or those a new file gets.
    if (!through_) ::fchmod(fd_, t.exists ? t.mode : new_file_mode());
    // A MIDI file's header first, its length written again at the end.
    if (kind_ == FileKind::Midi && !through_) {
        midi_.header(buffer_);
        if (!flush(error)) return false;
    }
    whole_size_ = written_;
    return true;
}

bool OutputFile::flush(std::string& error) {
    size_t done = 0;
    const int e = through_ ? write_through(done) : pc::write_all(fd_, buffer_.data(), buffer_.size(), done);
    written_ += done;
    if (e) return fail_errno(e, error);
    buffer_.clear();
    return true;
}

bool OutputFile::put(const uint8_t* data, size_t count, std::string& error) {
    if (fd_ < 0) return fail("not open", error);
    bytes_ += count;
    switch (kind_) {
        case FileKind::Raw:
            buffer_.insert(buffer_.end(), data, data + count);
            break;
        case FileKind::Hex: {
            const size_t at = buffer_.size();
            buffer_.resize(at + formats::hex::Writer::max_text(count));
            buffer_.resize(at + hex_.put(data, count, reinterpret_cast<char*>(buffer_.data() + at)));
            break;
        }
        case FileKind::Midi:
            midi_.message(data, count, buffer_);
            if (midi_.too_long()) return fail("too large for a Standard MIDI File", error);
            break;
    }
    if (buffer_.size() < kFlushAt) return true;
    // A MIDI file to a device or a FIFO: the track's length comes first, so
    // the track waits in a scratch file until the end.
    if (through_ && kind_ == FileKind::Midi) return spill(error);
    return flush(error);
}

bool OutputFile::spill(std::string& error) {
    if (spill_fd_ < 0) {
        const char* dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/zemprax-track-XXXXXX";
        spill_fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
        if (spill_fd_ < 0) return fail("a scratch file for the track: " + std::string(std::strerror(errno)), error);
        ::unlink(templ.c_str());
    }
    size_t done = 0;
    if (const int e = pc::write_all(spill_fd_, buffer_.data(), buffer_.size(), done))
        return fail("a scratch file for the track: " + std::string(std::strerror(e)), error);
    buffer_.clear();
    return true;
}

// The header, then the track from its scratch file, to the device.
bool OutputFile::flush_spilled(std::string& error) {
    std::vector<uint8_t> rest;
    rest.swap(buffer_);
    midi_.header(buffer_);
    if (!flush(error)) return false;
    if (spill_fd_ >= 0) {
        std::vector<uint8_t> block(kBlock);
        for (uint64_t at = 0;;) {
            const ssize_t got = ::pread(spill_fd_, block.data(), block.size(), off_t(at));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail("a scratch file for the track: " + std::string(std::strerror(errno)), error);
            if (got == 0) break;
            at += uint64_t(got);
            buffer_.assign(block.data(), block.data() + got);
            if (!flush(error)) return false;
        }
    }
    buffer_.swap(rest);
    return flush(error);
}

bool OutputFile::write(const uint8_t* data, size_t count, std::string& error) { return put(data, count, error); }

bool OutputFile::write_message(const uint8_t* data, size_t count, std::string& error) {
    if (!put(data, count, error)) return false;
    if (mode_ != Mode::Keep || (through_ && kind_ == FileKind::Midi)) return true;
    if (!flush(error)) return false;
    if (kind_ == FileKind::Midi) {
        // The track's length as far as it goes: a readable file after each message.
        std::vector<uint8_t> header;
        midi_.header(header);
        if (::pwrite(fd_, header.data(), header.size(), 0) != ssize_t(header.size())) return fail_errno(errno, error);
    }
    whole_size_ = written_;
    whole_bytes_ = bytes_;
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (fd_ < 0) return fail("not open", error);
    if (kind_ == FileKind::Midi) midi_.end(buffer_);
    if (!(through_ && kind_ == FileKind::Midi ? flush_spilled(error) : flush(error))) return false;
    if (kind_ == FileKind::Midi && !through_) {
        std::vector<uint8_t> header;
        midi_.header(header);
        if (::pwrite(fd_, header.data(), header.size(), 0) != ssize_t(header.size())) return fail_errno(errno, error);
    }
    if (!through_ && ::fsync(fd_) != 0) return fail_errno(errno, error);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail_errno(errno, error);
    if (!temp_.empty() && ::rename(temp_.c_str(), path_.c_str()) != 0) return fail_errno(errno, error);
    temp_.clear();
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (spill_fd_ >= 0) ::close(spill_fd_);
    spill_fd_ = -1;
    // A receive's NAME.part holds what came; it goes only when empty of it.
    if (!temp_.empty()) {
        if (mode_ == Mode::Replace || bytes_ == 0)
            ::unlink(temp_.c_str());
        else
            kept_ = part_name_.empty() ? temp_ : part_name_;
    }
    temp_.clear();
    buffer_.clear();
}

}  // namespace host::commands
