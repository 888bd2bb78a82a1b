#include "formats/smf.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace formats::smf {

namespace {

constexpr uint16_t kWrittenDivision = 96;      // ticks per quarter note
constexpr uint32_t kDefaultTempo = 500000;     // microseconds per quarter note (120 bpm)
constexpr size_t kMaxEventBytes = 0x0FFFFFFF;  // the most a four-byte length says

std::string hex_byte(uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[b >> 4], digits[b & 15]};
}

// Reads a file front to back; every read checks that the bytes are there.
class Reader {
public:
    Reader(const uint8_t* data, size_t size, std::string& error) : d_(data), size_(size), error_(error) {}

    size_t pos() const { return pos_; }
    size_t left() const { return size_ - pos_; }
    bool fail(const std::string& what, size_t at) {
        if (error_.empty()) error_ = what + " (at byte " + std::to_string(at) + ")";
        return false;
    }
    bool u8(uint8_t& v, size_t end, const char* what = "cut short") {
        if (pos_ >= end) return fail(what, pos_);
        v = d_[pos_++];
        return true;
    }
    bool be(uint32_t& v, int bytes, size_t end) {
        v = 0;
        for (int i = 0; i < bytes; ++i) {
            uint8_t b;
            if (!u8(b, end)) return false;
            v = (v << 8) | b;
        }
        return true;
    }
    // A variable-length quantity: at most four bytes, seven bits each.
    bool vlq(uint32_t& v, size_t end) {
        const size_t at = pos_;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!u8(b, end)) return false;
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return fail("a variable-length number longer than four bytes", at);
    }
    bool take(std::vector<uint8_t>& out, uint32_t n, size_t end, const char* what) {
        if (n > end - pos_) return fail(std::string(what) + " runs past the end of its track", pos_);
        out.insert(out.end(), d_ + pos_, d_ + pos_ + n);
        pos_ += n;
        return true;
    }
    void skip_to(size_t p) { pos_ = p; }
    const uint8_t* at(size_t p) const { return d_ + p; }

private:
    const uint8_t* d_;
    size_t size_;
    size_t pos_ = 0;
    std::string& error_;
};

