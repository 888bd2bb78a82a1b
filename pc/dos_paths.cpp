// DOS drives and paths over the host file system.
//
// A drive is a host directory; every DOS name is resolved component by
// component below that directory, with "." and ".." handled logically (".."
// at the root stays at the root), names matched case-insensitively against
// what the directory holds, and the final host path checked to lie inside the
// drive's directory even where symbolic links point elsewhere.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "pc/chars.h"
#include "pc/dos.h"
#include "pc/dos_paths.h"
#include "pc/machine.h"

namespace pc::dos {

// Keeps a table of 26 drives, each a host directory with its own current directory, and turns DOS
// names into host paths through it. parse_path picks the drive and walks the components from its
// root or current directory; resolve turns the result into one host path, and change_directory
// stores it as the new current directory. Components are kept in the host's spelling, so joining
// them to the root gives a host path without another lookup. The default C: mapping is made on
// first use, before the table or the current letter is read.
struct Drive {
    bool mapped = false;
    std::string root;              // real host path, no trailing '/' (except "/")
    std::vector<std::string> cwd;  // host names of the current directory's components
};

namespace {

// The drives: which host directory each letter is, the current drive, and
// whether the process follows the current directory.
struct Drives : Machine::Part {
    static constexpr Machine::PartId kId = Machine::PartId::Drives;
    Drive drives[26];
    char current = 'C';
    bool default_done = false;
    bool follow = true;
};

Drives& state() { return machine().part<Drives>(); }

std::string host_cwd() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) return buf;
    return "/";
}

void ensure_default() {
    Drives& s = state();
    if (s.default_done) return;
    s.default_done = true;
    Drive& c = s.drives['C' - 'A'];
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
    letter = upcase(letter);
    if (letter < 'A' || letter > 'Z') return nullptr;
    Drive& d = state().drives[letter - 'A'];
    return d.mapped ? &d : nullptr;
}

std::string join_all(const std::string& root, const std::vector<std::string>& parts) {
    std::string p = root;
    for (const auto& c : parts) p = join(p, c);
    return p;
}

// The character after the prefix must be a slash: with root /srv/c, /srv/c/x is inside but /srv/cd
// is not. Root "/" is handled apart because it already ends in that slash.
bool inside(const std::string& root, const std::string& real) {
    if (real == root) return true;
    if (root == "/") return !real.empty() && real[0] == '/';
    return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

// Looks a name up in a host directory: the exact name first, else the first
// entry (in byte order) equal to it but for case. Empty when there is none.
std::string find_entry(const std::string& dir, std::string_view name) {
    std::string exact = join(dir, name);
    struct stat st;
    // lstat does not follow links, so a link counts as an entry whatever its target.
    if (::lstat(exact.c_str(), &st) == 0) return std::string(name);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        // readdir gives no fixed order, so keeping the smallest match makes the choice repeatable:
        // README wins over Readme.
        if (equal_ignoring_case(n, name) && (best.empty() || n < best)) best = std::string(n);
    }
    ::closedir(d);
    return best;
}

// The host process follows the current directory of the current drive.
void follow(const Drive& d) {
    if (state().follow) (void)::chdir(join_all(d.root, d.cwd).c_str());
}

}  // namespace

// ---- name rules --------------------------------------------------------------

std::string_view trim_trailing_blanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool bad_name(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x80) return true;
        if (c == '"' || c == '<' || c == '>' || c == '|' || c == ':') return true;
    }
    return false;
}

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf)) return buf;
    return {};
}

// No second slash is added after the root "/", so "/" and "A" give "/A".
std::string join(const std::string& dir, std::string_view name) {
    std::string p = dir;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

// ---- walking a DOS path ------------------------------------------------------

std::string ParsedPath::dir_path() const { return join_all(drive->root, dir); }
std::string ParsedPath::last_path() const { return join(dir_path(), last); }
bool ParsedPath::inside_drive(const std::string& real) const { return inside(drive->root, real); }

namespace {

// The path's components, split at \ and /.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> comps;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find_first_of("\\/", i);
        if (j == std::string_view::npos) j = path.size();
        comps.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return comps;
}

// Walks the directories of comps from parts on (their names as the host
// spells them), never out of the drive; kOk, or kPathNotFound.
int walk(const Drive& d, const std::vector<std::string_view>& comps, std::vector<std::string>& parts) {
    for (std::string_view c : comps) {
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        if (has_wildcard(c) || bad_name(c)) return kPathNotFound;
        std::string dir = join_all(d.root, parts);
        std::string found = find_entry(dir, c);
        if (found.empty()) return kPathNotFound;
        std::string host = join(dir, found);
        struct stat st;
        if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
        std::string real = real_path(host);
        if (real.empty() || !inside(d.root, real)) return kPathNotFound;
        parts.push_back(found);
    }
    return kOk;
}

}  // namespace

