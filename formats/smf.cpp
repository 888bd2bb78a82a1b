#include "formats/smf.h"

#include <algorithm>
#include <cstring>

namespace formats::smf {

namespace {

constexpr uint16_t kWrittenDivision = 96;      // ticks per quarter note
constexpr uint32_t kDefaultTempo = 500000;     // microseconds per quarter note (120 bpm)
constexpr size_t kMaxEventBytes = 0x0FFFFFFF;  // the most a four-byte length says
constexpr size_t kBlock = 64 * 1024;           // what a track reads of the file at once

std::string hex_byte(uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[b >> 4], digits[b & 15]};
}

int data_bytes(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

// One track, read where it stands, with the next event parsed ahead.
struct Track {
    int number = 0;
    uint64_t pos = 0, end = 0;  // file offsets: the next byte, the chunk's end
    uint64_t tick = 0;
    uint8_t running = 0;
    bool done = false;
    std::vector<uint8_t> block;  // the file from block_at on
    uint64_t block_at = 0;
    // The event parsed ahead.
    bool have = false;
    bool tempo = false;  // a tempo change (goes into the map, not out)
    uint32_t us_per_quarter = 0;
    uint64_t event_tick = 0;
    EventKind kind = EventKind::Channel;
    std::vector<uint8_t> bytes;
};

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

struct Reader::Impl {
    ReadAt read_at;
    uint64_t size = 0;
    int format = 0;
    uint16_t division = 96;
    std::vector<Track> tracks;
    size_t current = 0;  // format 2: the track that plays
    std::string error;
    // The tempo map, as the events pass.
    uint64_t at_tick = 0;
    double at_seconds = 0;
    double per_tick = 0;
    // A System Exclusive message in packets not yet ended, and its track.
    int open_sysex_track = 0;

    bool fail(const std::string& what, uint64_t at) {
        if (error.empty()) error = what + " (at byte " + std::to_string(at) + ")";
        return false;
    }
    bool track_fail(const Track& t, const std::string& what, uint64_t at) {
        fail(what, at);
        error = "track " + std::to_string(t.number) + ": " + error;
        return false;
    }

    bool read_header(uint32_t& track_count, uint64_t& at);
    bool find_tracks(uint32_t track_count, uint64_t at);
    bool be(uint64_t at, int bytes, uint32_t& v) {
        uint8_t b[4];
        if (!read_at(at, b, size_t(bytes))) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | b[i];
        return true;
    }

    // ---- a track's bytes
    bool u8(Track& t, uint8_t& v, const char* what) {
        if (t.pos >= t.end) return track_fail(t, what, t.pos);
        if (t.pos < t.block_at || t.pos >= t.block_at + t.block.size()) {
            const size_t n = size_t(std::min<uint64_t>(kBlock, t.end - t.pos));
            t.block.resize(n);
            t.block_at = t.pos;
            if (!read_at(t.pos, t.block.data(), n)) return track_fail(t, "cut short", t.pos);
        }
        v = t.block[size_t(t.pos - t.block_at)];
        ++t.pos;
        return true;
    }
    bool vlq(Track& t, uint32_t& v) {
        const uint64_t at = t.pos;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!u8(t, b, "cut short")) return false;
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return track_fail(t, "a variable-length number longer than four bytes", at);
    }
    bool take(Track& t, std::vector<uint8_t>& out, uint32_t n, const char* what) {
        if (n > t.end - t.pos) return track_fail(t, std::string(what) + " runs past the end of its track", t.pos);
        const size_t from = out.size();
        out.resize(from + n);
        if (n && !read_at(t.pos, out.data() + from, n)) return track_fail(t, "cut short", t.pos);
        t.pos += n;
        return true;
    }

    // Parses the track's next event (skipping meta events other than the tempo)
    // into its look-ahead; at End of Track or the chunk's end, the track is done.
    bool parse_next(Track& t) {
        t.have = false;
        while (!t.done) {
            if (t.pos >= t.end) {
                t.done = true;
                break;
            }
            uint32_t delta;
            if (!vlq(t, delta)) return false;
            t.tick += delta;
            const uint64_t at = t.pos;
            uint8_t b;
            if (!u8(t, b, "an event time with no event after it")) return false;
            t.bytes.clear();
            t.event_tick = t.tick;
            t.tempo = false;
            if (b == 0xFF) {
                uint8_t type;
                uint32_t len;
                if (!u8(t, type, "cut short") || !vlq(t, len)) return false;
                std::vector<uint8_t> meta;
                if (!take(t, meta, len, "a meta event")) return false;
                if (type == 0x2F) {  // End of Track: what follows in the chunk is not read
                    t.done = true;
                    break;
                }
                if (type == 0x51 && len == 3) {
                    t.tempo = true;
                    t.us_per_quarter = (uint32_t(meta[0]) << 16) | (uint32_t(meta[1]) << 8) | meta[2];
                    t.have = true;
                    return true;
                }
                continue;
            }
            if (b == 0xF0 || b == 0xF7) {
                uint32_t len;
                if (!vlq(t, len)) return false;
                t.kind = b == 0xF0 ? EventKind::SysEx : EventKind::Escape;
                if (b == 0xF0) t.bytes.push_back(0xF0);
                if (!take(t, t.bytes, len, "a System Exclusive event")) return false;
                t.running = 0;
            } else {
                if (b >= 0xF0)
                    return track_fail(t, "status byte " + hex_byte(b) + " is not a Standard MIDI File event", at);
                t.kind = EventKind::Channel;
                if (b >= 0x80) {
                    t.running = b;
                    t.bytes.push_back(b);
                } else {
                    if (!t.running) return track_fail(t, "data byte " + hex_byte(b) + " with no running status", at);
                    t.bytes.insert(t.bytes.end(), {t.running, b});
                }
                while (t.bytes.size() < size_t(1 + data_bytes(t.running))) {
                    const uint64_t dat = t.pos;
                    if (!u8(t, b, "a channel message runs past the end of its track")) return false;
                    if (b >= 0x80)
                        return track_fail(t, "status byte " + hex_byte(b) + " where a data byte belongs", dat);
                    t.bytes.push_back(b);
                }
            }
            t.have = true;
            return true;
        }
        return true;
    }

    double seconds_at(uint64_t tick) const {
        if (division & 0x8000) {
            const int fps = -static_cast<int8_t>(division >> 8);
            const double frames = fps == 29 ? 29.97 : fps;
            const double ticks_per_second = frames * (division & 0xFF);
            return ticks_per_second > 0 ? double(tick) / ticks_per_second : 0;
        }
        return at_seconds + double(tick - at_tick) * per_tick;
    }
    void tempo_change(uint64_t tick, uint32_t us_per_quarter) {
        if (division & 0x8000) return;
        at_seconds = seconds_at(tick);
        at_tick = tick;
        per_tick = us_per_quarter / 1e6 / division;
    }

    // The track whose event comes next, or -1 when all are done.
    int earliest() {
        if (format == 2) {
            while (current < tracks.size() && !tracks[current].have) {
                const uint64_t end_tick = tracks[current].tick;
                if (++current < tracks.size()) {
                    tracks[current].tick = end_tick;  // the next track starts where this one ended
                    if (!parse_next(tracks[current])) return -2;
                }
            }
            return current < tracks.size() ? int(current) : -1;
        }
        int best = -1;
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].have && (best < 0 || tracks[i].event_tick < tracks[size_t(best)].event_tick)) best = int(i);
        return best;
    }

    // System Exclusive in packets: an F0 event without its F7 goes on in F7
    // events of the same track; another track's packets between them would mix.
    bool check_packets(const Track& t) {
        if (t.kind == EventKind::Channel) return true;
        if (open_sysex_track && open_sysex_track != t.number)
            return fail("track " + std::to_string(t.number) +
                            ": a System Exclusive packet between the packets of track " +
                            std::to_string(open_sysex_track) + "'s message (their bytes would mix) at tick " +
                            std::to_string(t.event_tick),
                        t.pos);
        const bool ends = !t.bytes.empty() && t.bytes.back() == 0xF7;
        if (t.kind == EventKind::SysEx) open_sysex_track = ends ? 0 : t.number;
        if (t.kind == EventKind::Escape && open_sysex_track == t.number && ends) open_sysex_track = 0;
        return true;
    }
};

