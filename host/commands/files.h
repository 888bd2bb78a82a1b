// The files the host commands read and write, by the extension of their names
// (case-insensitive), a piece at a time whatever their size:
//   .hex         HEX text, read strictly (every group two hexadecimal digits:
//                formats/hex.h) and written exactly as a capture writes the
//                same bytes;
//   .syx, .bin   the bytes as they are;
//   .mid, .midi  a Standard MIDI File: reading takes its System Exclusive
//                events in order (or, for a send with --timing, every event at
//                its time); writing makes one track of them.
// A name with a drive letter (C:\DUMPS\DX7.HEX) goes through the drives the
// full-screen program has (--drive; the process stays in its directory); any
// other name is a host path.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/hex.h"
#include "formats/smf.h"
#include "host/options.h"

namespace host::commands {

enum class FileKind { Hex, Raw, Midi };

// The kind a name's extension gives; false with a message for any other name.
bool kind_of(const std::string& name, FileKind& kind, std::string& error);

// Where a name given on the command line is on the host.
bool host_path(const std::string& name, const Options& options, bool must_exist, std::string& path, std::string& error);

// A piece of what a file holds: bytes, and for an event of a --timing send
// the seconds from the start of the song at which it goes (else -1).
struct Piece {
    std::vector<uint8_t> bytes;
    double seconds = -1;
};

// A file read a piece at a time. Messages name the file as it was given, and
// the place of a fault (line and column, byte offset, track).
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // events: a MIDI file's every event at its time, not only its System
    // Exclusive events.
    bool open(const std::string& name, const std::string& path, FileKind kind, bool events, std::string& error);
    // The next piece; false at the end (error empty) or at a fault.
    bool next(Piece& piece, std::string& error);

private:
    bool fault(const std::string& what, std::string& error);
    std::string name_;
    FileKind kind_ = FileKind::Raw;
    bool events_ = false;
    int fd_ = -1;
    std::vector<uint8_t> block_;
    formats::hex::StrictReader hex_;
    bool ended_ = false;
    formats::smf::Reader midi_;
};

// A file written a piece at a time.
// - Replace (convert): under a temporary name beside the file (never longer
//   than it can be), renamed over it only once it is complete; a failed or
//   abandoned write leaves no file, and an existing one stays as it was.
// - Keep (receive): into NAME.part beside the file, message by message
//   (each on the disk once written), renamed over it at the end; a receive
//   that is killed, or that fails, leaves the whole messages it had in
//   NAME.part (a message the disk took only part of is taken back), and the
//   file itself as it was.
// Either way a symbolic link is followed (the link stays, the file it points
// to is written), and a device or a FIFO is written through, never replaced:
// a FIFO's reader is waited for, and a reader that stops reading, only as
// long as the patience the command gives (its time limit, a stop signal).
class OutputFile {
public:
    enum class Mode { Replace, Keep };
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // How long opening a FIFO and writing to a device or FIFO may wait for
    // its reader: until `until`, while going() holds (both checked every few
    // tens of milliseconds). Set before open(); by default, as long as it takes.
    struct Patience {
        std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
        std::function<bool()> going;
    };
    void set_patience(Patience patience) { patience_ = std::move(patience); }

    bool open(const std::string& name, const std::string& path, FileKind kind, Mode mode, std::string& error);
    // Bytes as they come (a piece of a stream: the HEX writer keeps its line).
    bool write(const uint8_t* data, size_t count, std::string& error);
    // One whole message (Keep: on the disk when this returns).
    bool write_message(const uint8_t* data, size_t count, std::string& error);
    // Everything written is in the file under its final name.
    bool commit(std::string& error);
    // Removes the temporary file (Keep: only when no message is in it); the
    // final name is not touched.
    void discard();
    // The bytes of the messages written (Keep: of the whole ones in the file).
    uint64_t bytes() const { return bytes_; }
    // The file that holds them: NAME.part until commit() (and after a
    // failure or discard()), the file itself once committed or when it is
    // written through.
    const std::string& holds_them() const {
        return !kept_.empty() ? kept_ : temp_.empty() ? path_ : part_name_.empty() ? temp_ : part_name_;
    }
    // The name the file was given.
    const std::string& name() const { return name_; }

private:
    bool put(const uint8_t* data, size_t count, std::string& error);
    bool flush(std::string& error);
    bool fail(const std::string& what, std::string& error);
    bool fail_errno(int e, std::string& error);
    bool patient() const;
    bool open_through(std::string& error);
    bool spill(std::string& error);
    bool flush_spilled(std::string& error);
    int write_through(size_t& done);

    std::string name_, path_, temp_, kept_;
    std::string part_name_;  // NAME.part as the user would name it
    Patience patience_;
    uint64_t written_ = 0;       // bytes the file has
    uint64_t whole_size_ = 0;    // Keep: what it had after the last whole message
    uint64_t whole_bytes_ = 0;   // and the message bytes in it
    FileKind kind_ = FileKind::Raw;
    Mode mode_ = Mode::Replace;
    bool through_ = false;  // a device or FIFO: written as it is
    int fd_ = -1;
    int spill_fd_ = -1;            // a MIDI file's track on its way to a device
    std::vector<uint8_t> buffer_;  // bytes on their way to the disk
    formats::hex::Writer hex_;
    formats::smf::StreamWriter midi_;
    uint64_t bytes_ = 0;
};

}  // namespace host::commands
