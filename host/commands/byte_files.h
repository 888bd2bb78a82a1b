// The files the host commands read and write, by the extension of their names
// (case-insensitive):
//   .hex         HEX text, read by the program's own group-by-group rule and
//                written exactly as a capture writes the same bytes;
//   .syx, .bin   the bytes as they are;
//   .mid, .midi  a Standard MIDI File: reading takes its System Exclusive
//                events in order; writing makes one track of them.
// A name with a drive letter (C:\DUMPS\DX7.HEX) goes through the drives the
// full-screen program has (--drive); any other name is a host path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/smf.h"
#include "host/options.h"

namespace host::commands {

enum class FileKind { Hex, Raw, Midi };

// The kind a name's extension gives; false with a message for any other name.
bool kind_of(const std::string& name, FileKind& kind, std::string& error);

// Where a name given on the command line is on the host.
bool host_path(const std::string& name, const Options& options, bool must_exist, std::string& path, std::string& error);

// The bytes a file holds, by its kind. A HEX file must hold nothing but groups
// of two hexadecimal digits between blanks and line ends (the rule would read
// anything else as a byte 0, and a binary file as garbage); a MIDI file must
// parse whole. Messages name the file and the place.
bool load_bytes(const std::string& path, FileKind kind, std::vector<uint8_t>& bytes, std::string& error);
// A Standard MIDI File with all its events.
bool load_song(const std::string& path, formats::smf::Song& song, std::string& error);

// A file written under a temporary name beside its final one and renamed over
// it only when it is complete: a failed or abandoned write leaves no file, and
// an existing one stays as it was.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const std::string& path, FileKind kind, std::string& error);
    bool write(const uint8_t* data, size_t count, std::string& error);
    // Everything written reaches the disk under the final name.
    bool commit(std::string& error);
    // Removes the temporary file; the final name is not touched.
    void discard();
    uint64_t bytes() const { return bytes_; }

private:
    bool flush(std::string& error);
    bool fail(const std::string& what, std::string& error);

    std::string path_, temp_;
    FileKind kind_ = FileKind::Raw;
    int fd_ = -1;
    std::vector<uint8_t> buffer_;  // text or bytes on their way; a whole MIDI stream
    int16_t line_groups_ = 0;      // the HEX writer's line counter
    uint64_t bytes_ = 0;
};

}  // namespace host::commands
