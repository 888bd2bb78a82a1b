#include "formats/midi_stream.h"

#include <algorithm>
#include <limits>

namespace formats {

int MidiFramer::data_bytes(uint8_t status) {
    if (status < 0xF0) {
        const uint8_t kind = status & 0xF0;
        return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
    }
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 1;
        case 0xF2:
            return 2;
        case 0xF0:
        case 0xF7:
            return -1;
        default:
            return 0;  // F4, F5, F6 and real time
    }
}

void MidiFramer::discard() {
    if (in_sysex_) unframed_ += sysex_.size();
    unframed_ += short_held_;
    in_sysex_ = false;
    sysex_overflow_ = false;
    sysex_.clear();
    short_held_ = 0;
    msg_len_ = 0;
}

size_t MidiFramer::drop_held() {
    const size_t n = held();
    in_sysex_ = false;
    sysex_overflow_ = false;
    sysex_.clear();
    short_held_ = 0;
    msg_len_ = 0;
    return n;
}

bool MidiFramer::emit_held_piece() {
    if (!in_sysex_ || sysex_overflow_ || sysex_.empty()) return false;
    last_source_ = sysex_.size();
    emit_(context_, sysex_.data(), sysex_.size());
    sysex_.clear();
    return true;
}

// A data byte or the F7 of the System Exclusive being collected.
void MidiFramer::sysex_byte(uint8_t b) {
    if (!sysex_overflow_ && sysex_.size() >= max_sysex_) {
        if (split_) {
            last_source_ = sysex_.size();
            emit_(context_, sysex_.data(), sysex_.size());  // a piece; the next starts here
            sysex_.clear();
        } else {
            sysex_overflow_ = true;  // too long to go out as one message
        }
    }
    if (sysex_overflow_)
        ++unframed_;
    else
        sysex_.push_back(b);
    if (b != 0xF7) return;
    if (sysex_overflow_) {
        unframed_ += sysex_.size();
    } else {
        last_source_ = sysex_.size();
        emit_(context_, sysex_.data(), sysex_.size());
    }
    sysex_.clear();
    in_sysex_ = false;
    sysex_overflow_ = false;
}

// A run of data bytes of the System Exclusive being collected.
void MidiFramer::sysex_data(const uint8_t* data, size_t n) {
    while (n > 0) {
        if (!sysex_overflow_ && sysex_.size() >= max_sysex_) {
            sysex_byte(*data++);  // the limit: a piece goes out, or the rest is counted
            --n;
            continue;
        }
        if (sysex_overflow_) {
            unframed_ += n;
            return;
        }
        const size_t take = std::min(n, max_sysex_ - sysex_.size());
        sysex_.append(data, take);
        data += take;
        n -= take;
    }
}

void MidiFramer::status_byte(uint8_t b) {
    // An unfinished message before it cannot go out.
    unframed_ += short_held_;
    short_held_ = 0;
    msg_len_ = 0;
    if (b == 0xF0) {
        in_sysex_ = true;
        run_status_ = 0;
        sysex_.assign(1, b);
        return;
    }
    if (b == 0xF7) {
        ++unframed_;  // no System Exclusive to end
        return;
    }
    msg_[0] = b;
    msg_len_ = 1;
    need_ = data_bytes(b);
    run_status_ = b < 0xF0 ? b : 0;
    if (need_ == 0) {
        last_source_ = 1;
        emit_(context_, msg_, 1);
        msg_len_ = 0;
    } else {
        short_held_ = 1;
    }
}

void MidiFramer::data_byte(uint8_t b) {
    if (msg_len_ == 0) {
        if (run_status_ == 0) {
            ++unframed_;  // a data byte with no status before it
            return;
        }
        msg_[0] = run_status_;
        msg_len_ = 1;
        need_ = data_bytes(run_status_);
    }
    msg_[msg_len_++] = b;
    ++short_held_;
    if (msg_len_ == need_ + 1) {
        last_source_ = short_held_;
        emit_(context_, msg_, static_cast<size_t>(msg_len_));
        msg_len_ = 0;
        short_held_ = 0;
    }
}

void MidiFramer::feed(const uint8_t* data, size_t count) {
    // A byte at a time inside a System Exclusive message with room left (a
    // dump written byte by byte): held, and nothing else to do.
    if (count == 1 && in_sysex_ && data[0] < 0x80 && !sysex_overflow_ && sysex_.size() < max_sysex_) [[likely]] {
        sysex_.push_back(data[0]);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = data[i];
        if (b >= 0xF8) {
            last_source_ = 1;
            emit_(context_, &b, 1);
            continue;
        }
        if (in_sysex_) {
            if (b < 0x80) {
                size_t end = i + 1;
                while (end < count && data[end] < 0x80) ++end;
                sysex_data(data + i, end - i);
                i = end - 1;
                continue;
            }
            if (b == 0xF7) {
                sysex_byte(b);
                continue;
            }
            // Another status ends the System Exclusive before its F7: what is
            // still held cannot go out as a message.
            unframed_ += sysex_.size();
            sysex_.clear();
            in_sysex_ = false;
            sysex_overflow_ = false;
        }
        if (b >= 0x80)
            status_byte(b);
        else
            data_byte(b);
    }
}

void MessageCounter::feed(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = data[i];
        if (b >= 0xF8) {
            ++messages_;
            continue;
        }
        if (in_sysex_) {
            if (b < 0x80) {
                while (i + 1 < count && data[i + 1] < 0x80) ++i;
                continue;
            }
            in_sysex_ = false;
            if (b == 0xF7) {
                ++messages_;
                continue;
            }
        }
        if (b >= 0x80) {
            open_ = false;
            if (b == 0xF0) {
                in_sysex_ = true;
                running_ = 0;
            } else if (b != 0xF7) {
                need_ = MidiFramer::data_bytes(b);
                running_ = b < 0xF0 ? b : 0;
                have_ = 0;
                open_ = need_ > 0;
                if (!open_) ++messages_;
            }
            continue;
        }
        if (!open_) {
            if (!running_) continue;  // a data byte with no status: no message
            open_ = true;
            have_ = 0;
            need_ = MidiFramer::data_bytes(running_);
        }
        if (++have_ == need_) {
            open_ = false;
            ++messages_;
        }
    }
}

}  // namespace formats
