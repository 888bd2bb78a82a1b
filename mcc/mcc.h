// MCC: the MPU-401 driver, the only code that touches the card.
#pragma once
#include <cstdint>

// Port protocol, interrupt entry and receive ring.
int16_t MCC_OPEN(uint16_t base, uint16_t line);
void MCC_CLOSE();
int16_t MCC_GET();
void MCC_PUT(uint16_t value);
void MCC_FLUSH();
int16_t MCC_COMMAND(uint16_t command);
int16_t MCCCOMMAND(uint8_t command);
void MCC_RESET();
void MCC_SET_NOSLIH();
void MCC_SET_RECEIVESLIH();
void MCC_SET_COPROCSLIH();

// Second-level handler of the coprocessor (intelligent) mode decoder.
void COPROC_SLIH(uint8_t byte);

// Receive ring: 25,600 bytes.
constexpr uint16_t RX_BUFFER_SIZE = 25600;

// ---- the driver's variables, readable for tests and diagnostics ---------------
// The main line changes them through the routines above only.
using SLIH_TYPE = void (*)(uint8_t byte);
extern uint8_t MCC_OPENED;
extern SLIH_TYPE CURRENT_SLIH;
extern uint16_t DATA_PORT;
extern uint16_t STAT_PORT;
extern uint16_t CMD_PORT;
extern uint8_t IRQ_VECTOR;
extern uint8_t IRQ_MASK;
extern void (*OLD_VECTOR)();
extern uint8_t RX_BUFFER[RX_BUFFER_SIZE];
extern uint16_t RX_GET;
extern uint16_t RX_PUT;
extern uint16_t RX_COUNT;
// Bytes that arrived while the ring was full (they are dropped; see mcc.cpp).
extern uint32_t RX_DROPPED;

// The second-level handlers and the interrupt entry, for tests.
void NO_SLIH(uint8_t byte);
void RECEIVE_SLIH(uint8_t byte);
void MCC_FLIH();

// Limits of the bounded waits.
constexpr uint16_t MCC_READY_READS = 65535;
constexpr uint16_t MCC_ACK_READS = 65535;
constexpr uint16_t MCC_VERSION_POLLS = 10000;
