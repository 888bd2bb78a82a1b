// Character devices: a name that matches a registered device opens the
// device instead of a file (LPT1, PRN), and every write is handed to it.
#include <deque>
#include <string>

#include "pc/chars.h"
#include "pc/dos_channel.h"
#include "pc/dos_paths.h"
#include "pc/machine.h"

namespace pc::dos {
namespace {

class Device final : public Channel {
public:
    Device(std::string name, DeviceWrite write) : name_(std::move(name)), write_(write) {}
    const std::string& name() const { return name_; }
    void set_write(DeviceWrite write) { write_ = write; }

    long read(TextFile&) override { return 0; }  // a printer has nothing to read: at its end at once

    int put(TextFile& f) override {
        size_t taken = write_ ? write_(f.buf, f.pos) : 0;
        return taken < f.pos ? kDiskWriteError : kOk;
    }

    int seek(TextFile&, uint64_t) override { return kOk; }
    int shut(TextFile&) override { return kOk; }
    bool takes_each_write() const override { return true; }

private:
    std::string name_;
    DeviceWrite write_;
};

// The devices registered on the machine.
struct Devices : Machine::Part {
    static constexpr Machine::PartId kId = Machine::PartId::Devices;
    std::deque<Device> all;  // each stays where it is while files are open on it
};

// A device name as typed: case-insensitive, with or without a trailing colon.
std::string_view device_name(std::string_view name) {
    name = trim_trailing_blanks(name);
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    return name;
}

Device* find(std::string_view name) {
    name = device_name(name);
    for (Device& d : machine().part<Devices>().all)
        if (equal_ignoring_case(d.name(), name)) return &d;
    return nullptr;
}

}  // namespace

Channel* find_device(std::string_view name) { return find(name); }

void open_device(TextFile& f, Channel& device, OpenMode mode) {
    f.channel = &device;
    f.fd = -1;
    f.host_path.clear();
    if (mode == OpenMode::Read) {
        f.mode = Mode::Input;
    } else {
        f.mode = Mode::Output;
        register_output(f);
    }
}

void register_device(std::string_view name, DeviceWrite write) {
    if (Device* d = find(name)) {
        d->set_write(write);
        return;
    }
    machine().part<Devices>().all.emplace_back(std::string(device_name(name)), write);
}

}  // namespace pc::dos
