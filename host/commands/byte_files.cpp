#include "host/commands/byte_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "hexfile/hexfile.h"
#include "pc/chars.h"
#include "pc/dos.h"
#include "pc/host_io.h"
#include "pc/shortstring.h"

namespace host::commands {

namespace {

// The directory the command started in, before mapping drive C: moves it.
const std::string g_start_dir = [] {
    // On failure the string stays empty, and host_path then skips its return to this directory.
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}();

std::string lower(std::string s) {
    // std::tolower is undefined for negative values, which a plain char above 0x7F can be, hence
    // the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string errno_text(int e) { return std::strerror(e); }

bool is_hex_digit(unsigned char c) { return std::isxdigit(c) != 0; }

// "line L, column C" of a byte offset in a text (CR, LF and CR LF end a line).
std::string place_in_text(const std::string& path, uint64_t offset) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "byte " + std::to_string(offset);
    // Only the bytes before the offset are needed, since the position follows from the line ends
    // among them.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(offset, 64u << 20)));
    ssize_t n = buf.empty() ? 0 : ::read(fd, buf.data(), buf.size());
    ::close(fd);
    uint64_t line = 1, column = 1;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\r' || (buf[i] == '\n' && (i == 0 || buf[i - 1] != '\r'))) {
            ++line;
            column = 1;
        } else if (buf[i] != '\n') {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

bool read_whole(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + errno_text(errno);
        return false;
    }
    struct stat st {};
    // Opening a directory for reading can succeed, so it has to be caught here to get a clear
    // message.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = path + ": is a directory";
        return false;
    }
    out.clear();
    // The size only saves reallocations; the loop below reads until read returns 0, whatever size
    // was reported.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + errno_text(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return true;
}

// The HEX reading rule of the full-screen program (HEXREADGROUP, HEXTOWORD),
// through the same text file reader, with every group checked.
bool load_hex(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = path + ": " + errno_text(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": is not a regular file");
        return false;
    }
    pc::dos::TextFile f;
    pc::dos::assign(f, path);
    if (pc::dos::reset_host(f, path) != 0) {
        error = path + ": cannot be opened for reading";
        return false;
    }
    out.clear();
    ShortString group;
    bool ok = true;
    while (HEXREADGROUP(f, group)) {
        const int n = group.length();
        // ShortString counts its characters from 1. The length is tested first, so group[2] is
        // looked at only when there are two characters; a lone digit before a line end is refused
        // here.
        if (n != 2 || !is_hex_digit(group[1]) || !is_hex_digit(group[2])) {
            // The reader now stands just behind the group, so stepping back by its length gives
            // its start: position 9 after two characters means offset 7.
            const uint64_t at = pc::dos::input_position(f) - static_cast<uint64_t>(n);
            std::string shown;
            for (int i = 1; i <= n; ++i) {
                const unsigned char c = group[i];
                if (c >= 0x20 && c < 0x7F) {
                    shown += static_cast<char>(c);
                } else {
                    static const char digits[] = "0123456789ABCDEF";
                    // Characters outside printable ASCII are shown by code, high digit first: 0x9C
                    // becomes \x9C.
                    shown += std::string("\\x") + digits[c >> 4] + digits[c & 15];
                }
            }
            error = path + ": " + place_in_text(path, at) + ": \"" + shown +
                    "\" is not a byte of two hexadecimal digits (is it a HEX text file?)";
            ok = false;
            break;
        }
        out.push_back(static_cast<uint8_t>(HEXTOWORD(group) & 0xFF));
    }
    // The loop ending does not by itself tell a finished file from a failed read, so the file's
    // error field decides.
    if (ok && f.error != 0) {
        error = path + ": read error";
        ok = false;
    }
    pc::dos::close(f);
    return ok;
}

}  // namespace