int data_bytes(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

struct Tempo {
    uint64_t tick;
    uint32_t us_per_quarter;
};

bool read_track(Reader& r, size_t end, uint64_t start_tick, Song& song, std::vector<Tempo>& tempos,
                uint64_t& end_tick) {
    uint64_t tick = start_tick;
    uint8_t running = 0;
    std::vector<uint8_t> meta;
    while (r.pos() < end) {
        uint32_t delta;
        if (!r.vlq(delta, end)) return false;
        tick += delta;
        const size_t at = r.pos();
        uint8_t b;
        if (!r.u8(b, end, "an event time with no event after it")) return false;
        Event e{tick, 0, EventKind::Channel, static_cast<uint32_t>(song.bytes.size()), 0};
        if (b == 0xFF) {
            uint8_t type;
            uint32_t len;
            if (!r.u8(type, end) || !r.vlq(len, end)) return false;
            meta.clear();
            if (!r.take(meta, len, end, "a meta event")) return false;
            if (type == 0x2F) {  // End of Track: what follows in the chunk is not read
                end_tick = tick;
                return true;
            }
            if (type == 0x51 && len == 3)
                tempos.push_back({tick, (uint32_t(meta[0]) << 16) | (uint32_t(meta[1]) << 8) | meta[2]});
            continue;
        }
        if (b == 0xF0 || b == 0xF7) {
            uint32_t len;
            if (!r.vlq(len, end)) return false;
            e.kind = b == 0xF0 ? EventKind::SysEx : EventKind::Escape;
            if (b == 0xF0) song.bytes.push_back(0xF0);
            if (!r.take(song.bytes, len, end, "a System Exclusive event")) return false;
            running = 0;
        } else {
            if (b >= 0xF0) return r.fail("status byte " + hex_byte(b) + " is not a Standard MIDI File event", at);
            if (b >= 0x80) {
                running = b;
                song.bytes.push_back(b);
            } else {
                if (!running) return r.fail("data byte " + hex_byte(b) + " with no running status", at);
                song.bytes.insert(song.bytes.end(), {running, b});
            }
            while (song.bytes.size() - e.begin < size_t(1 + data_bytes(running))) {
                const size_t dat = r.pos();
                if (!r.u8(b, end, "a channel message runs past the end of its track")) return false;
                if (b >= 0x80) return r.fail("status byte " + hex_byte(b) + " where a data byte belongs", dat);
                song.bytes.push_back(b);
            }
        }
        e.size = static_cast<uint32_t>(song.bytes.size() - e.begin);
        song.events.push_back(e);
    }
    end_tick = tick;
    return true;
}

// Seconds of each event through the tempo map (or the SMPTE time base).
void set_times(std::vector<Event>& events, std::vector<Tempo> tempos, uint16_t division) {
    if (division & 0x8000) {
        const int fps = -static_cast<int8_t>(division >> 8);
        const double frames = fps == 29 ? 29.97 : fps;
        const double ticks_per_second = frames * (division & 0xFF);
        for (Event& e : events) e.seconds = ticks_per_second > 0 ? double(e.tick) / ticks_per_second : 0;
        return;
    }
    std::stable_sort(tempos.begin(), tempos.end(), [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
    size_t next = 0;
    uint64_t at_tick = 0;
    double at_seconds = 0;
    double per_tick = kDefaultTempo / 1e6 / division;
    for (Event& e : events) {
        while (next < tempos.size() && tempos[next].tick <= e.tick) {
            at_seconds += double(tempos[next].tick - at_tick) * per_tick;
            at_tick = tempos[next].tick;
            per_tick = tempos[next].us_per_quarter / 1e6 / division;
            ++next;
        }
        e.seconds = at_seconds + double(e.tick - at_tick) * per_tick;
    }
}

void put_vlq(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n-- > 0) out.push_back(static_cast<uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

void put_be(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    while (bytes-- > 0) out.push_back(static_cast<uint8_t>(v >> (8 * bytes)));
}

}  // namespace

bool read(const uint8_t* data, size_t size, Song& song, std::string& error) {
    error.clear();
    song = Song{};
    Reader r(data, size, error);
    if (size >= (uint64_t(1) << 32)) return r.fail("too large for a Standard MIDI File", 0);
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0)
        return r.fail("not a Standard MIDI File: it does not start with an MThd header", 0);
    uint32_t header_len, format, tracks, division;
    r.skip_to(4);
    if (!r.be(header_len, 4, size) || header_len < 6) return r.fail("the MThd header is too short", 4);
    if (!r.be(format, 2, size) || !r.be(tracks, 2, size) || !r.be(division, 2, size)) return false;
    if (format > 2) return r.fail("unknown format " + std::to_string(format), 8);
    if (division == 0) return r.fail("a time division of 0", 12);
    if (header_len - 6 > r.left()) return r.fail("the MThd header runs past the end of the file", 8);
    r.skip_to(8 + size_t(header_len));
    song.format = int(format);
    song.bytes.reserve(size);  // the events never take more than the file

    std::vector<Tempo> tempos;
    uint64_t start_tick = 0;
    int found = 0;
    while (found < int(tracks)) {
        const size_t at = r.pos();
        if (r.left() == 0)
            return r.fail("the header announces " + std::to_string(tracks) + " tracks but the file holds " +
                              std::to_string(found),
                          at);
        if (r.left() < 8) return r.fail("a chunk header is cut short", at);
        const bool track = std::memcmp(r.at(at), "MTrk", 4) == 0;
        uint32_t len;
        r.skip_to(at + 4);
        r.be(len, 4, size);
        if (len > r.left())
            return r.fail(std::string("cut short: ") + (track ? "track " + std::to_string(found + 1) : "a chunk") +
                              " announces " + std::to_string(len) + " bytes, the file holds " +
                              std::to_string(r.left()) + " more",
                          at);
        const size_t end = r.pos() + len;
        if (track) {
            uint64_t end_tick = start_tick;
            if (!read_track(r, end, start_tick, song, tempos, end_tick)) {
                error = "track " + std::to_string(found + 1) + ": " + error;
                return false;
            }
            if (format == 2) start_tick = end_tick;
            ++found;
        }
        r.skip_to(end);  // chunks of other types are skipped
    }
    song.tracks = found;

    // Tracks were read one after another: sorting by time alone keeps ties in
    // the order of their tracks and of the file.
    auto earlier = [](const Event& a, const Event& b) { return a.tick < b.tick; };
    if (!std::is_sorted(song.events.begin(), song.events.end(), earlier))
        std::stable_sort(song.events.begin(), song.events.end(), earlier);
    set_times(song.events, std::move(tempos), static_cast<uint16_t>(division));
    return true;
}

std::vector<uint8_t> sysex_bytes(const Song& song) {
    std::vector<uint8_t> out;
    for (const Event& e : song.events)
        if (e.kind != EventKind::Channel) out.insert(out.end(), song.data(e), song.data(e) + e.size);
    return out;
}

std::vector<uint8_t> write_stream(const uint8_t* data, size_t size) {
    std::vector<uint8_t> track;
    size_t i = 0;
    while (i < size) {
        size_t j = i + 1;
        // A System Exclusive message up to its F7; any other status starts an
        // event of its own with the data bytes after it; a real-time byte is one.
        if (data[i] < 0xF8)
            while (j < size && data[j] < 0x80) ++j;
        const bool sysex = data[i] == 0xF0;
        if (sysex && j < size && data[j] == 0xF7) ++j;
        // An event holds at most what its length can say; a longer message
        // goes on in F7 events (packets), which read back the same way.
        for (size_t from = sysex ? i + 1 : i, first = 1; first || from < j; first = 0) {
            const size_t n = std::min(j - from, kMaxEventBytes);
            track.push_back(0);  // at time 0
            track.push_back(sysex && first ? 0xF0 : 0xF7);
            put_vlq(track, static_cast<uint32_t>(n));
            track.insert(track.end(), data + from, data + from + n);
            from += n;
        }
        i = j;
    }
    const uint8_t end_of_track[] = {0x00, 0xFF, 0x2F, 0x00};
    track.insert(track.end(), std::begin(end_of_track), std::end(end_of_track));

    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    put_be(out, 6, 4);
    put_be(out, 0, 2);  // format 0
    put_be(out, 1, 2);  // one track
    put_be(out, kWrittenDivision, 2);
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put_be(out, static_cast<uint32_t>(track.size()), 4);
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

}  // namespace formats::smf
