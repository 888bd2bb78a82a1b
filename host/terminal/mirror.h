// What the terminal shows: every cell of the PC screen as last sent (or not
// known), the rendition and character set in force, the cursor; and when a
// paint is owed. A paint sends only the cells that differ from the PC's video
// memory, and afterwards the mirror holds exactly what the terminal shows.
#pragma once
#include <cstdint>
#include <string>

#include "host/terminal/caps.h"
#include "host/terminal/glyphs.h"
#include "host/terminal/palette.h"
#include "pc/console.h"
#include "pc/events.h"

namespace host::term {

// The cursor as the PC shows it: hidden, an underline or a block, at a cell.
struct PcCursor {
    enum Kind { Hidden = 0, Underline = 1, Block = 2 } kind = Hidden;
    int row = 0, col = 0;  // 0-based
    // The PC's cursor now, from the BIOS cursor type and position.
    static PcCursor now();
};

// What a paint needs to know of the terminal.
struct Output {
    const Caps& caps;
    const Palette& palette;
    const Glyphs& glyphs;
};

class ScreenMirror {
public:
    static constexpr int kCols = pc::kScreenCols;
    static constexpr int kRows = pc::kScreenRows;
    static constexpr int64_t kFrameNs = 16 * 1000000LL;  // about sixty paints a second

    // The terminal's size. Cells beyond the PC screen are left blank.
    void set_size(int rows, int cols);
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    bool fits() const { return rows_ >= kRows && cols_ >= kCols; }

    // The terminal's screen is cleared and nothing on it is known (start,
    // resize, back from a child program): appends the clearing, and the next
    // paint sends every cell.
    void clear(const Output& o, std::string& out);

    // Appends what makes the terminal show video (4000 bytes, as the PC's video
    // memory) and the cursor; on a terminal too small for it, a notice instead.
    void paint(const uint8_t* video, const PcCursor& cursor, const Output& o, std::string& out);

    // The one detector of change: true when video memory or the cursor
    // differs from what the last look found (painted or not since).
    bool look(const uint8_t* video, const PcCursor& cursor);

    // Pacing: a paint not forced waits until a frame has passed since the last;
    // the one skipped is owed, and due when the frame is over.
    bool may_paint(int64_t now_ns, bool force);
    void painted(int64_t now_ns);
    bool owed() const { return owed_; }
    // When the owed paint is due; pc::kNever when none is owed.
    int64_t due() const;
    // The earliest a paint not forced may come: a frame after the last.
    int64_t next_frame() const { return last_paint_ + kFrameNs; }

    // Appends what leaves the rendition and character set as the terminal's
    // defaults, for leaving full-screen mode.
    void reset_rendition(const Output& o, std::string& out);
    // The terminal's cursor is in its usual state again (left full-screen mode).
    void forget_cursor();

private:
    static constexpr uint32_t kUnknown = 0xFFFFFFFF;
    // The cell is the terminal's bottom right one and writing it would scroll.
    bool wraps_at_once(int row, int col, const Caps& caps) const;
    void move_to(int row, int col, const Output& o, std::string& out);
    void put(int row, int col, uint16_t cell, const Output& o, std::string& out);
    void show_cursor(const PcCursor& cursor, const Output& o, std::string& out);
    void paint_notice(const Output& o, std::string& out);

    int rows_ = 0, cols_ = 0;
    uint32_t cells_[kRows * kCols];    // character | attribute << 8, or kUnknown
    bool notice_ = false;              // the too-small notice is shown
    int pen_ = -1;                     // attribute in force, -1 not known
    int line_set_ = -1;                // line-drawing set on (1), off (0), not known (-1)
    int cur_row_ = -1, cur_col_ = -1;  // the terminal's cursor, -1 not known
    int cursor_visible_ = -1;          // -1 not known, 0 hidden, 1 normal, 2 very visible
    int cursor_shape_ = -1;            // Ss parameter in force
    bool owed_ = false;
    int64_t last_paint_ = -kFrameNs;
    uint8_t looked_[kRows * kCols * 2] = {};  // video memory at the last look
    PcCursor looked_cursor_{};
    bool looked_once_ = false;
};

}  // namespace host::term
