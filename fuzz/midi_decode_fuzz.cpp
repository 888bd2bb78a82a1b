// A MIDI byte stream in words, on any bytes: the splitter list makes and the
// decoder behind monitor and list.
//
//  - Every byte is accounted for once: the bytes the messages took in the
//    stream and the stray and cut bytes add up to the input, and what comes
//    out is the same whether the stream comes whole or in pieces (the first
//    byte says how long the pieces are).
//  - Each message the splitter gives starts with its status and is as long as
//    its kind says; the decoder names it, as words and as JSON, with its
//    checksum and identity facts, without reading past it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/midi_decode.h"
#include "fuzz_check.h"

namespace midi = formats::midi;

namespace {

struct Seen : midi::Splitter::Sink {
    std::string log;
    uint64_t taken = 0;
    void message(uint64_t offset, const uint8_t* data, size_t size, size_t in_stream) override {
        CHECK(size >= 1 && data[0] >= 0x80);
        CHECK(in_stream == size || in_stream + 1 == size);
        if (data[0] < 0xF0) CHECK(size == ((data[0] & 0xE0) == 0xC0 ? 2u : 3u));
        if (data[0] >= 0xF8) CHECK(size == 1);
        taken += in_stream;
        log += std::to_string(offset) + "m" + std::string(data, data + size) + "|";
        std::string words, json;
        midi::describe(data, size, words);
        midi::describe_json(data, size, json);
        CHECK(!words.empty() && json.rfind("\"kind\":", 0) == 0);
        if (data[0] == 0xF0) {
            const midi::SysexFacts f = midi::sysex_facts(data, size);
            CHECK(f.id_size <= 3);
            midi::Identity id;
            if (midi::identity_reply(data, size, id)) CHECK(id.maker_size == 1 || id.maker_size == 3);
        }
    }
    void stray(uint64_t offset, const uint8_t* data, size_t size, bool cut) override {
        CHECK(size >= 1);
        taken += size;
        log += std::to_string(offset) + (cut ? "c" : "s") + std::string(data, data + size) + "|";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 16;
    ++data;
    --size;
    Seen whole, pieces;
    {
        midi::Splitter s(whole);
        s.feed(data, size);
        s.end();
    }
    {
        midi::Splitter s(pieces);
        for (size_t at = 0; at < size; at += piece) s.feed(data + at, size - at < piece ? size - at : piece);
        s.end();
    }
    CHECK(whole.taken == size);
    CHECK(whole.log == pieces.log);
    return 0;
}
