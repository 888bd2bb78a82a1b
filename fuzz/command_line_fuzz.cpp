// The commands' own reading of what a user types: --hex text (as bytes, as
// one message, and the place in the stream where each byte stands), --midi
// and --drive values, and whole command lines.
//
// The first byte of the input picks what is read; the rest is the text (for
// a command line: its arguments, separated by NUL bytes).
//  - --hex: the bytes read, written again as hex, read back the same; a
//    message read whole is a System Exclusive message whole or starts with a
//    status; the scan's pieces up to each boundary add up to the stream, and
//    a stream it finds sendable ends between messages or says where it ends;
//    a quoted text is never longer than a line.
//  - --midi, --drive: what is read is what the text says.
//  - a command line: it parses or is refused, without a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "host/commands/hex_text.h"
#include "host/commands/transfer.h"
#include "host/options.h"

namespace {

std::string as_hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
        s += ' ';
    }
    return s;
}

void hex_text(const std::string& text) {
    using namespace host::commands;
    CHECK(quoted(text).size() <= 80);
    std::vector<uint8_t> bytes;
    std::string error;
    if (parse_hex_bytes(text, bytes, error)) {
        CHECK(!bytes.empty());
        std::vector<uint8_t> again;
        CHECK(parse_hex_bytes(as_hex(bytes), again, error));
        CHECK(again == bytes);
        // The pieces a send hands over, boundary by boundary.
        MessageScan scan;
        size_t done = 0;
        while (done < bytes.size()) {
            const size_t n = scan.to_boundary(bytes.data() + done, bytes.size() - done);
            CHECK(n > 0 && n <= bytes.size() - done);
            scan.feed(bytes.data() + done, n);
            done += n;
        }
        CHECK(done == bytes.size());
        if (scan.unsendable().empty() && scan.unended().empty()) CHECK(scan.between());
    } else {
        CHECK(!error.empty());
    }
    std::vector<uint8_t> message;
    if (parse_hex_message(text, message, error)) {
        CHECK(!message.empty());
        if (message[0] == 0xF0) {
            CHECK(message.size() >= 2 && message.back() == 0xF7);
            for (size_t k = 1; k + 1 < message.size(); ++k) CHECK(message[k] < 0x80);
        }
    }
}

void midi_value(const std::string& text) {
    host::MidiConnection m;
    std::string error;
    if (!host::parse_midi(text, m, error)) {
        CHECK(!error.empty());
        return;
    }
    CHECK(m.text == text);
    if (text.rfind("jack:", 0) == 0) CHECK(m.api == host::MidiConnection::Jack && m.pattern == text.substr(5));
    if (text.rfind("alsa:", 0) == 0) CHECK(m.api == host::MidiConnection::Alsa && m.pattern == text.substr(5));
    if (text.rfind("raw:", 0) == 0) CHECK(m.api == host::MidiConnection::Raw && m.path == text.substr(4));
}

void drive_value(const std::string& text) {
    host::Drive d;
    std::string error;
    if (!host::parse_drive(text, d, error)) {
        CHECK(!error.empty());
        return;
    }
    CHECK(d.letter >= 'A' && d.letter <= 'Z');
    CHECK(d.dir == text.substr(2));
}

void command_line(const std::string& text) {
    std::vector<std::string> args = {"zemprax"};
    size_t at = 0;
    while (at <= text.size() && args.size() < 16) {
        const size_t end = std::min(text.find('\0', at), text.size());
        args.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // What parses must not start anything: help and version only print.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    host::Options options;
    const int code = host::parse_options(int(args.size()), argv.data(), options);
    CHECK(code == -1 || code == 0 || code == 2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Help, versions and refusals go nowhere (the sanitizers' reports still
    // reach standard error: they write to it themselves).
    std::cout.setstate(std::ios::failbit);
    std::cerr.setstate(std::ios::failbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            hex_text(text);
            break;
        case 1:
            midi_value(text);
            break;
        case 2:
            drive_value(text);
            break;
        default:
            command_line(text);
            break;
    }
    return 0;
}