bool kind_of(const std::string& name, FileKind& kind, std::string& error) {
    // Letter case does not matter, so "DUMP.SYX" is Raw. A name that is only ".hex" has no
    // extension for std::filesystem and is refused.
    const std::string ext = lower(std::filesystem::path(name).extension().string());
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
    // Only a letter followed by a colon selects a drive. Other names pass through unchanged, and
    // must_exist is not applied to them.
    const bool dos_name = name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
    if (!dos_name) {
        path = name;
        return true;
    }
    // Drives are mapped once per process, on the first drive-letter name, so the options of the
    // first successful call hold for later ones. A failed attempt leaves this false and the next
    // call tries again.
    static bool mapped = false;
    if (!mapped) {
        const bool ok = map_drives(options, error);
        // Mapping C: moves the process into its directory: host paths are
        // still taken from where the command started.
        if (!g_start_dir.empty() && ::chdir(g_start_dir.c_str()) != 0) {
            error = g_start_dir + ": " + errno_text(errno);
            return false;
        }
        // Tested only after the directory is restored, because map_drives can fail on a later
        // drive when C: is already mapped.
        if (!ok) return false;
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

bool load_bytes(const std::string& path, FileKind kind, std::vector<uint8_t>& bytes, std::string& error) {
    switch (kind) {
        case FileKind::Hex:
            return load_hex(path, bytes, error);
        case FileKind::Raw:
            return read_whole(path, bytes, error);
        case FileKind::Midi: {
            formats::smf::Song song;
            if (!load_song(path, song, error)) return false;
            bytes = formats::smf::sysex_bytes(song);
            return true;
        }
    }
    return false;
}

bool load_song(const std::string& path, formats::smf::Song& song, std::string& error) {
    std::vector<uint8_t> data;
    if (!read_whole(path, data, error)) return false;
    if (!formats::smf::read(data.data(), data.size(), song, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// ---- writing -------------------------------------------------------------------

OutputFile::~OutputFile() { discard(); }

// Callers pass the errno text as an argument, so it is built before discard closes and unlinks,
// which could change errno. Returns false so that callers can return the result directly.
bool OutputFile::fail(const std::string& what, std::string& error) {
    error = path_ + ": " + what;
    discard();
    return false;
}

bool OutputFile::open(const std::string& path, FileKind kind, std::string& error) {
    discard();
    path_ = path;
    kind_ = kind;
    bytes_ = 0;
    line_groups_ = 0;
    buffer_.clear();
    // Writing through a symbolic link writes the file it points to.
    std::error_code ec;
    std::string final_path = path;
    // commit renames over the final path, which would replace the link itself, so the link is
    // resolved first.
    if (std::filesystem::is_symlink(path, ec)) {
        std::filesystem::path target = std::filesystem::canonical(path, ec);
        if (!ec) final_path = target.string();
    }
    struct stat st {};
    const bool exists = ::stat(final_path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail("is a directory", error);
    std::filesystem::path p(final_path);
    std::string dir = p.parent_path().string();
    if (dir.empty()) dir = ".";
    // The temporary file sits in the destination's directory because rename works only within one
    // file system. "out/a.hex" gives "out/.a.hex.XXXXXX".
    temp_ = dir + "/." + p.filename().string() + ".XXXXXX";
    // mkostemp writes the chosen name over the X characters, so it needs a writable array ending
    // in a null character.
    std::vector<char> templ(temp_.begin(), temp_.end());
    templ.push_back('\0');
    fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd_ < 0) {
        // No file was created, so discard must find no name to unlink.
        temp_.clear();
        return fail(errno_text(errno), error);
    }
    temp_ = templ.data();
    path_ = final_path;
    // The permissions a new file gets, or those of the file it replaces.
    mode_t mode = exists ? (st.st_mode & 07777) : 0;
    if (!exists) {
        // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // mode 0644; without the fchmod the file would keep mkostemp's owner-only 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd_, mode);
    return true;
}

bool OutputFile::flush(std::string& error) {
    size_t done = 0;
    if (const int err = pc::write_all(fd_, buffer_.data(), buffer_.size(), done))
        return fail(err == ENOSPC ? "the disk takes no more" : errno_text(err), error);
    buffer_.clear();
    return true;
}

bool OutputFile::write(const uint8_t* data, size_t count, std::string& error) {
    if (fd_ < 0) return fail("not open", error);
    // Counts data bytes, not the characters a HEX file needs for them.
    bytes_ += count;
    if (kind_ == FileKind::Midi) {  // written whole at the end: the track's length comes first
        buffer_.insert(buffer_.end(), data, data + count);
        return true;
    }
    constexpr size_t kFlushAt = 1u << 16;
    for (size_t done = 0; done < count;) {
        // A piece is at most 16384 bytes, which as HEX text is at most 65536 characters. The
        // buffer is below 65536 before each piece, so it stays under 131072 however large count
        // is.
        const size_t n = std::min(count - done, kFlushAt / 4);
        if (kind_ == FileKind::Raw) {
            buffer_.insert(buffer_.end(), data + done, data + done + n);
        } else {
            for (size_t i = done; i < done + n; ++i) {
                char text[4];
                // line_groups_ lives on between calls, so line ends do not depend on how the
                // caller splits the data. Sixteen zero bytes in a new file give 15 groups of 3
                // characters and one of 4, 49 in all.
                const int len = HEXGROUPTEXT(data[i], line_groups_, text);
                buffer_.insert(buffer_.end(), text, text + len);
            }
        }
        done += n;
        if (buffer_.size() >= kFlushAt && !flush(error)) return false;
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (fd_ < 0) return fail("not open", error);
    if (kind_ == FileKind::Midi) {
        if (buffer_.size() > (1u << 31)) return fail("too large for a Standard MIDI File", error);
        buffer_ = formats::smf::write_stream(buffer_.data(), buffer_.size());
    }
    if (!flush(error)) return false;
    if (::fsync(fd_) != 0) return fail(errno_text(errno), error);
    if (::close(fd_) != 0) {
        fd_ = -1;
        return fail(errno_text(errno), error);
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return fail(errno_text(errno), error);
    temp_.clear();
    return true;
}

// Can be called in any state and repeatedly: a negative fd_ means no open file and an empty temp_
// means nothing to remove. After it, write and commit fail with "not open" until the next open.
void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    buffer_.clear();
}

}  // namespace host::commands
