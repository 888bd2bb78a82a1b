// The progress line of a host command on standard error, drawn only when
// standard error is a terminal: a bar with bytes, messages, rate and time left
// while sending; bytes, messages and rate while receiving. Redrawn at most ten
// times a second, and wiped before anything else is written there.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace host::commands {

class Progress {
public:
    explicit Progress(bool wanted);  // and standard error is a terminal
    ~Progress() { clear(); }

    bool shown() const { return enabled_; }
    void sending(uint64_t bytes, uint64_t total_bytes, uint64_t messages, uint64_t total_messages, bool now = false);
    void receiving(uint64_t bytes, uint64_t messages, bool now = false);
    void note(const std::string& text);  // a line of its own above the progress
    void clear();

    // "12,345"; with a noun, "1 message", "12,345 messages"
    static std::string count(uint64_t n);
    static std::string count(uint64_t n, const std::string& noun);
    // "2.5 s"
    static std::string seconds(double s);
    // "3.1 kB/s"
    static std::string rate(double bytes_per_second);

private:
    bool due(bool now);
    void draw(const std::string& line);
    double elapsed() const;

    bool enabled_;
    std::chrono::steady_clock::time_point start_, last_{};
    bool drawn_ = false;
};

}  // namespace host::commands
