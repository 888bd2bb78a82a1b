// DOS services over the host file system: drives mapped to host directories, DOS
// path rules (no name leaves its drive's directory), case-insensitive names, text
// files with an I/O result code, find-first, current directories, environment and
// program execution.
//
// In parts by job: dos_paths.cpp (drives, directories, the path rules),
// dos_files.cpp (text files and the devices they open on), dos_find.cpp
// (find-first and find-next), dos_exec.cpp (environment and programs).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"

namespace pc::dos {

// DOS error codes (also the I/O result codes of the text files).
enum : int {
    kOk = 0,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidDrive = 15,
    kNoMoreFiles = 18,
    kDiskReadError = 100,   // read past end / read fault
    kDiskWriteError = 101,  // disk full or write fault
    kFileNotAssigned = 102,
    kFileNotOpen = 103,
    kFileNotOpenForInput = 104,
    kFileNotOpenForOutput = 105,
};

// File attributes for find-first.
enum : uint8_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolume = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
    kAttrAnyFile = 0x3F,
};

// ---- drives and directories --------------------------------------------------
// Maps a drive letter to a host directory (which must exist). C: is the process's
// current directory unless mapped otherwise. Drive letters are 'A'..'Z'.
bool map_drive(char letter, const std::string& host_dir);
void reset_drives();   // no drive mapped, C: current. For tests.
char current_drive();  // 'C'
bool drive_mapped(char letter);
// "C:\MIDI" form, the current directory of the drive (0 = the current drive).
std::string current_directory(char letter = 0);
// DOS chdir semantics: "" changes nothing (0); "D:" makes D: current; "D:\X"
// or "X\Y" changes the directory (and "D:..." the drive as well). Trailing
// blanks are ignored. The host process follows the current directory (the
// directory of the current drive), unless told not to.
int change_directory(std::string_view path);
// Whether the host process follows the current directory (on by default; the
// host commands, which take host paths too, turn it off before mapping).
void follow_current_directory(bool on);
// Resolves a DOS name to a host path. Returns a DOS error code; on 0 host_path
// is set. The last component need not exist (must_exist false): it then names
// the file to create, matched case-insensitively against what is there.
int resolve(std::string_view dos_path, std::string& host_path, bool must_exist = false);

// ---- find-first --------------------------------------------------------------
struct SearchRec {
    uint8_t attr = 0;
    uint32_t time = 0;
    uint32_t size = 0;
    char name[13] = {};  // 8.3 form as found, upper case where it fits
    // internal state of the search: the names that matched at find-first
    std::string host_dir;
    std::vector<std::string> names;
    size_t next = 0;
    uint8_t mask = 0;
};
// Returns 0 (found), 2 (file not found), 3 (path not found), 18 (no more files).
// Ordinary files always match; hidden, system and directory entries only when
// their bits are in the mask. The directory is read once, at find-first: the
// search is the names that matched then, and find-next passes over those that
// have gone since (a name added meanwhile is not part of the search).
int find_first(std::string_view path, uint8_t attr_mask, SearchRec& rec);
int find_next(SearchRec& rec);

// ---- text files ---------------------------------------------------------------
enum class Mode : uint8_t { Closed, Input, Output };

// An open TextFile is not to be copied, and is closed before it goes away: files
// open for output are kept in a list that an exit hook flushes and closes, so a
// program ended from outside (SIGTERM) keeps every byte written so far.

// What an open file is open on: a disk file or a character device.
class Channel;

struct TextFile {
    std::string name;            // the DOS name as bound
    std::string host_path;       // a disk file's host path
    Channel* channel = nullptr;  // while open
    int fd = -1;                 // a disk file's host descriptor
    Mode mode = Mode::Closed;
    char* buf = nullptr;  // the buffer in use (caller's or own)
    size_t buf_size = 0;
    size_t pos = 0;                // next char in buf (input) / fill (output)
    size_t end = 0;                // chars in buf (input)
    uint64_t buf_file_offset = 0;  // file offset of buf[0] (input)
    bool at_eof = false;           // physical end reached on input
    int error = 0;                 // first write/read/close error since open
    char own_buf[128] = {};        // the standard buffer
    char* in_block = nullptr;      // host read block while open for input (64 KiB)
    // Output to a disk file: where the writes held in buf end (offsets in buf).
    std::vector<uint32_t> out_ends;
};

