// MIDI capture into a HEX text file: the file-name dialog, the capture itself
// and the offer to view the result. MIDIREADER runs the three in order; the
// System Exclusive command runs them with its message in between.
#include <cstdio>

#include "hexfile/hexfile.h"
#include "mcc/mcc.h"
#include "midi/capture.h"
#include "midi/midi.h"
#include "pc/chars.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "units/keybrd.h"
#include "units/video.h"

namespace crt = pc::crt;
namespace dos = pc::dos;

ShortString CAPTURENAME;

// The capture file lives in static storage so that an orderly end of the program
// in the middle of a capture (SIGTERM, SIGHUP) can still close it.
static dos::TextFile CAPTUREFILE;
static bool CAPTUREFILEOPEN = false;    // the file is open for appending
static bool CAPTUREDRIVERBUSY = false;  // receive handler selected, card in UART mode
static bool CAPTUREHOOKED = false;

static void CAPTUREEXITHOOK() {
    if (CAPTUREFILEOPEN) {
        CAPTUREFILEOPEN = false;
        dos::close(CAPTUREFILE);
    }
    if (CAPTUREDRIVERBUSY) {
        CAPTUREDRIVERBUSY = false;
        MCC_SET_NOSLIH();
        MCC_RESET();
        MCC_FLUSH();
    }
}

static void HOOKCAPTURE() {
    if (!CAPTUREHOOKED) {
        CAPTUREHOOKED = true;
        pc::add_exit_hook(CAPTUREEXITHOOK);
    }
}

void CLEARROW(uint8_t y) {
    crt::gotoxy(1, y);
    crt::clreol();
}

static volatile int PAUSECOUNTER;

void COUNTINGPAUSE() {
    for (int i = 1; i <= 10000; ++i) PAUSECOUNTER = i;
}

ShortString JOIN(std::initializer_list<std::string_view> parts) {
    ShortString s;
    int n = 0;
    for (std::string_view p : parts)
        for (char c : p)
            if (n < 255) s[++n] = static_cast<unsigned char>(c);
    s.set_length(n);
    return s;
}

ShortString CAPTUREPATH() { return JOIN({"C:\\", CAPTURENAME.view(), ".HEX"}); }

static void CLEARMESSAGEROWS() {
    CLEARROW(24);
    CLEARROW(25);
}

// A file error of the dialog: the path on row 25, the message on row 24, the
// error tone. The caller reads the answer.
static void SHOWFILEERROR(const ShortString& path, std::string_view message) {
    CLEARMESSAGEROWS();
    ERRORCLICK();
    CENTER(25, path.view(), 15, 0);
    CENTER(24, message, 8, 7);
}

// A file error that needs only a key press to go on.
static void FILEERRORKEY(const ShortString& path, std::string_view message) {
    SHOWFILEERROR(path, message);
    CH = crt::readkey();
    CLEARMESSAGEROWS();
}

static void ASKNEWNAME() { INPUTSTRING(CAPTURENAME, 60, 1, 8, 15, 0, {CARRIAGERETURN, UPARROW, ESCAPEKEY}); }

bool CAPTUREFILEDIALOG(CAPTUREKIND kind) {
    CAPTURENAME = "MidiFile";
    crt::clrscr();
    CENTER(2, " Press any key to end Midi Reader ", 8, 7);
    for (;;) {
        ShortString path = CAPTUREPATH();
        dos::assign(CAPTUREFILE, path.view());
        dos::set_text_buf(CAPTUREFILE, TEXTBUFFER, sizeof TEXTBUFFER);
        dos::SearchRec rec;
        int doserror = dos::find_first(path.view(), dos::kAttrDirectory, rec);

        if (doserror == 0) {
            SHOWFILEERROR(path, " File already exists!   OverWrite? (Y/N) ");
            do {
                INKEY(CH, FK, KEY);
                CH = pc::upcase(CH);
            } while (CH != 'Y' && CH != 'N');
            CLEARMESSAGEROWS();
            if (CH == 'N') {
                XYSTRING(60, 2, " ^New Name? ", 8, 7);
                ASKNEWNAME();
                continue;
            }
        } else if (doserror == dos::kPathNotFound) {
            FILEERRORKEY(path, " File Path or Name Error,  Press any key ");
            ASKNEWNAME();
            continue;
        }

        if (dos::rewrite(CAPTUREFILE) != 0) {
            FILEERRORKEY(path, " File Creation Error,  Press any key ");
            return false;
        }
        dos::close(CAPTUREFILE);

        if (dos::reset(CAPTUREFILE) != 0) {
            CLEARROW(25);
            CENTER(25, " Unable to open file ! ", 8, 7);
            ERRORCLICK();
            CH = crt::readkey();
            if (kind == SYSEXCAPTURE) return false;
            continue;  // the file exists now: the overwrite question comes next
        }
        dos::close(CAPTUREFILE);

        dos::set_text_buf(CAPTUREFILE, TEXTBUFFER, sizeof TEXTBUFFER);
        if (dos::append(CAPTUREFILE) != 0) {
            // The file was just created and read, yet cannot be written: there
            // is no point in asking again.
            FILEERRORKEY(path, " File Creation Error,  Press any key ");
            return false;
        }
        HOOKCAPTURE();
        CAPTUREFILEOPEN = true;
        return true;
    }
}

