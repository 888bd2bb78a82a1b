// DOS file services on temporary host directories: drives and path rules,
// case-insensitive names, opens and their result codes, text file reading and
// writing, find-first, directory changes, devices and the exit flush.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pc/dos.h"
#include "pc/events.h"
#include "pc/machine.h"

namespace fs = std::filesystem;
using namespace pc::dos;

namespace {

struct Dirs {
    std::string c, d;
    Dirs() {
        c = make("c");
        d = make("d");
        reset_drives();
        EXPECT_TRUE(map_drive('C', c));
        EXPECT_TRUE(map_drive('D', d));
    }
    ~Dirs() {
        std::error_code ec;
        fs::remove_all(fs::path(c).parent_path(), ec);
    }
    static std::string base() {
        static std::string b = [] {
            std::string t = (fs::temp_directory_path() / "dostest-XXXXXX").string();
            if (!mkdtemp(t.data())) std::abort();
            return t;
        }();
        return b;
    }
    static std::string make(const char* n) {
        std::string p = base() + "/" + n;
        fs::create_directories(p);
        return p;
    }
};

void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o << bytes;
}

std::string get(const std::string& path) {
    std::ifstream i(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), {});
}

int open_in(TextFile& f, const std::string& name) {
    assign(f, name);
    return reset(f);
}

// All lines of a file by the line-by-line rule, each cut to max characters.
std::vector<std::string> lines_of(TextFile& f, int max = 255) {
    std::vector<std::string> out;
    std::string buf(static_cast<size_t>(max), '\0');
    while (!eof(f)) {
        int n = read_chars(f, buf.data(), max);
        out.emplace_back(buf.data(), static_cast<size_t>(n));
        readln(f);
    }
    return out;
}

}  // namespace

