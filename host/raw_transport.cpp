#include "host/raw_transport.h"
#include "host/port_transport.h"
#include "host/send_thread.h"
#include "pc/host_clock.h"
#include "pc/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace host {
namespace {

class RawTransport : public PortTransport {
public:
    ~RawTransport() override { close_all(); }

    bool open(const std::string& where, std::string& error) {
        std::string in_path = where, out_path;
        struct stat st {};
        if (::stat(where.c_str(), &st) != 0) {
            size_t comma = where.find(',');
            if (comma != std::string::npos) {
                in_path = where.substr(0, comma);
                out_path = where.substr(comma + 1);
            }
        }
        if (in_path.empty()) {
            error = "raw: no device given (--midi raw:PATH)";
            return false;
        }
        if (::stat(in_path.c_str(), &st) != 0) {
            error = "raw: " + in_path + ": " + std::strerror(errno);
            return false;
        }
        bool fifo = S_ISFIFO(st.st_mode);
        // A FIFO is opened for both directions so that it never reads as ended
        // while its writers come and go; it is only read from.
        in_fd_ = ::open(in_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (in_fd_ < 0 && !fifo) in_fd_ = ::open(in_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (in_fd_ < 0) {
            error = "raw: " + in_path + ": " + std::strerror(errno);
            return false;
        }
        make_raw(in_fd_);
        if (!out_path.empty()) {
            out_fd_ = ::open(out_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (out_fd_ < 0) out_fd_ = ::open(out_path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (out_fd_ < 0) {
                error = "raw: " + out_path + ": " + std::strerror(errno);
                close_all();
                return false;
            }
            make_raw(out_fd_);
            own_out_ = true;
        } else if (!fifo) {
            out_fd_ = in_fd_;
        }
        what_ = "raw MIDI " + in_path + (out_path.empty() ? std::string() : " -> " + out_path);
        if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
            error = std::string("raw: pipe: ") + std::strerror(errno);
            close_all();
            return false;
        }
        reader_ = std::thread([this] { reader_loop(); });
        sender_ = std::make_unique<SendThread>([this](const uint8_t* d, size_t n) { return write_out(d, n); },
                                               [this] { notify_room(); });
        return true;
    }

    size_t try_send(const uint8_t* data, size_t count, size_t& failed) override {
        // Nothing plugged into MIDI OUT (a FIFO for MIDI IN only, or gone).
        if (out_fd_ < 0 || dead_.load()) {
            failed += not_delivered(host::notices::Loss::NotSent, count);
            return count;
        }
        return sender_->try_send(data, count, failed);
    }
    void wait_room(int timeout_ms) override { sender_->wait_room(timeout_ms); }

    // The sending thread: all of it to the device, waiting while it is full.
    size_t write_out(const uint8_t* data, size_t count) {
        if (out_fd_ < 0 || dead_.load()) return not_delivered(host::notices::Loss::NotSent, count);
        size_t done = 0;
        while (done < count) {
            ssize_t n = ::write(out_fd_, data + done, count - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p[2] = {{out_fd_, POLLOUT, 0}, {stop_pipe_[0], POLLIN, 0}};
                ::poll(p, 2, 200);
                if (p[1].revents) break;
                continue;
            }
            set_dead(n < 0 ? std::strerror(errno) : "the device takes no more bytes");
            break;
        }
        return not_delivered(host::notices::Loss::NotSent, count - done);
    }

    // write() has handed every byte to the device; a serial line still holds
    // them in its output queue until they are on the wire.
    bool drain(int timeout_ms) override {
        if (!sender_->drain(timeout_ms)) return false;
        if (out_fd_ < 0 || !::isatty(out_fd_)) return true;
        for (int waited = 0;; ++waited) {
            int queued = 0;
            if (dead_.load() || ::ioctl(out_fd_, TIOCOUTQ, &queued) != 0) return false;
            if (queued == 0) return true;
            if (waited >= timeout_ms) return false;
            ::usleep(1000);
        }
    }

    std::string describe() const override { return what_; }

private:
    // Without raw mode the line discipline would echo, translate or swallow MIDI bytes. The line
    // speed is left as it was set.
    static void make_raw(int fd) {
        if (!::isatty(fd)) return;
        termios t{};
        if (::tcgetattr(fd, &t) != 0) return;
        ::cfmakeraw(&t);
        // A read needs at least one byte to succeed. With VMIN at 0 it could return 0 on a quiet
        // line, which reader_loop() takes for a closed device.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &t);
    }

    void set_dead(const std::string& why) { note_failure("raw: " + why, true); }

    // A trickle (a cable's bytes, a few at a time) read while the machine
    // holds its wakes for input until its next frame: the device's own buffer
    // keeps what comes meanwhile, read just before the machine looks, so the
    // reader too wakes a few times a frame, not once a byte. (Below this a
    // read is a trickle; a frame of it fits any device's buffer.)
    static constexpr size_t kTrickleBytes = 1024;
    static constexpr int64_t kReadBeforeNs = 1000000;
    void leave_trickle_in_device(pollfd& stop) {
        const int64_t until = pc::input_wakes_held_until() - kReadBeforeNs;
        const int64_t left = until - pc::now_ns();
        if (left <= 0) return;
        timespec ts{time_t(left / 1000000000), long(left % 1000000000)};
        ::ppoll(&stop, 1, &ts, nullptr);  // the stop pipe ends it
    }

    void reader_loop() {
        std::vector<uint8_t> buf(4096);
        while (!dead_.load()) {
            pollfd p[2] = {{in_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
            int r = ::poll(p, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                set_dead(std::strerror(errno));
                return;
            }
            if (p[1].revents) return;
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(in_fd_, buf.data(), buf.size());
            if (n > 0) {
                deliver(buf.data(), static_cast<size_t>(n));
                if (size_t(n) < kTrickleBytes) leave_trickle_in_device(p[1]);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            // End of the stream or an error (a pty whose other side closed).
            set_dead(n == 0 ? "the device was closed" : std::strerror(errno));
            return;
        }
    }

    void close_all() {
        if (stop_pipe_[1] >= 0) {
            char c = 1;
            (void)!::write(stop_pipe_[1], &c, 1);
        }
        if (sender_) not_delivered(host::notices::Loss::NotSent, sender_->stop());
        if (reader_.joinable()) reader_.join();
        if (own_out_ && out_fd_ >= 0) ::close(out_fd_);
        if (in_fd_ >= 0) ::close(in_fd_);
        in_fd_ = out_fd_ = -1;
        for (int& fd : stop_pipe_)
            if (fd >= 0) ::close(fd), fd = -1;
    }

    int in_fd_ = -1;
    int out_fd_ = -1;
    bool own_out_ = false;
    int stop_pipe_[2] = {-1, -1};
    std::thread reader_;
    std::unique_ptr<SendThread> sender_;
    std::string what_;
};

}  // namespace

std::unique_ptr<MidiPort> make_raw_transport(const std::string& where, std::string& error) {
    auto t = std::make_unique<RawTransport>();
    if (!t->open(where, error)) return nullptr;
    return t;
}

void list_raw_devices(std::ostream& out) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir("/dev/snd")) {
        while (dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, "midiC", 5) == 0) names.push_back(std::string("/dev/snd/") + e->d_name);
        ::closedir(d);
    }
    // readdir() gives no fixed order. The sort is by character, so midiC10D0 comes before
    // midiC1D0.
    std::sort(names.begin(), names.end());
    out << "Raw MIDI devices (--midi raw:PATH; also serial lines, ptys, FIFOs):\n";
    for (const auto& n : names) out << "  " << n << "\n";
    if (names.empty()) out << "  (none)\n";
}

}  // namespace host