Reader::Reader() : impl_(std::make_unique<Impl>()) {}
Reader::~Reader() = default;
int Reader::format() const { return impl_->format; }
int Reader::tracks() const { return int(impl_->tracks.size()); }

// The MThd header: the format, the time division and the number of tracks
// it announces; at: where the first chunk after it starts.
bool Reader::Impl::read_header(uint32_t& track_count, uint64_t& at) {
    uint8_t magic[4];
    if (size >= (uint64_t(1) << 32)) return fail("too large for a Standard MIDI File", 0);
    if (size < 14 || !read_at(0, magic, 4) || std::memcmp(magic, "MThd", 4) != 0)
        return fail("not a Standard MIDI File: it does not start with an MThd header", 0);
    uint32_t header_len, file_format, file_division;
    if (!be(4, 4, header_len) || header_len < 6) return fail("the MThd header is too short", 4);
    if (!be(8, 2, file_format) || !be(10, 2, track_count) || !be(12, 2, file_division)) return false;
    if (file_format > 2) return fail("unknown format " + std::to_string(file_format), 8);
    if (file_division == 0) return fail("a time division of 0", 12);
    if (header_len - 6 > size - 14) return fail("the MThd header runs past the end of the file", 8);
    format = int(file_format);
    division = uint16_t(file_division);
    per_tick = kDefaultTempo / 1e6 / (file_division & 0x7FFF ? file_division : 1);
    at = 8 + uint64_t(header_len);
    return true;
}

