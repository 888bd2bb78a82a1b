/*
 * Loss counts are kept in atomics and the connection text under a mutex, and both are turned into
 * the window title and the exit report. Writers change the data first and advance the shared
 * generation afterwards. A reader should therefore load the generation before it builds the title:
 * a change that comes in between shows up as a newer generation.
 */
#include "pc/notices.h"

#include <array>
#include <atomic>
#include <mutex>

namespace pc::notices {

namespace {
constexpr size_t kKinds = size_t(Loss::kCount);
// Indexed by the Loss value, so kCount must stay last and is no valid index itself.
std::array<std::atomic<uint64_t>, kKinds> g_losses{};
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
}  // namespace

void add_loss(Loss kind, uint64_t n) {
    if (!n) return;
    g_losses[size_t(kind)].fetch_add(n, std::memory_order_relaxed);
    g_generation.fetch_add(1, std::memory_order_release);
}

uint64_t losses(Loss kind) { return g_losses[size_t(kind)].load(std::memory_order_relaxed); }

void set_trouble(const std::string& text) {
    {
        std::lock_guard lock(g_mutex);
        // Repeating the same text leaves the generation alone, so no repaint follows.
        if (g_trouble == text) return;
        g_trouble = text;
        // An empty text ends the trouble but keeps the last one: "X" and then "" is reported at
        // exit as "X (connected again since)".
        if (!text.empty()) g_last_trouble = text;
    }
    g_generation.fetch_add(1, std::memory_order_release);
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
        // With no trouble and 3 bytes of InputOverflow the title gains " - 3 bytes IN lost".
        if (uint64_t n = losses(Loss(k))) t += " - " + std::to_string(n) + " bytes " + short_what(Loss(k));
    }
    return t;
}

std::vector<std::string> exit_lines() {
    std::vector<std::string> lines;
    for (size_t k = 0; k < kKinds; ++k) {
        if (uint64_t n = losses(Loss(k))) lines.push_back(std::string(what(Loss(k))) + ": " + std::to_string(n));
    }
    // Both strings are read under one lock; calling trouble() here would lock the non-recursive
    // mutex twice.
    std::lock_guard lock(g_mutex);
    if (!g_last_trouble.empty())
        lines.push_back("MIDI connection: " + g_last_trouble + (g_trouble.empty() ? " (connected again since)" : ""));
    return lines;
}

void reset() {
    for (auto& n : g_losses) n.store(0);
    {
        std::lock_guard lock(g_mutex);
        g_trouble.clear();
        g_last_trouble.clear();
    }
    // Advanced rather than zeroed, so a reader holding an older value notices the reset.
    g_generation.fetch_add(1);
}

}  // namespace pc::notices