int parse_path(std::string_view path, ParsedPath& out, bool last_is_dir_part) {
    path = trim_trailing_blanks(path);
    char letter = 0;
    if (path.size() >= 2 && path[1] == ':') {
        letter = path[0];
        path.remove_prefix(2);
        char u = upcase(letter);
        if (u < 'A' || u > 'Z') return kPathNotFound;
    } else {
        ensure_default();
        letter = state().current;
    }
    Drive* d = drive_of(letter);
    if (!d) return kInvalidDrive;
    out.drive = d;
    std::vector<std::string> parts;
    bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
    if (!absolute) parts = d->cwd;
    std::vector<std::string_view> comps = components(path);
    std::string last;
    if (!last_is_dir_part) {
        last = std::string(comps.back());
        comps.pop_back();
    }
    if (int e = walk(*d, comps, parts); e != kOk) return e;
    out.dir = std::move(parts);
    if (last == ".") {
        last.clear();
    } else if (last == "..") {
        if (!out.dir.empty()) out.dir.pop_back();
        last.clear();
    }
    out.last = last;
    if (!last.empty() && !has_wildcard(last) && !bad_name(last)) {
        std::string found = find_entry(out.dir_path(), last);
        if (!found.empty()) {
            out.last = found;
            out.last_exists = true;
        }
    }
    return kOk;
}

// ---- drives and directories --------------------------------------------------

bool map_drive(char letter, const std::string& host_dir) {
    ensure_default();
    char u = upcase(letter);
    if (u < 'A' || u > 'Z') return false;
    std::string real = real_path(host_dir);
    struct stat st;
    if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    Drive& d = state().drives[u - 'A'];
    d.mapped = true;
    d.root = real;
    d.cwd.clear();
    if (u == state().current) follow(d);
    return true;
}

void reset_drives() {
    Drives& s = state();
    for (Drive& d : s.drives) d = Drive{};
    s.current = 'C';
    s.default_done = false;
    ensure_default();
}

char current_drive() {
    ensure_default();
    return state().current;
}

bool drive_mapped(char letter) { return drive_of(letter) != nullptr; }

void follow_current_directory(bool on) { state().follow = on; }

std::string current_directory(char letter) {
    ensure_default();
    char u = letter ? upcase(letter) : state().current;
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
        char u = upcase(path[0]);
        if (u < 'A' || u > 'Z' || !drive_of(u)) return kInvalidDrive;
        state().current = u;
        if (trim_trailing_blanks(path.substr(2)).empty()) {
            follow(*drive_of(u));
            return kOk;
        }
    }
    ParsedPath p;
    int e = parse_path(path, p, true);
    if (e) return e;
    p.drive->cwd = p.dir;
    if (p.drive == drive_of(state().current)) follow(*p.drive);
    return kOk;
}

// host_path is written only when kOk is returned.
int resolve(std::string_view dos_path, std::string& host_path, bool must_exist) {
    ParsedPath p;
    int e = parse_path(dos_path, p, false);
    if (e) return e;
    // The path named a directory, such as a root or one with a trailing separator, so the
    // directory itself is the answer.
    if (p.last.empty()) {
        host_path = p.dir_path();
        return kOk;
    }
    if (has_wildcard(p.last) || bad_name(p.last)) return kFileNotFound;
    if (must_exist && !p.last_exists) return kFileNotFound;
    std::string host = p.last_path();
    if (p.last_exists) {
        // The walk checked only the directories, so a last component that links to an existing
        // target outside the drive is refused here.
        std::string real = real_path(host);
        if (!real.empty() && !p.inside_drive(real)) return kAccessDenied;
    }
    host_path = host;
    return kOk;
}

}  // namespace pc::dos