TEST(DosPaths, NamesResolveInsideTheDriveCaseInsensitively) {
    Dirs t;
    put(t.c + "/MidiFile.HEX", "A");
    put(t.c + "/Sub/Deep/x.txt", "B");
    put(t.d + "/onD.hex", "D");
    struct Case {
        const char* name;
        int code;
        const char* content;  // expected first byte when opened
    } cases[] = {
        {"C:\\MIDIFILE.HEX", 0, "A"},
        {"c:\\midifile.hex", 0, "A"},
        {"MIDIFILE.HEX", 0, "A"},
        {"C:\\MIDIFILE.HEX         ", 0, "A"},  // trailing blanks ignored
        {"C:/Sub/DEEP/X.TXT", 0, "B"},
        {"C:\\SUB\\.\\DEEP\\..\\DEEP\\X.TXT", 0, "B"},
        {"C:\\..\\..\\..\\MIDIFILE.HEX", 0, "A"},  // ".." at the root stays there
        {"C:\\SUB\\..\\..\\..\\MidiFile.hex", 0, "A"},
        {"D:\\ONd.HEX", 0, "D"},
        {"D:MIDIFILE.HEX", kFileNotFound, nullptr},
        {"C:\\NOPE.HEX", kFileNotFound, nullptr},
        {"C:\\NODIR\\MIDIFILE.HEX", kPathNotFound, nullptr},
        {"C:\\MIDIFILE.HEX\\X", kPathNotFound, nullptr},  // a file used as a directory
        {"Q:\\MIDIFILE.HEX", kInvalidDrive, nullptr},
        {"C:\\SUB", kAccessDenied, nullptr},  // a directory opened as a file
        {"C:\\", kFileNotFound, nullptr},
        {"", kFileNotFound, nullptr},
        {"   ", kFileNotFound, nullptr},
        {"C:\\*.HEX", kFileNotFound, nullptr},
        {"C:\\MIDIFILE.HE?", kFileNotFound, nullptr},
        {"C:\\S*\\X.TXT", kPathNotFound, nullptr},
        {"C:\\MIDI\x01.HEX", kFileNotFound, nullptr},
        {"1:\\X", kPathNotFound, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextFile f;
        EXPECT_EQ(open_in(f, c.name), c.code);
        if (c.code == 0) {
            char ch = 0;
            EXPECT_EQ(read_chars(f, &ch, 1), 1);
            EXPECT_EQ(std::string(1, ch), c.content);
            EXPECT_EQ(close(f), 0);
        } else {
            EXPECT_EQ(f.mode, Mode::Closed);
        }
    }
}

TEST(DosPaths, SymlinksAndSpecialFilesDoNotLeadOutOrHang) {
    Dirs t;
    std::string outside = Dirs::make("outside");
    put(outside + "/secret.txt", "S");
    put(t.c + "/in.txt", "I");
    ASSERT_EQ(symlink(outside.c_str(), (t.c + "/out").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (t.c + "/s.txt").c_str()), 0);
    ASSERT_EQ(symlink((t.c + "/in.txt").c_str(), (t.c + "/inlink.txt").c_str()), 0);
    ASSERT_EQ(mkfifo((t.c + "/fifo").c_str(), 0600), 0);
    TextFile f;
    EXPECT_EQ(open_in(f, "C:\\OUT\\SECRET.TXT"), kPathNotFound);
    EXPECT_EQ(open_in(f, "C:\\S.TXT"), kAccessDenied);
    assign(f, "C:\\S.TXT");
    EXPECT_EQ(rewrite(f), kAccessDenied);
    EXPECT_EQ(get(outside + "/secret.txt"), "S");
    EXPECT_EQ(open_in(f, "C:\\FIFO"), kAccessDenied);  // returns at once, no hang
    assign(f, "C:\\FIFO");
    EXPECT_EQ(rewrite(f), kAccessDenied);
    EXPECT_EQ(change_directory("C:\\OUT"), kPathNotFound);
    EXPECT_EQ(open_in(f, "C:\\INLINK.TXT"), 0);  // a link that stays inside is fine
    close(f);
    std::string host;
    EXPECT_EQ(resolve("C:\\S.TXT", host), kAccessDenied);
    EXPECT_EQ(resolve("C:\\..\\IN.TXT", host, true), 0);
    EXPECT_EQ(host, fs::canonical(t.c).string() + "/in.txt");
}

TEST(DosTextFiles, CreatingReusesAnExistingNameInAnotherCase) {
    Dirs t;
    put(t.c + "/MidiFile.HEX", "old contents");
    TextFile f;
    assign(f, "C:\\MIDIFILE.HEX");
    ASSERT_EQ(rewrite(f), 0);
    EXPECT_EQ(write(f, "F7 \r"), 0);
    EXPECT_EQ(close(f), 0);
    EXPECT_EQ(get(t.c + "/MidiFile.HEX"), "F7 \r");
    int entries = 0;
    for (auto& e : fs::directory_iterator(t.c)) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
    // A new name keeps the case it was typed in.
    assign(f, "C:\\NewOne.hex");
    ASSERT_EQ(rewrite(f), 0);
    close(f);
    EXPECT_TRUE(fs::exists(t.c + "/NewOne.hex"));
    // Creation errors.
    struct Case {
        const char* name;
        int code;
    } cases[] = {
        {"C:\\NODIR\\X.HEX", kPathNotFound},
        {"Q:\\X.HEX", kInvalidDrive},
        {"C:\\*.HEX", kPathNotFound},
        {"C:\\", kPathNotFound},
        {"", kPathNotFound},
    };
    fs::create_directory(t.c + "/adir");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        assign(f, c.name);
        EXPECT_EQ(rewrite(f), c.code);
    }
    assign(f, "C:\\ADIR");
    EXPECT_EQ(rewrite(f), kAccessDenied);
    EXPECT_TRUE(fs::is_directory(t.c + "/adir"));
}

