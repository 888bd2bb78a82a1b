#include "host/terminal/mirror.h"

#include <cstdio>
#include <cstring>

namespace host::term {
namespace {

// Unchanged cells between two changed ones on a row that are sent again
// rather than moving the cursor over them.
constexpr int kMaxGap = 4;

uint16_t cell_at(const uint8_t* video, int i) { return uint16_t(video[2 * i] | (video[2 * i + 1] << 8)); }

}  // namespace

PcCursor PcCursor::now() {
    PcCursor c;
    c.row = pc::cursor_row();
    c.col = pc::cursor_col();
    const uint8_t start = pc::cursor_start();
    const uint8_t end = pc::cursor_end();
    if (start & 0x20) return c;
    const int cell = end >= 8 ? 14 : 8;  // scan lines of a monochrome or a colour cell
    const int height = int(end & 0x1F) - int(start & 0x1F) + 1;
    if (height <= 0) return c;
    c.kind = height * 2 > cell ? Block : Underline;
    return c;
}

// With xenl the wrap is held back until another character comes, so the corner needs no special
// care there. While painting, this can be true only on a terminal of exactly kRows by kCols.
bool ScreenMirror::wraps_at_once(int row, int col, const Caps& caps) const {
    return row == rows_ - 1 && col == cols_ - 1 && caps.am && !caps.xenl;
}

void ScreenMirror::set_size(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
}

void ScreenMirror::clear(const Output& o, std::string& out) {
    out += o.caps.sgr0;
    out += o.caps.clear.empty() ? std::string("\033[H\033[2J") : o.caps.clear;
    // kUnknown is wider than any 16-bit cell, so no value in video memory can match it and skip
    // the cell.
    for (uint32_t& c : cells_) c = kUnknown;
    notice_ = false;
    pen_ = -1;
    line_set_ = -1;
    cur_row_ = cur_col_ = -1;
}

void ScreenMirror::move_to(int row, int col, const Output& o, std::string& out) {
    if (row == cur_row_ && col == cur_col_) return;
    out += Caps::expand(o.caps.cup, row, col);
    cur_row_ = row;
    cur_col_ = col;
}

void ScreenMirror::put(int row, int col, uint16_t cell, const Output& o, std::string& out) {
    const uint8_t ch = uint8_t(cell & 0xFF);
    const uint8_t attr = uint8_t(cell >> 8);
    if (pen_ != attr) {
        // A true return means sgr0 was sent, which may also have switched the character set, so
        // that is sent afresh below.
        if (o.palette.change(pen_, attr, out)) line_set_ = -1;
        pen_ = attr;
    }
    const Glyph& g = o.glyphs[ch];
    if (!o.glyphs.utf8()) {
        const int want = g.line_drawing ? 1 : 0;
        if (line_set_ != want) {
            out += want ? o.caps.smacs : o.caps.rmacs;
            line_set_ = want;
        }
    }
    // The record is kCols wide whatever the terminal's width, so cols_ must not be used in this
    // index.
    cells_[row * kCols + col] = cell;
    if (wraps_at_once(row, col, o.caps)) {
        // Writing the bottom right cell would scroll the whole screen up.
        out += o.caps.rmam;
        out.append(g.bytes, g.size);
        out += o.caps.smam;
        cur_row_ = cur_col_ = -1;
        return;
    }
    out.append(g.bytes, g.size);
    cur_col_ = col + 1;
    // At the right margin the cursor waits to wrap, or has wrapped: either way
    // its place is best not relied on.
    if (cur_col_ >= cols_) cur_row_ = cur_col_ = -1;
}

void ScreenMirror::paint(const uint8_t* video, const PcCursor& cursor, const Output& o, std::string& out) {
    if (!fits()) {
        // The notice is sent once; only clear() lowers notice_, so a new size needs a clear()
        // before it is shown.
        if (!notice_) paint_notice(o, out);
        return;
    }
    if (notice_) clear(o, out);
    for (int row = 0; row < kRows; ++row) {
        const int base = row * kCols;
        int col = 0;
        while (col < kCols) {
            if (cells_[base + col] == cell_at(video, base + col)) {
                ++col;
                continue;
            }
            if (wraps_at_once(row, col, o.caps) && o.caps.rmam.empty()) {
                // No safe way to write it: it is left as it is.
                cells_[base + col] = cell_at(video, base + col);
                ++col;
                continue;
            }
            // A run from this changed cell to the last changed one that follows
            // with no more than kMaxGap unchanged cells between.
            int end = col + 1;
            // If columns 3 and 8 changed, the four cells between are sent again and the run ends
            // at 9; with five between, gap reaches 5 and the run ends at 4.
            for (int j = end, gap = 0; j < kCols && gap <= kMaxGap; ++j) {
                if (cells_[base + j] != cell_at(video, base + j)) {
                    end = j + 1;
                    gap = 0;
                } else {
                    ++gap;
                }
            }
            move_to(row, col, o, out);
            for (int j = col; j < end; ++j) put(row, j, cell_at(video, base + j), o, out);
            col = end;
        }
    }
    // This comes last because writing cells moves the terminal's cursor.
    show_cursor(cursor, o, out);
}

void ScreenMirror::show_cursor(const PcCursor& cursor, const Output& o, std::string& out) {
    const Caps& caps = o.caps;
    if (cursor.kind == PcCursor::Hidden) {
        if (!caps.civis.empty()) {
            if (cursor_visible_ != 0) out += caps.civis;
            cursor_visible_ = 0;
        } else {
            move_to(cursor.row, cursor.col, o, out);  // it cannot be hidden: where the PC has it
        }
        return;
    }
    move_to(cursor.row, cursor.col, o, out);
    // The very visible form stands in for a block only where Ss cannot set the shape.
    const int visible = cursor.kind == PcCursor::Block && caps.ss.empty() && !caps.cvvis.empty() ? 2 : 1;
    if (visible != cursor_visible_) {
        out += visible == 2 ? caps.cvvis : caps.cnorm;
        cursor_visible_ = visible;
    }
    if (!caps.ss.empty()) {
        const int shape = cursor.kind == PcCursor::Block ? 2 : 4;  // steady block, steady underline
        if (shape != cursor_shape_) {
            out += Caps::expand(caps.ss, shape);
            cursor_shape_ = shape;
        }
    }
}

void ScreenMirror::paint_notice(const Output& o, std::string& out) {
    clear(o, out);
    notice_ = true;
    char size[64];
    std::snprintf(size, sizeof size, "This one is %d x %d.", cols_, rows_);
    const std::string lines[2] = {"Zemprax needs a terminal of 80 x 25.", size};
    const int top = rows_ / 2 - 1 < 0 ? 0 : rows_ / 2 - 1;
    for (int i = 0; i < 2 && top + i < rows_; ++i) {
        std::string text = lines[i].substr(0, size_t(cols_ > 0 ? cols_ : 0));
        if (cols_ > 0 && int(text.size()) == cols_) text.pop_back();  // not the last column: no wrap
        const int col = (cols_ - int(text.size())) / 2 < 0 ? 0 : (cols_ - int(text.size())) / 2;
        out += Caps::expand(o.caps.cup, top + i, col);
        out += text;
    }
    cur_row_ = cur_col_ = -1;
    if (!o.caps.civis.empty()) {
        out += o.caps.civis;
        cursor_visible_ = 0;
    }
}

void ScreenMirror::reset_rendition(const Output& o, std::string& out) {
    // An unknown set (-1) is switched off too, not just one known to be on.
    if (!o.glyphs.utf8() && line_set_ != 0) out += o.caps.rmacs;
    out += o.caps.sgr0;
    pen_ = -1;
    line_set_ = -1;
}

void ScreenMirror::forget_cursor() {
    cursor_visible_ = -1;
    cursor_shape_ = -1;
    cur_row_ = cur_col_ = -1;
}

// A refusal records the debt, and painted() settles it, after a forced paint as well.
bool ScreenMirror::may_paint(int64_t now_ns, bool force) {
    if (force || now_ns - last_paint_ >= kFrameNs) return true;
    owed_ = true;
    return false;
}

void ScreenMirror::painted(int64_t now_ns) {
    last_paint_ = now_ns;
    owed_ = false;
}

int64_t ScreenMirror::due() const { return owed_ ? last_paint_ + kFrameNs : pc::kNever; }

bool ScreenMirror::look(const uint8_t* video, const PcCursor& cursor) {
    const bool same = looked_once_ && cursor.kind == looked_cursor_.kind && cursor.row == looked_cursor_.row &&
                      cursor.col == looked_cursor_.col && std::memcmp(looked_, video, sizeof looked_) == 0;
    if (same) return false;
    std::memcpy(looked_, video, sizeof looked_);
    looked_cursor_ = cursor;
    looked_once_ = true;
    return true;
}

}  // namespace host::term
