// DOS find-first and find-next over the host file system.
//
// Find-first reads the directory once: the names that match the pattern, in
// byte order, are the search. Find-next walks that list, so a directory that
// changes meanwhile neither repeats nor skips a name of the search: a name
// added later is not part of it, and a name that has gone by the time the
// search reaches it is passed over. Each entry's attributes, time and size are
// read when the search returns it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "pc/chars.h"
#include "pc/dos.h"
#include "pc/dos_paths.h"

namespace pc::dos {
namespace {

// DOS wildcard match of one part (name or extension): '*' matches the rest,
// '?' one character or the end.
bool match_part(std::string_view pat, std::string_view s) {
    size_t i = 0;
    for (; i < pat.size(); ++i) {
        char c = pat[i];
        if (c == '*') return true;
        if (c == '?') continue;
        if (i >= s.size() || upcase(c) != upcase(s[i])) return false;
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

// The names of a host directory that match a pattern, in byte order.
std::vector<std::string> matching_names(const std::string& dir, std::string_view pattern) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* en = ::readdir(d)) {
        std::string_view n = en->d_name;
        if (n == "." || n == "..") continue;
        if (dos_match(pattern, n)) names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int find_first(std::string_view path, uint8_t attr_mask, SearchRec& rec) {
    write_behind_all();
    rec.names.clear();
    rec.next = 0;
    ParsedPath p;
    int e = parse_path(path, p, false);
    if (e) return kPathNotFound;  // an unknown drive too, as DOS reports it here
    rec.host_dir = p.dir_path();
    rec.mask = attr_mask;
    std::string pattern = p.last.empty() ? std::string("*.*") : p.last;
    if (bad_name(pattern)) return kFileNotFound;
    rec.names = matching_names(rec.host_dir, pattern);
    e = find_next(rec);
    return e == kNoMoreFiles ? kFileNotFound : e;
}

int find_next(SearchRec& rec) {
    while (rec.next < rec.names.size()) {
        const std::string& n = rec.names[rec.next++];
        std::string host = join(rec.host_dir, n);
        struct stat st;
        if (::stat(host.c_str(), &st) != 0) continue;  // gone, or a dangling link
        uint8_t attr = 0;
        if (S_ISDIR(st.st_mode))
            attr |= kAttrDirectory;
        else if (!S_ISREG(st.st_mode))
            attr |= kAttrSystem;  // FIFOs, sockets, devices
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
        std::memcpy(rec.name, n.data(), len);
        return kOk;
    }
    return kNoMoreFiles;
}

}  // namespace pc::dos