// The MTrk chunks from at on, up to the number announced; chunks of other
// types are skipped.
bool Reader::Impl::find_tracks(uint32_t track_count, uint64_t at) {
    while (tracks.size() < track_count) {
        if (at >= size)
            return fail("the header announces " + std::to_string(track_count) + " tracks but the file holds " +
                            std::to_string(tracks.size()),
                        at);
        if (size - at < 8) return fail("a chunk header is cut short", at);
        uint8_t type[4];
        uint32_t len;
        if (!read_at(at, type, 4) || !be(at + 4, 4, len)) return false;
        const bool track = std::memcmp(type, "MTrk", 4) == 0;
        if (len > size - at - 8)
            return fail(std::string("cut short: ") +
                            (track ? "track " + std::to_string(tracks.size() + 1) : "a chunk") + " announces " +
                            std::to_string(len) + " bytes, the file holds " + std::to_string(size - at - 8) + " more",
                        at);
        if (track) {
            Track t;
            t.number = int(tracks.size()) + 1;
            t.pos = at + 8;
            t.end = at + 8 + len;
            tracks.push_back(std::move(t));
        }
        at += 8 + uint64_t(len);
    }
    return true;
}

bool Reader::open(ReadAt read_at, uint64_t size, std::string& error) {
    Impl& d = *impl_;
    d = Impl{};
    d.read_at = std::move(read_at);
    d.size = size;
    error.clear();
    uint32_t tracks = 0;
    uint64_t at = 0;
    bool ok = d.read_header(tracks, at) && d.find_tracks(tracks, at);
    // Every track's first event (format 2: the first track's only).
    for (size_t i = 0; ok && i < d.tracks.size(); ++i) {
        if (d.format == 2 && i > 0) break;
        ok = d.parse_next(d.tracks[i]);
    }
    if (!ok) error = d.error;
    return ok;
}

bool Reader::next(Event& event, std::vector<uint8_t>& bytes, std::string& error) {
    Impl& d = *impl_;
    error.clear();
    for (;;) {
        const int i = d.earliest();
        if (i == -2) {
            error = d.error;
            return false;
        }
        if (i < 0) return false;
        Track& t = d.tracks[size_t(i)];
        if (t.tempo) {
            d.tempo_change(t.event_tick, t.us_per_quarter);
        } else {
            if (!d.check_packets(t)) {
                error = d.error;
                return false;
            }
            event = Event{};
            event.tick = t.event_tick;
            event.seconds = d.seconds_at(t.event_tick);
            event.kind = t.kind;
            event.track = t.number;
            event.size = uint32_t(t.bytes.size());
            bytes.swap(t.bytes);
        }
        const bool emitted = !t.tempo;
        if (!d.parse_next(t)) {
            error = d.error;
            return false;
        }
        if (emitted) return true;
    }
}

bool read(const uint8_t* data, size_t size, Song& song, std::string& error) {
    song = Song{};
    Reader r;
    auto read_at = [data, size](uint64_t offset, uint8_t* out, size_t n) {
        if (offset > size || n > size - offset) return false;
        std::memcpy(out, data + offset, n);
        return true;
    };
    if (!r.open(read_at, size, error)) return false;
    song.format = r.format();
    song.tracks = r.tracks();
    song.bytes.reserve(size);  // the events never take more than the file
    Event e;
    std::vector<uint8_t> bytes;
    while (r.next(e, bytes, error)) {
        e.begin = uint32_t(song.bytes.size());
        song.bytes.insert(song.bytes.end(), bytes.begin(), bytes.end());
        song.events.push_back(e);
    }
    return error.empty();
}

std::vector<uint8_t> sysex_bytes(const Song& song) {
    std::vector<uint8_t> out;
    for (const Event& e : song.events)
        if (e.kind != EventKind::Channel) out.insert(out.end(), song.data(e), song.data(e) + e.size);
    return out;
}

// ---- writing ---------------------------------------------------------------------

void StreamWriter::header(std::vector<uint8_t>& out) const {
    out.insert(out.end(), {'M', 'T', 'h', 'd'});
    put_be(out, 6, 4);
    put_be(out, 0, 2);  // format 0
    put_be(out, 1, 2);  // one track
    put_be(out, kWrittenDivision, 2);
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put_be(out, static_cast<uint32_t>(std::min<uint64_t>(track_bytes_, 0xFFFFFFFFull)), 4);
}

void StreamWriter::message(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    const size_t before = out.size();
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
            out.push_back(0);  // at time 0
            out.push_back(sysex && first ? 0xF0 : 0xF7);
            put_vlq(out, static_cast<uint32_t>(n));
            out.insert(out.end(), data + from, data + from + n);
            from += n;
        }
        i = j;
    }
    track_bytes_ += out.size() - before;
}

void StreamWriter::end(std::vector<uint8_t>& out) {
    const uint8_t end_of_track[] = {0x00, 0xFF, 0x2F, 0x00};
    out.insert(out.end(), std::begin(end_of_track), std::end(end_of_track));
    track_bytes_ += sizeof end_of_track;
}

std::vector<uint8_t> write_stream(const uint8_t* data, size_t size) {
    StreamWriter w;
    std::vector<uint8_t> track;
    w.message(data, size, track);
    w.end(track);
    std::vector<uint8_t> out;
    w.header(out);
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

}  // namespace formats::smf