TEST(DosTextFiles, WritesGoThroughTheBoundBuffer) {
    Dirs t;
    static char buffer[513];
    TextFile f;
    assign(f, "C:\\CAP.HEX");
    set_text_buf(f, buffer, sizeof buffer);
    ASSERT_EQ(rewrite(f), 0);
    std::string expect;
    for (int i = 0; i < 512; ++i) write_char(f, 'A'), expect += 'A';
    EXPECT_EQ(fs::file_size(t.c + "/CAP.HEX"), 0u);  // still in the buffer
    write_char(f, 'B');
    expect += 'B';
    // Buffer full: on the disk, which a search sees (and the host file has it
    // from then on: the disk's cache hands it over before anything looks).
    SearchRec rec;
    ASSERT_EQ(find_first("C:\\CAP.HEX", 0, rec), 0);
    EXPECT_EQ(rec.size, 513u);
    EXPECT_EQ(fs::file_size(t.c + "/CAP.HEX"), 513u);
    write(f, "xyz");
    expect += "xyz";
    EXPECT_EQ(flush(f), 0);
    EXPECT_EQ(get(t.c + "/CAP.HEX"), expect);
    EXPECT_EQ(close(f), 0);
    EXPECT_EQ(close(f), kFileNotOpen);
    // Reading it back, then appending to it.
    ASSERT_EQ(reset(f), 0);
    EXPECT_EQ(write(f, "no"), kFileNotOpenForOutput);
    ASSERT_EQ(append(f), 0);
    write(f, "END");
    EXPECT_EQ(close(f), 0);
    EXPECT_EQ(get(t.c + "/CAP.HEX"), expect + "END");
    // Append writes over a 0x1A near the end; a missing file cannot be appended.
    put(t.c + "/Z.TXT", std::string("abc\x1a", 4));
    assign(f, "C:\\Z.TXT");
    ASSERT_EQ(append(f), 0);
    write(f, "d");
    close(f);
    EXPECT_EQ(get(t.c + "/Z.TXT"), "abcd");
    assign(f, "C:\\MISSING.TXT");
    EXPECT_EQ(append(f), kFileNotFound);
    TextFile never;
    EXPECT_EQ(write(never, "x"), kFileNotOpen);
}

// A disk that takes only part of what it is given (a 1000-byte file-size limit
// here): the error is reported and stays, and the file is cut back to the last
// write that reached it whole, whether writes fit the 128-byte buffer or
// straddle it. The disk's cache hands the host a block at a time: a failure
// found when the cache goes to the host for something else (here: another
// file opened) is reported by the file's next write.
TEST(DosTextFiles, AFullDiskKeepsTheWholeWritesAndStaysReported) {
    Dirs t;
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1000, 1000};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    struct Case {
        size_t record;  // bytes in each write
        size_t kept;    // whole writes within 1000 bytes
    };
    for (const Case& c : {Case{32, 992}, Case{33, 990}, Case{50, 1000}, Case{300, 900}}) {
        SCOPED_TRACE(c.record);
        std::string record(c.record, 'x');
        for (size_t i = 0; i < c.record; i += 7) record[i] = static_cast<char>('0' + i % 10);
        TextFile f;
        assign(f, "C:\\BIG.HEX");
        ASSERT_EQ(rewrite(f), 0);
        int first_error_at = -1;
        for (int i = 0; i < 1000; ++i) {
            int e = write(f, record);
            if (e && first_error_at < 0) first_error_at = i;
        }
        ASSERT_GE(first_error_at, 0);
        EXPECT_EQ(write(f, "more"), kDiskWriteError);  // sticky
        EXPECT_EQ(close(f), kDiskWriteError);
        std::string expect;
        while (expect.size() < c.kept) expect += record;
        EXPECT_EQ(get(t.c + "/BIG.HEX"), expect);
    }
    // The cache goes to the host before another file is opened, and by its
    // event in machine time once its text has waited a moment.
    for (bool at_tick : {false, true}) {
        SCOPED_TRACE(at_tick ? "write-behind event" : "another file opened");
        TextFile f, other;
        assign(f, "C:\\BIG.HEX");
        ASSERT_EQ(rewrite(f), 0);
        for (int i = 0; i < 100; ++i) EXPECT_EQ(write(f, std::string(30, 'y')), 0);  // in the cache
        if (at_tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(pc::run_due_events());
        } else {
            assign(other, "C:\\OTHER.TXT");
            ASSERT_EQ(rewrite(other), 0);
            EXPECT_EQ(close(other), 0);
        }
        EXPECT_EQ(write(f, "z"), kDiskWriteError);
        EXPECT_EQ(close(f), kDiskWriteError);
        EXPECT_EQ(get(t.c + "/BIG.HEX"), std::string(990, 'y'));
    }
}

