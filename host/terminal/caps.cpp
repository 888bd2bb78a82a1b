/*
 * Fills a Caps from the terminfo description of one terminal type. Caps::load makes that type the
 * current terminal of the curses library, and the lookup helpers all query the current terminal,
 * so they mean nothing until setupterm has succeeded. Strings are copied without their padding,
 * and key strings are paired with PC keystrokes in a table. Caps::expand works later on the stored
 * strings, filling in their parameters just before use.
 */
#include "host/terminal/caps.h"

#include <curses.h>
#include <term.h>
#undef lines  // term.h names every capability; this one is a member here

#include <cstring>

#include "host/keys.h"

namespace host::term {
namespace {

const char* raw_string(const char* capname) {
    const char* s = tigetstr(capname);
    // tigetstr has two failure values: null for a capability the terminal lacks and -1 for a name
    // that is not a string capability. Both become null here, so callers need one test.
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return nullptr;
    return s;
}

std::string string_cap(const char* capname) {
    const char* s = raw_string(capname);
    return s ? without_padding(s) : std::string();
}

// tigetflag returns -1 for a name that is not a boolean capability, so a plain truth test would
// take that as set.
bool flag_cap(const char* capname) { return tigetflag(capname) > 0; }

int number_cap(const char* capname) {
    // Absent and non-numeric capabilities come back negative; they become 0, which Caps uses for
    // "none".
    const int n = tigetnum(capname);
    return n > 0 ? n : 0;
}

// Terminal types that take the xterm window title (OSC 2) though their
// descriptions do not say so.
bool known_title_terminal(const std::string& name) {
    // Matched as prefixes, so "xterm" also covers "xterm-256color". "st-" keeps its dash so that
    // other names starting with "st" do not match; plain "st" is compared whole below.
    static const char* const kPrefixes[] = {"xterm",     "rxvt",  "urxvt", "tmux",    "screen", "putty",
                                            "alacritty", "kitty", "foot",  "konsole", "gnome",  "vte",
                                            "wezterm",   "iterm", "st-",   "contour"};
    for (const char* p : kPrefixes)
        if (name.compare(0, std::strlen(p), p) == 0) return true;
    return name == "st";
}

void add_key(KeyTable& keys, const char* capname, pc::Keystroke k) {
    const char* s = raw_string(capname);
    // A key that is absent or has an empty string gets no entry.
    if (s && *s) keys.emplace_back(without_padding(s), k);
}

void read_keys(KeyTable& keys) {
    add_key(keys, "kcuu1", {0, scan::kUp});
    add_key(keys, "kcud1", {0, scan::kDown});
    add_key(keys, "kcub1", {0, scan::kLeft});
    add_key(keys, "kcuf1", {0, scan::kRight});
    add_key(keys, "khome", {0, scan::kHome});
    add_key(keys, "ka1", {0, scan::kHome});
    add_key(keys, "kend", {0, scan::kEnd});
    add_key(keys, "kc1", {0, scan::kEnd});
    add_key(keys, "kpp", {0, scan::kPgUp});
    add_key(keys, "ka3", {0, scan::kPgUp});
    add_key(keys, "knp", {0, scan::kPgDn});
    add_key(keys, "kc3", {0, scan::kPgDn});
    add_key(keys, "kich1", {0, scan::kIns});
    add_key(keys, "kdch1", {0, scan::kDel});
    add_key(keys, "kcbt", {0, scan::kShiftTab});
    add_key(keys, "kent", {0x0D, scan::kEnter});
    add_key(keys, "kb2", {'5', scan::kPadCentre});
    char name[16];
    for (int n = 1; n <= 12; ++n) {
        // The codes for F1 to F10 are consecutive, while F11 and F12 have constants of their own;
        // the same holds for the three modified sets.
        const uint8_t plain = n <= 10 ? uint8_t(scan::kF1 + n - 1) : (n == 11 ? scan::kF11 : scan::kF12);
        const uint8_t shifted =
            n <= 10 ? uint8_t(scan::kShiftF1 + n - 1) : (n == 11 ? scan::kShiftF11 : scan::kShiftF12);
        const uint8_t ctrl = n <= 10 ? uint8_t(scan::kCtrlF1 + n - 1) : (n == 11 ? scan::kCtrlF11 : scan::kCtrlF12);
        const uint8_t alt = n <= 10 ? uint8_t(scan::kAltF1 + n - 1) : (n == 11 ? scan::kAltF11 : scan::kAltF12);
        // F13.. F24 are the shifted keys, F25.. F36 with Ctrl, F49.. F60 with Alt.
        const struct {
            int offset;
            uint8_t code;
        } kinds[] = {{0, plain}, {12, shifted}, {24, ctrl}, {48, alt}};
        // For n = 3 this looks up kf3, kf15, kf27 and kf51.
        for (const auto& kind : kinds) {
            std::snprintf(name, sizeof name, "kf%d", n + kind.offset);
            add_key(keys, name, {0, kind.code});
        }
    }
}

}  // namespace

std::string without_padding(const char* s) {
    std::string out;
    for (const char* p = s; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                // Leaves p on the '>', which the loop's own increment then skips: "ab$<5>c"
                // becomes "abc". A "$<" with no '>' after it is kept as ordinary text.
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

bool Caps::load(const std::string& term, int fd, Caps& caps, std::string& error) {
    int status = 0;
    // Passing a status pointer makes setupterm return on failure; with a null one it would print a
    // message and exit the program.
    if (setupterm(term.c_str(), fd, &status) != OK) {
        error = status == -1 ? "no terminal descriptions (terminfo) on this system"
                             : "cannot use terminal type '" + term + "' (no terminfo description)";
        return false;
    }
    // Reset only after setupterm succeeds, so a failed load leaves the caller's caps as they were
    // and a repeated one does not add to the old key table.
    caps = Caps{};
    caps.name = term;
    caps.clear = string_cap("clear");
    caps.cup = string_cap("cup");
    caps.sgr0 = string_cap("sgr0");
    caps.bold = string_cap("bold");
    caps.rev = string_cap("rev");
    caps.setaf = string_cap("setaf");
    caps.setab = string_cap("setab");
    caps.setf = string_cap("setf");
    caps.setb = string_cap("setb");
    caps.initc = string_cap("initc");
    caps.oc = string_cap("oc");
    caps.op = string_cap("op");
    caps.civis = string_cap("civis");
    caps.cnorm = string_cap("cnorm");
    caps.cvvis = string_cap("cvvis");
    caps.ss = string_cap("Ss");
    caps.se = string_cap("Se");
    caps.smcup = string_cap("smcup");
    caps.rmcup = string_cap("rmcup");
    caps.smkx = string_cap("smkx");
    caps.rmkx = string_cap("rmkx");
    caps.rmam = string_cap("rmam");
    caps.smam = string_cap("smam");
    caps.bel = string_cap("bel");
    caps.enacs = string_cap("enacs");
    caps.smacs = string_cap("smacs");
    caps.rmacs = string_cap("rmacs");
    caps.acsc = string_cap("acsc");
    if (flag_cap("hs")) {
        caps.tsl = string_cap("tsl");
        caps.fsl = string_cap("fsl");
        caps.dsl = string_cap("dsl");
    }
    caps.xterm_title = flag_cap("XT") || known_title_terminal(term);
    caps.colours = number_cap("colors");
    // A colour count is no use without a string that sets the foreground, so such a terminal
    // counts as having no colours.
    if (caps.setaf.empty() && caps.setf.empty()) caps.colours = 0;
    caps.redefinable = flag_cap("ccc");
    caps.am = flag_cap("am");
    caps.xenl = flag_cap("xenl");
    caps.lines = number_cap("lines");
    caps.cols = number_cap("cols");
    read_keys(caps.keys);
    return true;
}

std::string Caps::expand(const std::string& cap, int p1, int p2, int p3, int p4) {
    if (cap.empty()) return {};
    // tiparm returns a buffer that its next call may overwrite, hence the copy into a string.
    const char* s = tiparm(cap.c_str(), p1, p2, p3, p4);
    return s ? std::string(s) : std::string();
}

}  // namespace host::term
