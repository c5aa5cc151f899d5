// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The frame checks of the line's protocols: the HDLC FCS of MTP-2, LAPD and frame
// relay, the AAL5 CPCS-PDU CRC and the AAL2 CPS packet header check.

#include <cstddef>
#include <cstdint>

// CRC-16/X.25, the HDLC frame check sequence: the value to append (low byte first).
// Its check value for "123456789" is 0x906E.
uint16_t crc16_x25(const uint8_t *data, size_t length);

// The AAL5 CPCS-PDU CRC-32 (unreflected, polynomial 0x04C11DB7).
uint32_t crc32_aal5(const uint8_t *data, size_t length);

// The 5-bit header check of an AAL2 CPS packet over its first 19 header bits.
unsigned crc5_aal2(uint32_t header_19_bits);
