#include "host/jack/process.h"

#include <jack/midiport.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "host/notices.h"

namespace host::jack {

namespace {

using host::notices::Loss;

// The port buffer of jackd and of PipeWire's JACK holds 32 KiB; the ring holds
// one cycle's worth and room for the largest message on top.
constexpr size_t kOutRing = 256 * 1024;
constexpr size_t kInRing = 4u << 20;
constexpr size_t kHeader = sizeof(Process::Record);

}  // namespace

void post(sem_t& s) {
    int v = 0;
    if (sem_getvalue(&s, &v) == 0 && v > 0) return;  // already signalled
    sem_post(&s);
}

void wait(sem_t& s, int timeout_ms) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const long ns = ts.tv_nsec + long(std::max(timeout_ms, 0)) * 1000000L;
    ts.tv_sec += ns / 1000000000L;
    ts.tv_nsec = ns % 1000000000L;
    while (sem_timedwait(&s, &ts) != 0 && errno == EINTR) {
    }
}

Process::Process(JackPace pace) : pace_(pace) {
    out_ring_.reset(kOutRing);
    in_ring_.reset(kInRing);
    // The process callback never meets a page the system has yet to give.
    out_ring_.touch();
    in_ring_.touch();
    sem_init(&room_sem_, 0, 0);
    sem_init(&in_sem_, 0, 0);
}

Process::~Process() {
    detach();
    sem_destroy(&room_sem_);
    sem_destroy(&in_sem_);
}

// jackd answers jack_port_connected() from the graph of the running cycle,
// without a lock (a real-time call there); PipeWire's JACK takes a lock for
// it, so there the supervisor's count stands in (set_out_connections()).
static bool connections_known_in_cycle() {
    const char* v = jack_get_version_string();
    return !(v && std::strstr(v, "PipeWire"));
}

// PipeWire's JACK carries a cycle's MIDI events on in a sequence of its own
// within a buffer of the port buffer's size: a 16-byte header, and for each
// event 16 bytes and its bytes rounded up to 8. A cycle whose events take
// more arrives as nothing at all, for every receiver (measured on PipeWire
// 0.3.65: 1,360 three-byte events go, 1,380 vanish; 272 events of 100 bytes
// go, 273 vanish). So no cycle is written fuller than that.
constexpr size_t kCarriedHeader = 16;
constexpr size_t carried_size(size_t event) { return 16 + ((event + 7) & ~size_t(7)); }

void Process::attach(jack_client_t* client, jack_port_t* in, jack_port_t* out, size_t event_limit) {
    client_ = client;
    connections_in_cycle_ = connections_known_in_cycle();
    in_port_ = in;
    out_port_ = out;
    event_limit_ = event_limit;
    carried_budget_ =
        connections_in_cycle_ ? 0 : jack_port_type_get_buffer_size(client, JACK_DEFAULT_MIDI_TYPE) - kCarriedHeader;
    period_ms_.store(1000.0 * jack_get_buffer_size(client) / std::max<jack_nframes_t>(jack_get_sample_rate(client), 1));
    have_frame_ = false;
    moved_before_ = false;
    busy_before_ = false;
    transferring_.store(false);
    out_connections_.store(0);
    detached_.store(false);
}

void Process::detach() {
    detached_.store(true);
    while (in_process_.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

int Process::callback(jack_nframes_t nframes, void* arg) {
    auto* self = static_cast<Process*>(arg);
    // Sequentially consistent, against detach(): either it sees this callback
    // running, or this callback sees it detached.
    self->in_process_.store(true);
    if (!self->detached_.load()) self->process(nframes);
    self->in_process_.store(false);
    return 0;
}

void Process::xrun() {
    if (transferring_.load(std::memory_order_relaxed)) host::notices::add_late(host::notices::Late::Xrun, 1);
}

// Copies whole events both ways; bounded work, no locks, no allocation.
void Process::process(jack_nframes_t nframes) {
    const jack_nframes_t frame = jack_last_frame_time(client_);
    // Input: every event's bytes, in order, into the ring for the reader.
    void* in_buf = jack_port_get_buffer(in_port_, nframes);
    const uint32_t n = jack_midi_get_event_count(in_buf);
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, in_buf, i) != 0) continue;
        const size_t w = in_ring_.push(ev.buffer, ev.size);
        if (w < ev.size) host::notices::add_loss(Loss::TransportDropped, ev.size - w);
        any = true;
    }
    if (any) post(in_sem_);

    void* out_buf = jack_port_get_buffer(out_port_, nframes);
    jack_midi_clear_buffer(out_buf);
    const size_t empty_room = std::min(jack_midi_max_event_size(out_buf), event_limit_);
    max_event_.store(empty_room, std::memory_order_relaxed);
    const uint64_t cycle = cycles_.load(std::memory_order_relaxed) + 1;
    // Marked before anything is taken from the ring: drained() never finds the
    // ring empty with this cycle's messages not yet in the buffer.
    if (!out_ring_.empty() || piece_left_.load(std::memory_order_relaxed) > 0)
        last_write_cycle_.store(cycle, std::memory_order_seq_cst);
    uint64_t source = 0;
    const size_t written = write_output(out_buf, empty_room, source);
    const bool waiting = !out_ring_.empty() || piece_left_.load() > 0;
    note_lateness(frame, nframes, any || written || waiting, any || waiting);
    if (written) {
        const int connected =
            connections_in_cycle_ ? jack_port_connected(out_port_) : out_connections_.load(std::memory_order_relaxed);
        if (connected == 0) {
            // Into a port nobody listens to: gone (counted as the stream's bytes).
            unheard_.fetch_add(source, std::memory_order_relaxed);
            host::notices::add_loss(Loss::NotSent, source);
        }
        post(room_sem_);
    }
    cycles_.store(cycle, std::memory_order_release);
    if (on_cycle) on_cycle();
}

