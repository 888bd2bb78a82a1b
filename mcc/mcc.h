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