void assign(TextFile& f, std::string_view name);
// Binds a caller's buffer (as SetTextBuf); call after assign, before opening.
void set_text_buf(TextFile& f, char* buffer, size_t size);
// Open operations return the I/O result code (0 = success). Trailing blanks of
// the name are ignored.
int rewrite(TextFile& f);  // create or truncate, for output
int reset(TextFile& f);    // open for input (again, at the start)
int append(TextFile& f);   // open for output at the end
// Opens a host file for input by its host path, outside every drive (for the
// host's own commands, which take host paths).
int reset_host(TextFile& f, const std::string& host_path);
// Writes go through the buffer; the disk is written when it is full, on flush and
// on close (a disk keeps a write-behind cache of its own: the host file gets the
// text a block at a time, and at the latest on flush, close, any open, search or
// program run). Each returns the sticky error code of the file (0 while all is
// well). When the host takes only part of the text (disk full, a size limit), the
// file is cut back to the end of the last write call whose text it took whole:
// it never ends in a part of a write; the failure is reported by the write,
// flush or close that handed the text over. A device is tried again with every
// write, and the result is that of this write.
inline int write(TextFile& f, std::string_view text);
inline int write_char(TextFile& f, char c);
int flush(TextFile& f);
int close(TextFile& f);

// Input. A 0x1A or the physical end is the end of the file.
bool eof(TextFile& f);
bool eoln(TextFile& f);  // at 0x0D, or at the end
// Skips every character of code 0x20 or below except 0x1A; true when the end of
// the file (physical, or 0x1A) comes first.
inline bool skip_blanks_eof(TextFile& f);
// Reads up to max characters of the current line into out: stops before a 0x0D,
// before a 0x1A and at the physical end. Returns the count read.
inline int read_chars(TextFile& f, char* out, int max);
// Skips the rest of the line, the 0x0D and one 0x0A directly behind it.
void readln(TextFile& f);
// Position of the next character to be read (input), for keeping places in a
// file; seek_input returns to such a position.
uint64_t input_position(const TextFile& f);
int seek_input(TextFile& f, uint64_t position);
// The characters buffered for input from the current position on (the next block
// is read when none are left); empty at the physical end. A reader that scans a
// large file looks at these directly and then moves past what it used with
// consume_input (n at most the size of the view).
std::string_view peek_input(TextFile& f);
void consume_input(TextFile& f, size_t n);

// ---- character devices ------------------------------------------------------
// A name that matches a registered device ("LPT1", "PRN"; case-insensitive,
// with or without a trailing colon) opens the device instead of a file: writes
// go to its write function as they are flushed. Returns the bytes taken.
using DeviceWrite = size_t (*)(const char* data, size_t count);
void register_device(std::string_view name, DeviceWrite write);

// ---- environment and programs -----------------------------------------------
std::string getenv(std::string_view name);  // "COMSPEC": host COMSPEC, $SHELL or /bin/sh
// Runs the program in the current directory of the current drive with the
// terminal handed over, and waits. Returns a DOS error code (0 = started).
int exec(std::string_view program, std::string_view command_line);
// Hands the interrupt vectors that the program's start-up took over (division
// by zero, Ctrl-Break, Ctrl-C, critical error) back to their previous owners; the
// second call takes them again. The card's vector is not among them.
void swap_vectors();

// ---- the inline common case ---------------------------------------------------
// A disk file's channel, for the inline write below.
extern Channel* const g_disk_channel;
// Every write but the usual one (below).
int write_through(TextFile& f, std::string_view text);

// Every read but the usual one (below).
bool skip_blanks_through(TextFile& f);
int read_chars_through(TextFile& f, char* out, int max);

// The usual reads, a few characters wholly inside the block held: looked at
// in line, without a call.
inline bool skip_blanks_eof(TextFile& f) {
    if (f.mode == Mode::Input) [[likely]] {
        const unsigned char* const b = reinterpret_cast<const unsigned char*>(f.in_block);
        while (f.pos < f.end) {
            const unsigned char c = b[f.pos];
            if (c > 0x20) return false;
            if (c == 0x1A) return true;
            ++f.pos;
        }
    }
    return skip_blanks_through(f);
}

inline int read_chars(TextFile& f, char* out, int max) {
    if (f.mode == Mode::Input && unsigned(max) - 1 < 8 && f.pos + size_t(max) <= f.end) [[likely]] {
        pc::note_activity();
        const char* const b = f.in_block + f.pos;
        int n = 0;
        for (; n < max && b[n] != 0x0D && b[n] != 0x1A; ++n)
            if (out) out[n] = b[n];
        f.pos += size_t(n);
        return n;
    }
    return read_chars_through(f, out, max);
}

// The usual write, a few characters into a disk file's buffer with room left
// after them: copied in line, without a library call.
inline int write(TextFile& f, std::string_view text) {
    if (f.channel == g_disk_channel && f.mode == Mode::Output && text.size() - 1 < 8 &&
        f.pos + text.size() < f.buf_size) [[likely]] {
        char* to = f.buf + f.pos;
        for (char c : text) *to++ = c;
        f.pos += text.size();
        f.out_ends.push_back(static_cast<uint32_t>(f.pos));  // a whole write ends here
        return f.error;
    }
    return write_through(f, text);
}

inline int write_char(TextFile& f, char c) { return write(f, std::string_view(&c, 1)); }

}  // namespace pc::dos
