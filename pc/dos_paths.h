// The path rules the DOS services share (text files, find-first, exec): a DOS
// name split at its drive and walked component by component below the drive's
// host directory. For the DOS services' own sources only.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace pc::dos {

// Hands the text that the disk's write-behind cache holds for every open file
// to the host, before anything looks at the files (an open, a search, a program
// run). A failure stays with its file: its next write, flush or close reports
// it.
void write_behind_all();

std::string_view trim_trailing_blanks(std::string_view s);
bool has_wildcard(std::string_view s);
// Characters DOS never accepts in a name (wildcards are tested separately).
bool bad_name(std::string_view s);
// The host path with every symbolic link followed; empty when it names nothing.
std::string real_path(const std::string& path);
std::string join(const std::string& dir, std::string_view name);

struct Drive;

// A DOS name walked to its last component.
struct ParsedPath {
    Drive* drive = nullptr;
    std::vector<std::string> dir;  // host names of the directory components
    std::string last;              // last component as typed (may be empty)
    bool last_exists = false;      // last names something (then last is its host name)

    std::string dir_path() const;   // the host directory the last component is in
    std::string last_path() const;  // dir_path() and last
    // A real host path (real_path) lies in the drive's directory.
    bool inside_drive(const std::string& real) const;
};

// Splits and walks a DOS path. Every directory component must exist and be a
// directory inside the drive; with last_is_dir_part the last component is one
// of them. Trailing blanks are ignored. Returns a DOS error code.
int parse_path(std::string_view path, ParsedPath& out, bool last_is_dir_part);

}  // namespace pc::dos
