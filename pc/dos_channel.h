// What the DOS files' sources share (dos_files.cpp: the text-file model;
// dos_disk.cpp: disk files and their input blocks; dos_cache.cpp: the disk's
// write-behind cache; dos_devices.cpp: character devices). For those alone.
//
// An open file is open on a channel: a disk file (a host file in a drive) or a
// character device registered by name (the printer's LPT1 and PRN). The text
// file rules are the same on both; the channel reads, hands over what is
// written, seeks and closes, and says how a failed write is treated.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos.h"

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

enum class OpenMode { Read, Create, Append };

// ---- disk files (dos_disk.cpp) -----------------------------------------------
// The host file a DOS name opens in the mode; a DOS error code.
int disk_name(std::string_view name, OpenMode mode, std::string& host, bool& exists);
// Opens a host path (a regular file) as a disk file. A DOS error code.
int open_disk(TextFile& f, const std::string& host, OpenMode mode, bool exists);
// What a disk file's cache holds goes to the host (a flush). A DOS error code.
int commit_disk(TextFile& f);

// ---- the disk's write-behind cache (dos_cache.cpp) ---------------------------
// What a disk file's buffer hands the disk waits there and reaches the host
// file a block at a time (see dos_cache.cpp).
void cache_start(TextFile& f, uint64_t offset);
int cache_put(TextFile& f);     // DOS error code
int cache_commit(TextFile& f);  // DOS error code
void cache_forget(int fd);

// ---- character devices (dos_devices.cpp) -------------------------------------
Channel* find_device(std::string_view name);
void open_device(TextFile& f, Channel& device, OpenMode mode);

// ---- open files (dos_files.cpp) ------------------------------------------------
// An output file is flushed and closed on an orderly exit.
void register_output(TextFile& f);

}  // namespace pc::dos
