// The machine object: the current one, and the one a process has from the start.
#include "pc/machine.h"

#include <sys/eventfd.h>
#include <unistd.h>


namespace pc {

namespace {
// Made before any other object with a constructor of this program's, so that
// the machine is there for whatever runs at start-up.
Machine g_first_machine __attribute__((init_priority(101)));
}  // namespace

namespace cpu {
Machine* g_machine = &g_first_machine;
constinit FlagAndMarks g_processor;
}  // namespace cpu

namespace {
// A machine's flag and marks move between it and the processor.
void move_flag_and_marks(cpu::FlagAndMarks& to, cpu::FlagAndMarks& from) {
    to.attention.store(from.attention.load());
    to.own_attention = from.own_attention;
    to.flag_and_port = from.flag_and_port;
    to.activity = from.activity;
    to.keyboard_polls = from.keyboard_polls;
}
}  // namespace

HostLink::HostLink() : wake_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

HostLink::~HostLink() {
    if (wake_fd >= 0) ::close(wake_fd);
}

Machine::Machine() = default;

// The devices let go of what they hold on this machine (their events, their
// services), whichever machine is current.
Machine::~Machine() {
    Use self(*this);
    for (int id = int(PartId::kCount) - 1; id >= 0; --id) parts_[id].reset();
}

Machine::Use::Use(Machine& machine) : before_(cpu::g_machine) {
    if (&machine == before_) return;
    move_flag_and_marks(before_->cpu_away_, cpu::g_processor);
    move_flag_and_marks(cpu::g_processor, machine.cpu_away_);
    cpu::g_machine = &machine;
}

Machine::Use::~Use() {
    Machine* const now = cpu::g_machine;
    if (now == before_) return;
    move_flag_and_marks(now->cpu_away_, cpu::g_processor);
    move_flag_and_marks(cpu::g_processor, before_->cpu_away_);
    cpu::g_machine = before_;
}

}  // namespace pc
