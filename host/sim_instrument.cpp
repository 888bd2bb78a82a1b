#include "host/sim_instrument.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace host {

namespace {
using Clock = std::chrono::steady_clock;

// Each name is padded to exactly ten characters, because builtin_patch() copies ten.
const char* const kPatchNames[SimInstrument::kPatches] = {"GRAND PNO ", "WARM STRGS", "BRASS SECT", "SYNTH BASS"};

// The default request of the program: F0 06 05 30 00 00 00 00 00 F7.
const uint8_t kDumpRequest[] = {0xF0, 0x06, 0x05, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};

bool is_dump_request(const std::vector<uint8_t>& m) {
    return m.size() == sizeof kDumpRequest && std::memcmp(m.data(), kDumpRequest, m.size()) == 0;
}

// F0 7E <device> 06 01 F7
bool is_identity_request(const std::vector<uint8_t>& m) {
    // m[2], the device number, is not compared, so a request to any device is answered.
    return m.size() == 6 && m[0] == 0xF0 && m[1] == 0x7E && m[3] == 0x06 && m[4] == 0x01 && m[5] == 0xF7;
}
}  // namespace

SimInstrument::SimInstrument(int byte_us) : byte_us_(std::max(byte_us, 0)) { patch_ = builtin_patch(0); }

SimInstrument::~SimInstrument() { stop(); }

std::vector<uint8_t> SimInstrument::builtin_patch(int n) {
    // Wraps any number into 0..3, negative ones too: 5 becomes 1 and -1 becomes 3.
    n = ((n % kPatches) + kPatches) % kPatches;
    std::vector<uint8_t> d = {0xF0, kManufacturer, kModel, uint8_t(n)};
    for (int i = 0; i < 10; ++i) d.push_back(uint8_t(kPatchNames[n][i]));
    // Parameters: envelope rates and levels, operator settings... a fixed
    // pattern per patch, every value 0..127.
    uint32_t x = 0x9E3779B9u * uint32_t(n + 1);
    for (size_t i = 0; i < kParameters; ++i) {
        x = x * 1664525u + 1013904223u;
        d.push_back(uint8_t((x >> 24) & 0x7F));
    }
    unsigned sum = 0;
    // Starts at 3 to leave out F0, the manufacturer and the model.
    for (size_t i = 3; i < d.size(); ++i) sum += d[i];
    // A sum ending in 48 gives 80, and 48 + 80 = 128. For a sum that is already a multiple of 128,
    // the outer mask turns 128 into 0, which keeps it a data byte.
    d.push_back(uint8_t((128 - (sum & 0x7F)) & 0x7F));
    d.push_back(0xF7);
    return d;
}

std::vector<uint8_t> SimInstrument::identity_reply() {
    // F0 7E <device 00> 06 02 <manufacturer> <family lsb msb> <member lsb msb>
    // <software revision, 4 bytes> F7
    return {0xF0, 0x7E, 0x00, 0x06, 0x02, kManufacturer, kModel, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x00, 0xF7};
}

std::vector<uint8_t> SimInstrument::current_dump() const {
    std::lock_guard lk(m_);
    return patch_;
}

int SimInstrument::current_program() const {
    std::lock_guard lk(m_);
    return program_;
}

bool SimInstrument::idle() const {
    std::lock_guard lk(m_);
    // sending_ covers a chunk that has left out_ but is still with the receiver.
    return out_.empty() && !sending_;
}

bool SimInstrument::start(Receiver receiver) {
    std::lock_guard lk(m_);
    // A second start() while running keeps the first receiver.
    if (thread_.joinable()) return true;
    receiver_ = std::move(receiver);
    stop_ = false;
    thread_ = std::thread([this] { sender(); });
    return true;
}

void SimInstrument::stop() {
    {
        std::lock_guard lk(m_);
        stop_ = true;
    }
    cv_.notify_all();
    // Joined without holding m_, which sender() needs in order to finish. The receiver must not
    // call stop(), as the thread would then join itself.
    if (thread_.joinable()) thread_.join();
}

size_t SimInstrument::try_send(const uint8_t* data, size_t count, size_t& failed) {
    (void)failed;
    for (size_t i = 0; i < count; ++i) parse(data[i]);
    return count;
}

void SimInstrument::parse(uint8_t b) {
    if (b >= 0xF8) return;  // real-time bytes may come anywhere, even inside System Exclusive
    if (b == 0xF0) {
        in_sysex_ = true;
        sysex_too_long_ = false;
        sysex_.assign(1, b);
        running_ = 0;
        have_ = 0;
        return;
    }
    if (b == 0xF7) {
        if (in_sysex_) {
            sysex_.push_back(b);
            end_sysex();
        }
        in_sysex_ = false;
        return;
    }
    if (b & 0x80) {
        // Any other status ends an unterminated System Exclusive message, which
        // is then thrown away.
        in_sysex_ = false;
        sysex_.clear();
        have_ = 0;
        running_ = b < 0xF0 ? b : 0;  // system common cancels running status
        return;
    }
    if (in_sysex_) {
        if (sysex_.size() < kMaxSysex)
            sysex_.push_back(b);
        else
            sysex_too_long_ = true;
        return;
    }
    if (!running_) return;  // a data byte with no status
    uint8_t kind = running_ & 0xF0;
    // Program Change and Channel Pressure carry one data byte. running_ is kept afterwards, so C0
    // 01 02 selects program 1 and then 2.
    int needed = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
    data_[have_++] = b;
    if (have_ < needed) return;
    have_ = 0;
    if (kind == 0xC0) {
        std::lock_guard lk(m_);
        program_ = data_[0] % kPatches;
        patch_ = builtin_patch(program_);
    }
}

void SimInstrument::end_sysex() {
    if (sysex_too_long_) return;
    if (is_identity_request(sysex_)) {
        queue_reply(identity_reply());
    } else if (is_dump_request(sysex_)) {
        queue_reply(current_dump());
    } else if (sysex_.size() >= 4 && sysex_[1] == kManufacturer && sysex_[2] == kModel) {
        std::lock_guard lk(m_);
        patch_ = sysex_;
        program_ = -1;
    }
}

void SimInstrument::queue_reply(const std::vector<uint8_t>& bytes) {
    {
        std::lock_guard lk(m_);
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    cv_.notify_all();
}

void SimInstrument::sender() {
    std::unique_lock lk(m_);
    const auto byte_time = std::chrono::microseconds(byte_us_);
    auto next = Clock::now();
    uint8_t chunk[64];
    while (!stop_) {
        if (out_.empty()) {
            cv_.wait(lk, [&] { return stop_ || !out_.empty(); });
            // Idle time earns no burst: the schedule restarts at now, unless the last byte's time
            // on the cable is not over yet.
            next = std::max(next, Clock::now());
            continue;
        }
        // Every byte that is due by now goes out; then wait for the next one.
        auto now = Clock::now();
        size_t n = 0;
        // With 320 us a byte and a wake-up 1000 us after next, the bytes due at 0, 320, 640 and
        // 960 go out together and next moves to 1280.
        while (n < sizeof chunk && !out_.empty() && next <= now) {
            chunk[n++] = out_.front();
            out_.pop_front();
            next += byte_time;
        }
        if (n) {
            sending_ = true;
            Receiver r = receiver_;
            // The receiver runs unlocked, so it can take its time or call back into this object
            // without blocking on m_.
            lk.unlock();
            if (r) r(chunk, n);
            lk.lock();
            sending_ = false;
            continue;
        }
        cv_.wait_until(lk, next, [&] { return stop_; });
    }
}

}  // namespace host
