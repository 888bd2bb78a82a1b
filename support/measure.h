// What every benchmark measures with: min, median and max of a series, a
// process's processor time, and a machine whose cores are all busy with other
// work.
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// min, median and max of a series.
struct Spread {
    double min = 0, median = 0, max = 0;
    static Spread of(std::vector<double> v) {
        Spread s;
        if (v.empty()) return s;
        std::sort(v.begin(), v.end());
        s.min = v.front();
        s.max = v.back();
        s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        return s;
    }
};

// Processor time of a process so far (all its threads), in seconds: its CPU
// clock (clock_getcpuclockid, nanoseconds), or where that cannot be read the
// user and system time of /proc/PID/stat (clock ticks). 0 when it is gone.
inline double process_cpu_seconds(pid_t pid) {
    clockid_t clock;
    timespec ts;
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &ts) == 0)
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string s((std::istreambuf_iterator<char>(in)), {});
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The number of a line of /proc/PID/status: "VmHWM" (the peak resident
// memory, kB), "RssAnon" (anonymous resident memory, kB),
// "voluntary_ctxt_switches" (its sleeps); -1 when it cannot be read.
inline long status_number(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}
inline long peak_rss_kb(pid_t pid) { return status_number(pid, "VmHWM"); }

// Every core busy: one spinning process per core while it lives (none when
// not on).
class BusyCores {
public:
    explicit BusyCores(bool on = true) {
        if (!on) return;
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < n; ++i) {
            pid_t p = fork();
            if (p == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long x = 0;
                for (;;) x = x + 1;
            }
            if (p > 0) pids_.push_back(p);
        }
    }
    ~BusyCores() {
        for (pid_t p : pids_) kill(p, SIGKILL);
        for (pid_t p : pids_) waitpid(p, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::vector<pid_t> pids_;
};

}  // namespace testing_support