// The program's own lateness where bytes may have been lost by it: cycles
// that went by without this callback (the frame time moved on by more than a
// cycle since the last one) while the cycle before had input coming in or
// output still waiting, and a callback that ran past its cycle while it moved
// bytes. (Cycles missed once everything had been written lose nothing: a
// graph that pauses because a receiver went after its last byte is no loss.)
// busy: this cycle had input, or left output waiting.
void Process::note_lateness(jack_nframes_t frame, jack_nframes_t nframes, bool moved, bool busy) {
    transferring_.store(moved || moved_before_, std::memory_order_relaxed);
    moved_before_ = moved;
    uint64_t late = 0;
    if (have_frame_ && nframes && frame - last_frame_ > nframes && busy_before_)
        late += (frame - last_frame_) / nframes - 1;
    last_frame_ = frame;
    have_frame_ = true;
    busy_before_ = busy;
    if (moved && jack_frames_since_cycle_start(client_) > nframes) ++late;
    if (late) host::notices::add_late(host::notices::Late::OwnCycle, late);
}

// Moves whole prepared messages into the port buffer, within the pace.
// Returns the bytes written; source grows by the stream bytes they came from.
size_t Process::write_output(void* buf, size_t empty_room, uint64_t& source) {
    const size_t budget = pace_.bytes_per_cycle;
    if (budget) credit_ = std::min<int64_t>(credit_ + int64_t(budget), int64_t(budget));
    size_t written = 0, events = 0, carried = 0;
    // A message larger than an empty buffer (the buffer shrank since it was
    // framed): its next piece, alone in the cycle.
    if (size_t left = piece_left_.load(std::memory_order_relaxed)) {
        const size_t n = std::min(left, empty_room);
        if (jack_midi_data_t* dst = jack_midi_event_reserve(buf, 0, n)) {
            out_ring_.pop(dst, n);
            piece_left_.store(left - n, std::memory_order_relaxed);
            const size_t s = left - n == 0 ? piece_source_left_ : std::min(piece_source_left_, n);
            piece_source_left_ -= s;
            source += s;
            credit_ -= int64_t(n);
            return n;
        }
        return 0;
    }
    while (!pace_.events_per_cycle || events < pace_.events_per_cycle) {
        Record r;
        if (out_ring_.peek(reinterpret_cast<uint8_t*>(&r), kHeader) < kHeader) break;
        if (budget) {
            // The pace: a cycle's budget in all; a message larger than it goes
            // alone, once the credit is whole again.
            if (events > 0 && int64_t(r.size) > credit_) break;
            if (events == 0 && credit_ < std::min<int64_t>(r.size, int64_t(budget))) break;
        }
        if (r.size > empty_room) {
            if (events > 0) break;
            out_ring_.drop(kHeader);
            piece_left_.store(r.size, std::memory_order_relaxed);
            piece_source_left_ = r.source;
            return written + write_output(buf, empty_room, source);
        }
        if (carried_budget_ && events > 0 && carried + carried_size(r.size) > carried_budget_) break;
        jack_midi_data_t* dst = jack_midi_event_reserve(buf, 0, r.size);
        if (!dst) break;  // the buffer is full: next cycle
        carried += carried_size(r.size);
        out_ring_.drop(kHeader);
        out_ring_.pop(dst, r.size);
        credit_ -= int64_t(r.size);
        written += r.size;
        source += r.source;
        ++events;
    }
    return written;
}

bool Process::push(const uint8_t* message, size_t size, size_t source) {
    const Record r{uint32_t(size), uint32_t(source)};
    // Header and bytes are published together: the process thread must never
    // find a header whose bytes are not in yet.
    return out_ring_.push_all(reinterpret_cast<const uint8_t*>(&r), kHeader, message, size);
}

uint64_t Process::discard() {
    uint64_t bytes = piece_source_left_;
    out_ring_.drop(piece_left_.exchange(0));
    piece_source_left_ = 0;
    Record r;
    while (out_ring_.peek(reinterpret_cast<uint8_t*>(&r), kHeader) == kHeader) {
        out_ring_.drop(kHeader + r.size);
        bytes += r.source;
    }
    discarded_.fetch_add(bytes);
    return bytes;
}

size_t Process::ring_limit() const {
    return pace_.bytes_per_cycle ? pace_.bytes_per_cycle : std::max<size_t>(max_event(), 4096);
}

bool Process::drained() const {
    return out_ring_.empty() && piece_left_.load() == 0 && cycles_.load() > last_write_cycle_.load();
}

bool Process::handed_on() const {
    return out_ring_.empty() && piece_left_.load() == 0 && cycles_.load() > last_write_cycle_.load() + 1;
}

int Process::pending_ms() const {
    const size_t waiting = out_ring_.size();
    const double period_ms = period_ms_.load();
    if (waiting == 0) return cycles_.load() > last_write_cycle_.load() ? 0 : int(period_ms) + 1;
    const size_t per_cycle = pace_.bytes_per_cycle ? pace_.bytes_per_cycle : max_event();
    const double cycles = double(waiting) / double(std::max<size_t>(per_cycle, 1)) + 2;
    return int(cycles * period_ms) + 1;
}

void Process::wait_room(int timeout_ms) { wait(room_sem_, timeout_ms); }
void Process::wake_room() { post(room_sem_); }

void Process::wait_input() {
    while (sem_wait(&in_sem_) != 0 && errno == EINTR) {
    }
}

void Process::wake_reader() { post(in_sem_); }

}  // namespace host::jack
