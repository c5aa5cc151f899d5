// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The DTMF detector and spandsp's dtmf_rx, an outside referee, on the same A-law
// octets: what each reports.

#include <algorithm>
#include <string>
#include <vector>

#include "alaw_signals.h"
#include "protocol/dtmf.h"

// After <cmath>: spandsp's headers define some of its functions as macros.
extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/dtmf.h>
}

namespace dtmf_referee {

// What the detector reports for the octets, fed as a timeslot brings them.
inline std::vector<Dtmf_digit> ours(const alaw_signals::Octets &octets)
{
    Dtmf_detector detector;
    std::vector<Dtmf_digit> ended;
    for (size_t at = 0; at < octets.size(); at += 160)
        dtmf_feed(detector, octets.data() + at, std::min<size_t>(160, octets.size() - at), ended);
    return ended;
}

// What spandsp's receiver reports for the same octets: its digits, and the time from
// its report of a digit's start to that of its end (to a block of its analysis).
struct Referee_heard {
    std::string digits;
    std::vector<unsigned> durations_ms;
    size_t at = 0;  // samples given to it so far
    size_t started = 0;
};

inline Referee_heard referee(const alaw_signals::Octets &octets)
{
    Referee_heard heard;
    // With a callback for the start and end of each digit, the receiver reports its
    // digits there alone.
    dtmf_rx_state_t *rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    // The same limits as ours: twist 8 dB, reverse twist 4 dB, each tone above -33 dBm0.
    dtmf_rx_parms(rx, 0, 8, 4, -33);
    dtmf_rx_set_realtime_callback(
        rx,
        [](void *user, int code, int, int) {
            auto &h = *static_cast<Referee_heard *>(user);
            if (code) {
                h.digits += char(code);
                h.started = h.at;
            } else {
                h.durations_ms.push_back(unsigned((h.at - h.started) / 8));
            }
        },
        &heard);
    for (size_t i = 0; i < octets.size(); i += 8) {
        int16_t samples[8];
        size_t n = std::min<size_t>(8, octets.size() - i);
        for (size_t j = 0; j < n; j++)
            samples[j] = int16_t(alaw_to_linear(octets[i + j]));
        heard.at = i + n;
        dtmf_rx(rx, samples, int(n));
    }
    dtmf_rx_free(rx);
    return heard;
}

}  // namespace dtmf_referee