// Closes the capture file; the result is the file's error code (a final write
// that failed shows up here).
static int CLOSECAPTUREFILE() {
    int code = dos::close(CAPTUREFILE);
    CAPTUREFILEOPEN = false;
    return code;
}

static void RESTDRIVER() {
    MCC_SET_NOSLIH();
    MCC_RESET();
    MCC_FLUSH();
    CAPTUREDRIVERBUSY = false;
}

// "Total bytes received = " and the count right-aligned in 15 characters
// (38 characters), without the cost of a formatted print on every byte.
static void FORMATCOUNT(char* line, int32_t count) {
    static const char TITLE[] = "Total bytes received = ";
    for (int i = 0; i < 23; ++i) line[i] = TITLE[i];
    int pos = 37;
    uint32_t v = static_cast<uint32_t>(count < 0 ? -static_cast<int64_t>(count) : count);
    do {
        line[pos--] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && pos >= 23);
    if (count < 0 && pos >= 23) line[pos--] = '-';
    while (pos >= 23) line[pos--] = ' ';
}

// The count in the line one more than the line shows (a count above 0 whose
// digits are all 9 grows by one digit); false when it has no room left.
static bool COUNTUP(char* line) {
    for (int pos = 37; pos >= 23; --pos) {
        char& c = line[pos];
        if (c == '9') {
            c = '0';
            continue;
        }
        if (c == ' ') {
            c = '1';
            return true;
        }
        if (c < '0' || c > '8') return false;
        ++c;
        return true;
    }
    return false;
}

void CAPTURESTAGE(CAPTUREKIND kind, const uint8_t* message, int message_count) {
    crt::clrscr();
    CENTER(2, " Press any key to stop Midi Reader ", 8, 7);
    CENTER(25, JOIN({" Collecting HEX in text file   C:\\", CAPTURENAME.view(), ".HEX "}).view(), 8, 7);
    BOX2(13, 4, 63, 21, 15, 0);
    crt::window(14, 5, 62, 20);
    FLUSHKEY();

    int16_t linecounter = 0;
    int32_t bytecount = 0;
    int16_t lastvalue;
    int writeerror = 0;

    CAPTUREDRIVERBUSY = true;
    MCC_SET_RECEIVESLIH();
    MCC_COMMAND(0x3F);
    if (kind == SYSEXCAPTURE)
        for (int i = 0; i < message_count; ++i) MCC_PUT(message[i]);

    char countline[48];
    char group[4];
    while (!crt::keypressed()) {
        lastvalue = MCC_GET();
        if (kind == READERCAPTURE ? (lastvalue < 0 || lastvalue > 254) : ((lastvalue & 0xFF) == 0xFF)) continue;
        const int grouplength = HEXGROUPTEXT(static_cast<uint8_t>(lastvalue), linecounter, group);
        bytecount = bytecount + 1;
        // The line showed bytecount - 1: counted up in place, as FORMATCOUNT
        // would write it.
        if (bytecount <= 1 || !COUNTUP(countline)) FORMATCOUNT(countline, bytecount);
        XYSTRING(1, 1, std::string_view(countline, 38), 15, 0);
        crt::write(std::string_view(group, 3));
        writeerror = dos::write(CAPTUREFILE, std::string_view(group, 3));
        if (grouplength == 4) {  // the group closed its line
            crt::writeln();
            if (writeerror == 0) writeerror = dos::write_char(CAPTUREFILE, group[3]);
        }
        if (writeerror != 0) break;  // the disk takes no more: stop, keep what is there
    }

    if (kind == SYSEXCAPTURE) {
        if (writeerror == 0)
            for (int i = 0; i < 10000; ++i) crt::keypressed();
        int code = CLOSECAPTUREFILE();
        if (writeerror == 0) writeerror = code;
        RESTDRIVER();
    } else {
        RESTDRIVER();
        int code = CLOSECAPTUREFILE();
        if (writeerror == 0) writeerror = code;
    }

    if (writeerror != 0) {
        crt::window(1, 1, 80, 25);
        SHOWFILEERROR(CAPTUREPATH(), " File Write Error,  Press any key ");
        FLUSHKEY();
        CH = crt::readkey();
    }
}

void CAPTUREVIEWOFFER(CAPTUREKIND kind) {
    crt::window(1, 1, 80, 25);
    crt::clrscr();
    CENTER(2, JOIN({" Scan through HEX file ", CAPTURENAME.view(), ".HEX ?  (Y/N) "}).view(), 8, 7);
    FLUSHKEY();
    if (kind == SYSEXCAPTURE) {
        do {
            INKEY(CH, FK, KEY);
            CH = pc::upcase(CH);
        } while (CH != 'Y' && CH != 'N');
    } else {
        INKEY(CH, FK, KEY);
        CH = pc::upcase(CH);
    }
    if (CH == 'Y') TRAKLENSFILE(CAPTUREPATH());
}

void MIDIREADER() {
    if (!CAPTUREFILEDIALOG(READERCAPTURE)) return;
    CAPTURESTAGE(READERCAPTURE, nullptr, 0);
    CAPTUREVIEWOFFER(READERCAPTURE);
}
