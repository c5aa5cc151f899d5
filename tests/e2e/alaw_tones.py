# SPDX-License-Identifier: BSD-2-Clause
"""A-law test signals for the timeslot tools: DTMF digits with pauses between them,
written as the raw octets a player puts on a timeslot (8000 a second)."""

import math

RATE = 8000
ROWS = (697, 770, 852, 941)
COLUMNS = (1209, 1336, 1477, 1633)
KEYS = "123A456B789C*0#D"
SEGMENT_ENDS = (0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF)
SILENCE = 0xD5


def alaw(sample):
    """G.711 A-law of one 16-bit sample."""
    pcm = int(round(max(-32768, min(32767, sample)))) >> 3
    mask = 0xD5
    if pcm < 0:
        mask, pcm = 0x55, -pcm - 1
    segment = next((i for i, end in enumerate(SEGMENT_ENDS) if pcm <= end), 8)
    if segment == 8:
        return 0x7F ^ mask
    mantissa = (pcm >> 1 if segment < 2 else pcm >> segment) & 0x0F
    return ((segment << 4) | mantissa) ^ mask


def digit(key, ms, amplitude=7000):
    row, column = ROWS[KEYS.index(key) // 4], COLUMNS[KEYS.index(key) % 4]
    return bytes(alaw(amplitude * (math.sin(2 * math.pi * row * i / RATE) +
                                   math.sin(2 * math.pi * column * i / RATE)))
                 for i in range(ms * RATE // 1000))


def silence(ms):
    return bytes([SILENCE]) * (ms * RATE // 1000)


def digits(keys, tone_ms=100, pause_ms=100):
    """Each digit for tone_ms, each followed by a pause of pause_ms."""
    return b"".join(digit(k, tone_ms) + silence(pause_ms) for k in keys)


if __name__ == "__main__":
    # alaw_tones.py KEYS > FILE: the digits as a file for tsinject.
    import sys
    if len(sys.argv) != 2 or any(k not in KEYS for k in sys.argv[1]):
        sys.exit("usage: alaw_tones.py DIGITS > FILE   (digits of 0-9 * # A-D)")
    sys.stdout.buffer.write(digits(sys.argv[1]))
