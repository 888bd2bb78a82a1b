// The first parallel port: the BIOS printer service (int 17h) and the DOS device
// "LPT1" (also "PRN"), both backed by one sink that the host installs.
//
// Status byte, as the BIOS returns it:
//   0x01 time-out   0x08 I/O error   0x10 selected   0x20 out of paper
//   0x40 acknowledge   0x80 not busy   (bits 1 and 2 unused)
// A printer that took the byte answers 0x10: selected, busy with that byte.
// What the failures report:
//   no printer attached (no sink)          0x09  time-out + I/O error
//   the printer is gone (a pipe's command  0x09  time-out + I/O error
//     ended, nothing reads the bytes)
//   the printer did not take the byte in   0x01  time-out
//     time (a pipe that stays full)
//   a write that failed                    0x08  I/O error
//   no space left for the bytes (disk      0x28  I/O error + out of paper
//     full, quota)
//   a print job that ended in an error     0x08  I/O error (reported once, by
//     (the command's exit status)                the next status test)
//
// After a failure the device takes nothing more (a write to it is short, and the
// caller sees the failure) until the next status test or initialisation, which
// try the printer again.
//
// What the printer took is counted: the bytes each write handed over, less those
// that never reached it after all (still waiting in a pipe when its command went
// away).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pc::printer {

constexpr uint8_t kTimeOut = 0x01;
constexpr uint8_t kIoError = 0x08;
constexpr uint8_t kSelected = 0x10;
constexpr uint8_t kOutOfPaper = 0x20;
constexpr uint8_t kAcknowledge = 0x40;
constexpr uint8_t kNotBusy = 0x80;

constexpr uint8_t kReady = kSelected;                  // took the byte
constexpr uint8_t kNotAttached = kTimeOut | kIoError;  // nothing on the port
constexpr uint8_t kNoSpace = kIoError | kOutOfPaper;

// Where printed bytes go.
class Sink {
public:
    virtual ~Sink() = default;
    // Hands the bytes to the printer. Returns kReady when all of them were taken,
    // otherwise the status bits that say why not; taken says how many of the
    // bytes the printer took (the first ones).
    virtual uint8_t write(const uint8_t* data, size_t count, size_t& taken) = 0;
    // Bytes that earlier writes counted as taken but that the printer never got;
    // 0 when there are none. Reading it clears it.
    virtual size_t take_lost() { return 0; }
    // A failure found since the last call that no write reported (a print job
    // that ended badly); 0 when there is none. Reading it clears it.
    virtual uint8_t take_failure() { return 0; }
    // Ends the current print job, if the sink has such a thing.
    virtual void finish() {}
};

// Installs the sink (nullptr: no printer attached) and registers the devices
// "LPT1" and "PRN" with the DOS services. The previous sink is finished first.
void set_sink(std::unique_ptr<Sink> sink);
Sink* sink();

// BIOS printer service, printer 0 (the only one).
uint8_t print_char(uint8_t c);  // service 0: prints c, returns the status
uint8_t initialise();           // service 1: resets the printer (ESC @), status
uint8_t status();               // service 2: status, nothing printed
// Bytes the printer has taken so far (status tests and the device alike).
uint64_t taken();
// Ends the print job and waits for the printer to say how it went: kReady
// when the job printed, otherwise the status bits that say why not (a
// command that printed it failed, or did not end in time).
uint8_t end_job();

// The processor registers of a software-interrupt call, as far as the printer
// service reads and writes them.
struct Registers {
    uint8_t AL = 0;
    uint8_t AH = 0;
    uint16_t BX = 0;
    uint16_t CX = 0;
    uint16_t DX = 0;
};
// int 17h: AH = service (0 print AL, 1 initialise, 2 status), DX = printer
// number. Returns the status in AH. A printer other than 0 answers kNotAttached.
void bios_printer(Registers& regs);

}  // namespace pc::printer
