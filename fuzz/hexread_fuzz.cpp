// The two reading rules of a HEX text file and HEXTOWORD on any file content.
//
// The input is the file, written to a temporary drive C: and read back through
// the DOS text files the readers use:
//  - group by group (HEXREADGROUP, HEXREADBYTE): the groups and bytes must be
//    those the rule gives when it is worked out on the raw bytes here;
//  - line by line (TEXTFILESIZE's count, with either set of vector
//    instructions; and 48 characters a line through the text file's line
//    reads, as the viewer keeps them): the same;
//  - HEXTOWORD on every run of up to six characters at the start of the file.
// The text file's read buffer size is taken from the input's length, so the
// readers meet buffer boundaries at every place.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "hexfile/hexfile.h"
#include "pc/dos.h"
#include "pc/shortstring.h"

namespace {

std::string g_dir;
std::string g_cwd;  // the DOS services move the process along with drive C:

void setup_once() {
    if (!g_dir.empty()) return;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) fail("getcwd");
    g_cwd = cwd;
    char templ[] = "/tmp/zemprax-hexfuzz-XXXXXX";
    if (!mkdtemp(templ)) fail("mkdtemp");
    g_dir = templ;
    std::atexit([] {
        std::remove((g_dir + "/FUZZ.HEX").c_str());
        rmdir(g_dir.c_str());
    });
}

// ---- the rules, worked out on the raw bytes ---------------------------------------

uint16_t model_hextoword(const unsigned char* s, size_t n) {
    if (n > 4) n = 4;
    if (n == 0) return 0;
    uint16_t sum = 0, weight = 1;
    for (size_t i = n; i-- > 0;) {
        unsigned char c = s[i];
        unsigned d;
        if (c == ' ')
            d = 0;
        else if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return 0;
        sum = static_cast<uint16_t>(sum + d * weight);
        weight = static_cast<uint16_t>(weight * 16);
    }
    return sum;
}

// The physical end of the text: the first 0x1A ends the file for both rules.
size_t logical_end(const uint8_t* d, size_t n) {
    const void* p = std::memchr(d, 0x1A, n);
    return p ? static_cast<size_t>(static_cast<const uint8_t*>(p) - d) : n;
}

std::vector<std::string> model_groups(const uint8_t* d, size_t n) {
    std::vector<std::string> out;
    size_t end = logical_end(d, n), i = 0;
    for (;;) {
        while (i < end && d[i] <= 0x20) ++i;
        if (i >= end) return out;
        std::string g;
        while (g.size() < 2 && i < end && d[i] != 0x0D) g.push_back(static_cast<char>(d[i++]));
        out.push_back(g);
    }
}

std::vector<std::string> model_lines(const uint8_t* d, size_t n, size_t keep) {
    std::vector<std::string> out;
    size_t end = logical_end(d, n), i = 0;
    while (i < end) {
        size_t start = i;
        while (i < end && d[i] != 0x0D) ++i;
        out.emplace_back(reinterpret_cast<const char*>(d + start), std::min(i - start, keep));
        if (i < end) {  // at the 0x0D
            ++i;
            if (i < end && d[i] == 0x0A) ++i;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    namespace dos = pc::dos;
    dos::reset_drives();
    if (!dos::map_drive('C', g_dir)) fail("map_drive");
    {
        std::ofstream out(g_dir + "/FUZZ.HEX", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    static const size_t kBufSizes[] = {1, 2, 3, 5, 16, 47, 128, 513};
    const size_t bufsize = kBufSizes[size % (sizeof kBufSizes / sizeof kBufSizes[0])];
    std::vector<char> textbuf(bufsize);

    // HEXTOWORD on runs of 0..6 characters.
    for (size_t n = 0; n <= 6 && n <= size; ++n) {
        ShortString s(std::string_view(reinterpret_cast<const char*>(data), n));
        CHECK(HEXTOWORD(s) == model_hextoword(data, n));
    }

    // Group by group.
    const std::vector<std::string> groups = model_groups(data, size);
    {
        dos::TextFile f;
        dos::assign(f, "C:\\FUZZ.HEX");
        dos::set_text_buf(f, textbuf.data(), textbuf.size());
        CHECK(dos::reset(f) == 0);
        ShortString g;
        size_t k = 0;
        while (HEXREADGROUP(f, g)) {
            CHECK(k < groups.size());
            CHECK(g.length() >= 1 && g.length() <= 2);
            CHECK(g.view() == groups[k]);
            ++k;
        }
        CHECK(k == groups.size());
        CHECK(!HEXREADGROUP(f, g));  // finished stays finished
        dos::close(f);
    }
    {
        dos::TextFile f;
        dos::assign(f, "C:\\FUZZ.HEX");
        CHECK(dos::reset(f) == 0);
        uint8_t b = 0;
        size_t k = 0;
        while (HEXREADBYTE(f, b)) {
            CHECK(k < groups.size());
            const std::string& g = groups[k];
            CHECK(b == (model_hextoword(reinterpret_cast<const unsigned char*>(g.data()), g.size()) & 0xFF));
            ++k;
        }
        CHECK(k == groups.size());
        dos::close(f);
    }

    // Line by line: the count, and 48 characters of each line.
    const std::vector<std::string> lines = model_lines(data, size, 48);
    for (bool wide : {true, false}) {  // both sets of vector instructions of the count
        HEXSCANWIDE = wide;
        CHECK(TEXTFILESIZE(ShortString("C:\\FUZZ.HEX")) == static_cast<int32_t>(lines.size()));
    }
    {
        dos::TextFile f;
        dos::assign(f, "C:\\FUZZ.HEX");
        dos::set_text_buf(f, textbuf.data(), textbuf.size());
        CHECK(dos::reset(f) == 0);
        size_t k = 0;
        char line[49];
        while (!dos::eof(f)) {
            CHECK(k < lines.size());
            std::memset(line, 0x55, sizeof line);
            int got = dos::read_chars(f, line, 48);
            CHECK(got >= 0 && got <= 48);
            CHECK(line[48] == 0x55);  // nothing beyond the asked count
            CHECK(std::string(line, static_cast<size_t>(got)) == lines[k]);
            dos::readln(f);
            ++k;
        }
        CHECK(k == lines.size());
        dos::close(f);
    }
    if (chdir(g_cwd.c_str()) != 0) fail("chdir");
    return 0;
}