TEST(DosTextFiles, ReadingFollowsTheLineRules) {
    Dirs t;
    std::string bigline(1 << 20, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {}},
        {"cr", "ab\rcd\r", {"ab", "cd"}},
        {"cr lf", "ab\r\ncd\r\n", {"ab", "cd"}},
        {"lf only is one line", "ab\ncd\n", {"ab\ncd\n"}},
        {"cr lf lf", "ab\r\n\ncd", {"ab", "\ncd"}},
        {"no end", "ab\rcd", {"ab", "cd"}},
        {"empty lines", "\r\r\r", {"", "", ""}},
        {"sub ends it",
         std::string("ab\rc\x1a"
                     "d\rzz\r",
                     9),
         {"ab", "c"}},
        {"sub first",
         std::string("\x1a"
                     "ab",
                     3),
         {}},
        {"nul bytes", std::string("a\0b\r\0\r", 6), {std::string("a\0b", 3), std::string("\0", 1)}},
        {"long line", bigline + "\rok", {bigline, "ok"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(t.c + "/T.TXT", c.bytes);
        TextFile f;
        ASSERT_EQ(open_in(f, "C:\\T.TXT"), 0);
        EXPECT_EQ(lines_of(f, 2 << 20), c.lines);
        EXPECT_TRUE(eof(f));
        close(f);
    }
}

TEST(DosTextFiles, ReadCharsEolnSkipBlanksAndPositions) {
    Dirs t;
    // Lines across the 64 KiB block boundary of the host reads.
    std::string s;
    while (s.size() < 70000) s += "F0 41 10 42 12 40 00 7F 00 41 F7 \r";
    s += "  \t\r\n  90";
    put(t.c + "/T.TXT", s);
    TextFile f;
    ASSERT_EQ(open_in(f, "C:\\T.TXT"), 0);
    char buf[64];
    EXPECT_FALSE(eoln(f));
    EXPECT_EQ(read_chars(f, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "F0 41");
    EXPECT_EQ(input_position(f), 5u);
    uint64_t mark = input_position(f);
    int n = read_chars(f, buf, 64);
    EXPECT_EQ(n, 28);
    EXPECT_TRUE(eoln(f));
    EXPECT_EQ(read_chars(f, buf, 64), 0);
    readln(f);
    EXPECT_EQ(input_position(f), 34u);
    // Count the lines to the end and check the blanks before the last group.
    int lines = 1;
    uint64_t last_line_start = 0;
    while (!eof(f)) {
        last_line_start = input_position(f);
        if (last_line_start + 34 > s.size() - 9) break;
        readln(f);
        ++lines;
    }
    EXPECT_EQ(static_cast<size_t>(lines) * 34, s.size() - 9);
    EXPECT_EQ(last_line_start, s.size() - 9);
    EXPECT_FALSE(skip_blanks_eof(f));
    EXPECT_EQ(read_chars(f, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "90");
    EXPECT_TRUE(skip_blanks_eof(f));
    EXPECT_TRUE(eof(f));
    // Back to a kept place, near and far.
    EXPECT_EQ(seek_input(f, mark), 0);
    EXPECT_EQ(read_chars(f, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), " 10");
    EXPECT_EQ(seek_input(f, 68000), 0);
    EXPECT_EQ(input_position(f), 68000u);
    EXPECT_EQ(seek_input(f, s.size() + 100), 0);
    EXPECT_TRUE(eof(f));
    close(f);
    // The view of the buffered input.
    ASSERT_EQ(reset(f), 0);
    std::string_view v = peek_input(f);
    ASSERT_GE(v.size(), 5u);
    EXPECT_EQ(v.substr(0, 5), "F0 41");
    consume_input(f, 3);
    EXPECT_EQ(read_chars(f, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "41");
    close(f);
    EXPECT_TRUE(eof(f));  // closed
}

TEST(DosFind, AttributeMaskAndWildcards) {
    Dirs t;
    put(t.c + "/MidiFile.HEX", "12");
    put(t.c + "/two.hex", "");
    put(t.c + "/NOEXT", "");
    put(t.c + "/.hidden.hex", "");
    fs::create_directory(t.c + "/Sub.hex");
    auto names = [](const char* pat, uint8_t mask) {
        std::vector<std::string> out;
        SearchRec r;
        int e = find_first(pat, mask, r);
        while (e == 0) {
            out.push_back(r.name);
            e = find_next(r);
        }
        EXPECT_TRUE(e == kNoMoreFiles || e == kFileNotFound) << e;
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names("C:\\*.HEX", 0), (V{"MidiFile.HEX", "two.hex"}));
    EXPECT_EQ(names("C:\\*.HEX", kAttrDirectory), (V{"MidiFile.HEX", "Sub.hex", "two.hex"}));
    EXPECT_EQ(names("C:\\*.HEX", kAttrHidden), (V{".hidden.hex", "MidiFile.HEX", "two.hex"}));
    EXPECT_EQ(names("C:\\*", 0), (V{"NOEXT"}));
    EXPECT_EQ(names("C:\\*.*", 0), (V{"MidiFile.HEX", "NOEXT", "two.hex"}));
    EXPECT_EQ(names("C:\\T?O.HEX", 0), (V{"two.hex"}));
    EXPECT_EQ(names("C:\\TWO?.HEX", 0), (V{"two.hex"}));  // '?' also matches the end
    EXPECT_EQ(names("C:\\T?.HEX", 0), V{});
    EXPECT_EQ(names("c:\\midifile.hex   ", 0x10), (V{"MidiFile.HEX"}));
    SearchRec r;
    EXPECT_EQ(find_first("C:\\MIDIFILE.HEX", 0x10, r), 0);
    EXPECT_EQ(r.size, 2u);
    EXPECT_EQ(r.attr & kAttrDirectory, 0);
    EXPECT_EQ(find_first("C:\\NONE.HEX", 0x10, r), kFileNotFound);
    EXPECT_EQ(find_first("C:\\NODIR\\X.HEX", 0x10, r), kPathNotFound);
    EXPECT_EQ(find_first("Q:\\X.HEX", 0x10, r), kPathNotFound);
    EXPECT_EQ(find_first("C:\\SUB.HEX", 0, r), kFileNotFound);
    EXPECT_EQ(find_first("C:\\SUB.HEX", 0x10, r), 0);
    EXPECT_NE(r.attr & kAttrDirectory, 0);
}

// The search is the directory as find-first read it: a name that goes before
// find-next reaches it is passed over, one added meanwhile is not part of it,
// and no name comes twice or is skipped for the changes around it.
TEST(DosFind, FindNextWalksTheDirectoryAsFindFirstReadIt) {
    Dirs t;
    for (const char* n : {"a.hex", "b.hex", "c.hex", "d.hex"}) put(t.c + "/" + n, "");
    auto rest = [](SearchRec& r) {
        std::vector<std::string> out;
        int e;
        while ((e = find_next(r)) == 0) out.push_back(r.name);
        EXPECT_EQ(e, kNoMoreFiles);
        return out;
    };
    using V = std::vector<std::string>;
    SearchRec r;
    ASSERT_EQ(find_first("C:\\*.HEX", 0, r), 0);
    EXPECT_STREQ(r.name, "a.hex");
    fs::remove(t.c + "/a.hex");  // the one just found
    fs::remove(t.c + "/c.hex");  // one still ahead
    put(t.c + "/aa.hex", "");
    put(t.c + "/b2.hex", "");
    EXPECT_EQ(rest(r), (V{"b.hex", "d.hex"}));
    EXPECT_EQ(find_next(r), kNoMoreFiles);  // and stays at its end
    // A new search sees the directory as it is now.
    ASSERT_EQ(find_first("C:\\*.HEX", 0, r), 0);
    EXPECT_STREQ(r.name, "aa.hex");
    EXPECT_EQ(rest(r), (V{"b.hex", "b2.hex", "d.hex"}));
    // A search that fails leaves nothing of the one before to go on with.
    ASSERT_EQ(find_first("C:\\*.HEX", 0, r), 0);
    EXPECT_EQ(find_first("C:\\NODIR\\*.HEX", 0, r), kPathNotFound);
    EXPECT_EQ(find_next(r), kNoMoreFiles);
    ASSERT_EQ(find_first("C:\\*.HEX", 0, r), 0);
    EXPECT_EQ(find_first("C:\\*.TXT", 0, r), kFileNotFound);
    EXPECT_EQ(find_next(r), kNoMoreFiles);
}

TEST(DosDirectories, ChangeDirectoryFollowsDosRules) {
    Dirs t;
    fs::create_directories(t.c + "/Midi/Deep");
    fs::create_directories(t.d + "/Other");
    put(t.c + "/Midi/in.hex", "M");
    put(t.c + "/file.txt", "F");
    std::string croot = fs::canonical(t.c).string();
    std::string droot = fs::canonical(t.d).string();
    struct Step {
        const char* to;
        int code;
        const char* cwd;   // current_directory() afterwards
        std::string host;  // the host process's directory afterwards
    } steps[] = {
        {"", 0, "C:\\", croot},
        {"midi", 0, "C:\\Midi", croot + "/Midi"},
        {"DEEP   ", 0, "C:\\Midi\\Deep", croot + "/Midi/Deep"},
        {"..\\..\\..\\..", 0, "C:\\", croot},
        {"C:\\MIDI\\DEEP\\..", 0, "C:\\Midi", croot + "/Midi"},
        {"NOPE", kPathNotFound, "C:\\Midi", croot + "/Midi"},
        {"\\FILE.TXT", kPathNotFound, "C:\\Midi", croot + "/Midi"},
        {"q:", kInvalidDrive, "C:\\Midi", croot + "/Midi"},
        {"Q:\\X", kInvalidDrive, "C:\\Midi", croot + "/Midi"},
        {"d:", 0, "D:\\", droot},
        {"other", 0, "D:\\Other", droot + "/Other"},
        {"C:", 0, "C:\\Midi", croot + "/Midi"},  // C: kept its own directory
        {"D:\\", 0, "D:\\", droot},
        {"C:\\", 0, "C:\\", croot},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.to);
        EXPECT_EQ(change_directory(s.to), s.code);
        EXPECT_EQ(current_directory(), s.cwd);
        EXPECT_EQ(fs::current_path().string(), s.host);
    }
    EXPECT_EQ(change_directory("MIDI"), 0);
    TextFile f;
    ASSERT_EQ(open_in(f, "IN.HEX"), 0);  // a relative name uses the current directory
    close(f);
    EXPECT_EQ(open_in(f, "C:IN.HEX"), 0);
    close(f);
    EXPECT_EQ(current_directory('D'), "D:\\");
    EXPECT_EQ(current_drive(), 'C');
    EXPECT_TRUE(drive_mapped('d'));
    EXPECT_FALSE(drive_mapped('Q'));
}

namespace {
std::string g_printed;
bool g_jammed = false;
size_t printer_ok(const char* d, size_t n) {
    if (g_jammed) return 0;
    g_printed.append(d, n);
    return n;
}
size_t printer_jammed(const char*, size_t) { return 0; }
size_t other_device(const char*, size_t n) { return n; }
}  // namespace

TEST(DosDevices, PrinterNamesOpenTheDevice) {
    Dirs t;
    register_device("LPT1", printer_ok);
    register_device("PRN", printer_ok);
    TextFile f;
    for (const char* name : {"LPT1", "lpt1:", "PRN  "}) {
        SCOPED_TRACE(name);
        g_printed.clear();
        assign(f, name);
        ASSERT_EQ(rewrite(f), 0);
        EXPECT_EQ(write(f, "HELLO\r\n"), 0);
        EXPECT_EQ(g_printed, "HELLO\r\n");  // at once, not when a buffer fills
        EXPECT_EQ(close(f), 0);
    }
    EXPECT_FALSE(fs::exists(t.c + "/LPT1"));
    register_device("LPT1", printer_jammed);
    assign(f, "LPT1");
    ASSERT_EQ(append(f), 0);
    EXPECT_EQ(write(f, "X"), kDiskWriteError);
    EXPECT_EQ(write(f, "Y"), kDiskWriteError);
    EXPECT_EQ(close(f), kDiskWriteError);
    assign(f, "LPT1");
    ASSERT_EQ(reset(f), 0);
    EXPECT_TRUE(eof(f));
    close(f);
}

// A file open on a device is tried again with every write, so a printer that
// comes back takes the next write; devices registered while it is open leave it
// on its own device; read from, a device is at its end at once.
TEST(DosDevices, AFileOpenOnADeviceFollowsThePrinter) {
    Dirs t;
    register_device("LPT1", printer_ok);
    g_printed.clear();
    TextFile f;
    assign(f, "LPT1");
    ASSERT_EQ(rewrite(f), 0);
    g_jammed = true;
    EXPECT_EQ(write(f, "lost"), kDiskWriteError);
    g_jammed = false;
    EXPECT_EQ(write(f, "kept"), 0);
    for (int i = 0; i < 40; ++i) register_device("DEV" + std::to_string(i), other_device);
    EXPECT_EQ(write(f, "\r\n"), 0);
    EXPECT_EQ(close(f), 0);
    EXPECT_EQ(g_printed, "kept\r\n");
    ASSERT_EQ(reset(f), 0);
    char c;
    EXPECT_EQ(read_chars(f, &c, 1), 0);
    EXPECT_TRUE(eoln(f));
    EXPECT_TRUE(peek_input(f).empty());
    EXPECT_EQ(seek_input(f, 10), 0);
    EXPECT_TRUE(eof(f));
    EXPECT_EQ(write(f, "x"), kFileNotOpenForOutput);
    close(f);
    EXPECT_FALSE(fs::exists(t.c + "/LPT1"));
}

TEST(DosExit, OpenOutputFilesAreFlushedOnExit) {
    Dirs t;
    static TextFile f;  // still open when the program is ended
    static char buffer[513];
    assign(f, "C:\\CAPTURE.HEX");
    set_text_buf(f, buffer, sizeof buffer);
    ASSERT_EQ(rewrite(f), 0);
    write(f, "F0 41 F7 \r90 ");
    TextFile closed;
    assign(closed, "C:\\OTHER.HEX");
    ASSERT_EQ(rewrite(closed), 0);
    write(closed, "AA ");
    EXPECT_EQ(close(closed), 0);
    EXPECT_EQ(get(t.c + "/CAPTURE.HEX"), "");
    pc::run_exit_hooks();
    EXPECT_EQ(get(t.c + "/CAPTURE.HEX"), "F0 41 F7 \r90 ");
    EXPECT_EQ(f.mode, Mode::Closed);
    EXPECT_EQ(get(t.c + "/OTHER.HEX"), "AA ");
    // A file opened after the hooks ran is flushed by the next run as well.
    ASSERT_EQ(rewrite(f), 0);
    write(f, "90 3C ");
    pc::run_exit_hooks();
    EXPECT_EQ(get(t.c + "/CAPTURE.HEX"), "90 3C ");
}

TEST(DosExit, AProgramEndedFromOutsideKeepsWhatItWrote) {
    Dirs t;
    EXPECT_EXIT(
        {
            static TextFile f;
            static char buffer[513];
            assign(f, "C:\\CAPTURE.HEX");
            set_text_buf(f, buffer, sizeof buffer);
            if (rewrite(f) != 0) std::_Exit(99);
            for (int i = 0; i < 1000; ++i) write(f, "F0 ");
            pc::request_exit(3);  // as SIGTERM does
            pc::delivery_point();
            std::_Exit(98);  // not reached
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(fs::file_size(t.c + "/CAPTURE.HEX"), 3000u);
}
