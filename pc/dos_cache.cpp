// The disk's write-behind cache.
//
// What a disk file's buffer hands the disk waits here and reaches the host file
// a block at a time: the text files' buffers are small (a capture's is 513
// characters), and a host write per buffer costs more than filling it. The
// block goes to the host when it is full, when its oldest text has waited 2 ms
// (an event in machine time: pc/events.h), when the file is flushed or
// closed, before any file is opened, searched for or a program run (so that
// nothing looks at a file the cache still holds a part of), and at an orderly
// exit. A host write that fails is the failure of the write, flush or close
// that handed the block over (or, for one made at a tick or for another file,
// of the file's next one): the file is cut back to the end of the last write
// whose text the host took whole, so that it never ends in a part of one (half
// a group of a HEX file, a byte that was never written).
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "pc/dos_channel.h"
#include "pc/dos_paths.h"
#include "pc/events.h"
#include "pc/host_io.h"
#include "pc/machine.h"

namespace pc::dos {
namespace {

constexpr size_t kBehindBlock = 16 * 1024;
constexpr int64_t kBehindNs = 2 * 1000000;

struct WriteBehind {
    std::vector<char> text;
    std::vector<uint64_t> ends;  // file offsets where whole writes in text end
    uint64_t at = 0;             // the file offset of text[0]
    uint64_t whole = 0;          // where the last whole write on the host ends
    int64_t since_ns = 0;        // when the oldest text came
    TextFile* file = nullptr;
};

void write_behind_old(void* cache, int64_t now);

// The cache's state: what waits for each open output file (by host fd), and
// the event that sends what has waited long enough.
struct Cache : Machine::Part {
    static constexpr Machine::PartId kId = Machine::PartId::Cache;
    std::unordered_map<int, WriteBehind> behind;
    TimedEvent timer{write_behind_old, this};
};

Cache& cache() { return machine().part<Cache>(); }

// Writes what waits for fd to the host. A DOS error code.
int write_behind(int fd, WriteBehind& w) {
    if (w.text.empty()) return kOk;
    size_t done = 0;
    const int e = pc::write_all(fd, w.text.data(), w.text.size(), done);
    if (e) {
        auto it = std::upper_bound(w.ends.begin(), w.ends.end(), w.at + done);
        const uint64_t keep = it != w.ends.begin() ? *(it - 1) : w.whole;
        (void)::ftruncate(fd, static_cast<off_t>(keep));
    } else if (!w.ends.empty()) {
        w.whole = w.ends.back();
    }
    w.at += w.text.size();
    w.text.clear();
    w.ends.clear();
    return e ? kDiskWriteError : kOk;
}

// A host write made for no write of the file's own (at a tick, for another
// file): a failure is the file's error from now on, which its next write,
// flush or close reports.
void write_behind_for(int fd, WriteBehind& w) {
    if (int e = write_behind(fd, w); e && !w.file->error) w.file->error = e;
}

// The write-behind event: text that has waited kBehindNs goes to the host;
// the event comes again for the oldest text still waiting.
void write_behind_old(void* context, int64_t now) {
    Cache& c = *static_cast<Cache*>(context);
    int64_t next = kNever;
    for (auto& [fd, w] : c.behind) {
        if (w.text.empty()) continue;
        if (now - w.since_ns >= kBehindNs)
            write_behind_for(fd, w);
        else
            next = std::min(next, w.since_ns + kBehindNs);
    }
    if (next != kNever) c.timer.schedule(next);
}

}  // namespace

void cache_start(TextFile& f, uint64_t offset) {
    f.out_ends.clear();
    f.out_ends.reserve(f.buf_size + 1);
    WriteBehind& w = cache().behind[f.fd];
    w.file = &f;
    w.text.clear();
    w.text.reserve(kBehindBlock);
    w.ends.clear();
    w.at = w.whole = offset;
}

int cache_put(TextFile& f) {
    Cache& c = cache();
    WriteBehind& w = c.behind[f.fd];
    if (!w.text.empty() && w.text.size() + f.pos > kBehindBlock) {
        if (int e = write_behind(f.fd, w)) return e;
    }
    if (w.text.empty()) {
        w.since_ns = machine_now();
        c.timer.schedule_by(w.since_ns + kBehindNs);
    }
    const uint64_t at = w.at + w.text.size();
    w.text.insert(w.text.end(), f.buf, f.buf + f.pos);
    for (uint32_t end : f.out_ends) w.ends.push_back(at + end);
    if (w.text.size() >= kBehindBlock) return write_behind(f.fd, w);
    return kOk;
}

int cache_commit(TextFile& f) {
    std::unordered_map<int, WriteBehind>& behind = cache().behind;
    auto it = behind.find(f.fd);
    if (it == behind.end()) return kOk;
    return write_behind(f.fd, it->second);
}

void cache_forget(int fd) { cache().behind.erase(fd); }

void write_behind_all() {
    for (auto& [fd, w] : cache().behind) write_behind_for(fd, w);
}

}  // namespace pc::dos
