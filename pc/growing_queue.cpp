#include "pc/growing_queue.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace pc {

// Blocks are mapped from the system and unmapped when let go, so that the
// memory a burst took is the system's again once the program has caught up
// (the allocator would keep it).
uint8_t* GrowingQueue::new_block() {
    void* p = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

void GrowingQueue::free_block(uint8_t* block) {
    if (block) ::munmap(block, kBlock);
}

GrowingQueue::~GrowingQueue() {
    for (uint8_t* b : blocks_) free_block(b);
    free_block(spare_);
}

void GrowingQueue::reset(size_t limit) {
    std::lock_guard lock(m_);
    for (uint8_t* b : blocks_) free_block(b);
    blocks_.clear();
    head_ = tail_ = 0;
    limit_ = limit;
    size_.store(0);
    peak_.store(0);
}

size_t GrowingQueue::memory() const {
    std::lock_guard lock(m_);
    return (blocks_.size() + (spare_ ? 1 : 0)) * kBlock;
}

size_t GrowingQueue::push(const uint8_t* data, size_t n) {
    std::lock_guard lock(m_);
    const size_t held = size_.load(std::memory_order_relaxed);
    n = std::min(n, limit_ > held ? limit_ - held : 0);
    size_t done = 0;
    while (done < n) {
        if (blocks_.empty() || tail_ == kBlock) {
            uint8_t* b = spare_ ? std::exchange(spare_, nullptr) : new_block();
            if (!b) break;  // no memory left: what did not fit is not taken
            blocks_.push_back(b);
            tail_ = 0;
        }
        const size_t k = std::min(n - done, kBlock - tail_);
        std::memcpy(blocks_.back() + tail_, data + done, k);
        tail_ += k;
        done += k;
    }
    const size_t now = size_.fetch_add(done, std::memory_order_release) + done;
    if (now > peak_.load(std::memory_order_relaxed)) peak_.store(now, std::memory_order_relaxed);
    return done;
}

void GrowingQueue::let_go_front() {
    uint8_t* b = blocks_.front();
    blocks_.pop_front();
    head_ = 0;
    if (blocks_.empty()) tail_ = 0;
    if (spare_)
        free_block(b);
    else
        spare_ = b;
}

size_t GrowingQueue::pop(uint8_t* out, size_t n) {
    std::lock_guard lock(m_);
    size_t done = 0;
    while (done < n && !blocks_.empty()) {
        const size_t end = blocks_.size() == 1 ? tail_ : kBlock;
        const size_t k = std::min(n - done, end - head_);
        std::memcpy(out + done, blocks_.front() + head_, k);
        head_ += k;
        done += k;
        if (head_ == end) {
            if (blocks_.size() > 1 || head_ == kBlock) {
                let_go_front();
            } else {
                head_ = tail_ = 0;  // the last block, emptied: it stays for the next bytes
                break;
            }
        }
    }
    size_.fetch_sub(done, std::memory_order_release);
    return done;
}

size_t GrowingQueue::clear() {
    std::lock_guard lock(m_);
    const size_t n = size_.exchange(0);
    while (!blocks_.empty()) let_go_front();
    head_ = tail_ = 0;
    return n;
}

}  // namespace pc
