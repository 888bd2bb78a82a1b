#include "host/notices.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "pc/machine.h"

namespace host::notices {

namespace {
constexpr size_t kKinds = size_t(Loss::kCount);
std::array<std::atomic<uint64_t>, kKinds> g_losses{};
constexpr size_t kLateKinds = size_t(Late::kCount);
std::array<std::atomic<uint64_t>, kLateKinds> g_late{};
std::atomic<uint64_t> g_generation{0};
std::mutex g_mutex;
std::string g_trouble;       // now
std::string g_last_trouble;  // the last one seen, for the exit report

const char* what(Loss kind) {
    switch (kind) {
        case Loss::InputOverflow:
            return "MIDI IN bytes lost: the card's input queue was full";
        case Loss::TransportDropped:
            return "MIDI bytes lost by the MIDI connection";
        case Loss::Unframed:
            return "MIDI OUT bytes not sent: a data byte with no status before it";
        case Loss::NotSent:
            return "MIDI OUT bytes not sent: no connection took them";
        case Loss::kCount:
            break;
    }
    return "";
}
const char* short_what(Loss kind) {
    switch (kind) {
        case Loss::InputOverflow:
            return "IN lost";
        case Loss::TransportDropped:
            return "dropped";
        case Loss::Unframed:
            return "unframed";
        case Loss::NotSent:
            return "not sent";
        case Loss::kCount:
            break;
    }
    return "";
}
const char* late_what(Late kind, uint64_t n) {
    switch (kind) {
        case Late::OwnCycle:
            return n == 1 ? "the program's JACK client was late in 1 cycle during a transfer (bytes in it may be lost)"
                          : "the program's JACK client was late in %llu cycles during a transfer (bytes in them may be "
                            "lost)";
        case Late::Xrun:
            return n == 1 ? "the JACK server reported 1 xrun during a transfer (bytes in it may be lost)"
                          : "the JACK server reported %llu xruns during a transfer (bytes in them may be lost)";
        case Late::kCount:
            break;
    }
    return "";
}
const char* late_short(Late kind) {
    switch (kind) {
        case Late::OwnCycle:
            return "late JACK cycles";
        case Late::Xrun:
            return "xruns";
        case Late::kCount:
            break;
    }
    return "";
}

// What the title would say has changed: a sleeping machine wakes for it, and
// its front end shows the new title within a frame (pc/wait.h).
void changed() {
    g_generation.fetch_add(1, std::memory_order_seq_cst);
    pc::wake();
}

std::string with_count(const char* format, uint64_t n) {
    char line[256];
    std::snprintf(line, sizeof line, format, static_cast<unsigned long long>(n));
    return line;
}
}  // namespace

void add_late(Late kind, uint64_t n) {
    if (!n) return;
    g_late[size_t(kind)].fetch_add(n, std::memory_order_relaxed);
    changed();
}

uint64_t late(Late kind) { return g_late[size_t(kind)].load(std::memory_order_relaxed); }

void add_loss(Loss kind, uint64_t n) {
    if (!n) return;
    g_losses[size_t(kind)].fetch_add(n, std::memory_order_relaxed);
    changed();
}

uint64_t losses(Loss kind) { return g_losses[size_t(kind)].load(std::memory_order_relaxed); }

void set_trouble(const std::string& text) {
    {
        std::lock_guard lock(g_mutex);
        if (g_trouble == text) return;
        g_trouble = text;
        if (!text.empty()) g_last_trouble = text;
    }
    changed();
}

std::string trouble() {
    std::lock_guard lock(g_mutex);
    return g_trouble;
}

uint64_t generation() { return g_generation.load(std::memory_order_acquire); }

std::string title() {
    std::string t = "Zemprax";
    std::string now = trouble();
    if (!now.empty()) t += " - " + now;
    for (size_t k = 0; k < kKinds; ++k) {
        if (uint64_t n = losses(Loss(k))) t += " - " + std::to_string(n) + " bytes " + short_what(Loss(k));
    }
    for (size_t k = 0; k < kLateKinds; ++k) {
        if (uint64_t n = late(Late(k))) t += " - " + std::to_string(n) + " " + late_short(Late(k));
    }
    return t;
}

std::vector<std::string> loss_lines() {
    std::vector<std::string> lines;
    for (size_t k = 0; k < kKinds; ++k) {
        if (uint64_t n = losses(Loss(k))) lines.push_back(std::string(what(Loss(k))) + ": " + std::to_string(n));
    }
    for (size_t k = 0; k < kLateKinds; ++k) {
        if (uint64_t n = late(Late(k))) lines.push_back("MIDI connection: " + with_count(late_what(Late(k), n), n));
    }
    return lines;
}

std::vector<std::string> exit_lines() {
    std::vector<std::string> lines = loss_lines();
    std::lock_guard lock(g_mutex);
    if (!g_last_trouble.empty())
        lines.push_back("MIDI connection: " + g_last_trouble + (g_trouble.empty() ? " (connected again since)" : ""));
    return lines;
}

void reset() {
    for (auto& n : g_losses) n.store(0);
    for (auto& n : g_late) n.store(0);
    {
        std::lock_guard lock(g_mutex);
        g_trouble.clear();
        g_last_trouble.clear();
    }
    changed();
}

void card_loss(pc::CardLoss kind, uint64_t bytes) {
    add_loss(kind == pc::CardLoss::InputOverflow ? Loss::InputOverflow : Loss::NotSent, bytes);
}

}  // namespace host::notices
