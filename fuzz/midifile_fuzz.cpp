// Standard MIDI File reading and writing on any bytes.
//
//  - As a file: the reader never fails without a message, keeps the events in
//    time order, and the System Exclusive bytes it gives, written into a file
//    and read again, come back the same.
//  - As a stream: any bytes written as a file read back byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "formats/smf.h"

namespace mf = formats::smf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mf::Song song;
    std::string error;
    if (mf::read(data, size, song, error)) {
        for (size_t i = 1; i < song.events.size(); ++i) CHECK(song.events[i - 1].tick <= song.events[i].tick);
        const std::vector<uint8_t> sysex = mf::sysex_bytes(song);
        const std::vector<uint8_t> file = mf::write_stream(sysex.data(), sysex.size());
        mf::Song again;
        CHECK(mf::read(file.data(), file.size(), again, error));
        CHECK(mf::sysex_bytes(again) == sysex);
    } else {
        CHECK(!error.empty());
    }
    const std::vector<uint8_t> file = mf::write_stream(data, size);
    mf::Song stream;
    CHECK(mf::read(file.data(), file.size(), stream, error));
    CHECK(mf::sysex_bytes(stream) == std::vector<uint8_t>(data, data + size));
    return 0;
}
