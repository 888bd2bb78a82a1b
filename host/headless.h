// The headless front end: the same video buffer and keyboard as the terminal,
// fed from a key script, with helpers to read the screen. For tests.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "host/cp437.h"  // the screen helpers speak UTF-8
#include "pc/console.h"

namespace host {

// Thrown from the program's key wait when the script has nothing more to give.
struct ScriptEnded {};

class Headless : public pc::FrontEnd {
public:
    // ---- the script, consumed in order. A key is handed to the BIOS keyboard
    // buffer only when that buffer is empty, as a user typing slowly would.
    Headless& key(uint8_t ch, uint8_t scan = 0);  // ch 0: extended key with scan code
    Headless& ext(uint8_t scan) { return key(0, scan); }
    Headless& text(std::string_view chars);  // plain characters (scan codes filled in)
    Headless& enter();
    Headless& esc();
    // Holds the rest of the script until cond() holds (tested at every keyboard
    // test and wait); fails the run (throws ScriptEnded) after timeout_ms.
    Headless& until(std::function<bool()> cond, int timeout_ms = 20000);
    // Runs an action when the script reaches it.
    Headless& then(std::function<void()> action);
    // Keys put into the BIOS buffer at once (type-ahead), now.
    void type_ahead(std::string_view chars);
    bool script_done() const { return steps_.empty(); }

    // ---- the screen
    std::string row(int y) const;                    // row y (1..25) as UTF-8, 80 columns
    std::string row_raw(int y) const;                // code page 437 bytes
    std::string text_at(int x, int y, int n) const;  // n cells from (x, y), UTF-8
    uint8_t ch(int x, int y) const;
    uint8_t attr(int x, int y) const;
    int cursor_x() const;  // 1-based
    int cursor_y() const;
    bool cursor_visible() const;
    std::string dump() const;  // the whole screen, rows joined by '\n'
    int bells() const { return bells_; }
    int refreshes() const { return refreshes_; }

    // ---- FrontEnd
    bool refresh(bool force) override;
    void wait_input(int64_t until) override { wait(until, false); }
    void wait_key(int64_t until) override { wait(until, true); }
    void bell() override;
    void tone(unsigned hz, bool on) override;
    void suspend() override {}
    void resume() override {}

    int tones() const { return tones_; }

private:
    struct Step {
        enum Kind { Key, Until, Then } kind;
        pc::Keystroke k{};
        std::function<bool()> cond;
        std::function<void()> action;
        int timeout_ms = 0;
        long long deadline_ms = 0;
    };
    bool advance();  // feeds what it can; false when it must wait
    // for_key: the program waits for a key, rather than polling.
    void wait(int64_t until, bool for_key);
    std::deque<Step> steps_;
    // A polling program that has been quiet this long with the script done
    // has nothing more to come; the script's conditions are tested again at
    // least this often while the program waits.
    static constexpr int64_t kQuietEnd = 30 * 1000000LL;
    static constexpr int64_t kRetestNs = 5 * 1000000LL;
    int64_t quiet_ns_ = 0;
    uint8_t looked_[pc::kScreenCols * pc::kScreenRows * 2] = {};  // the screen at the last refresh
    int looked_cursor_ = -1;
    bool looked_once_ = false;
    int bells_ = 0;
    int tones_ = 0;
    int refreshes_ = 0;
};

// Installs a fresh headless front end as the machine's front end.
Headless& install_headless();

}  // namespace host
