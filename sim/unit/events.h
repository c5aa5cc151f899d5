// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The bodies of the events the unit sends: each an <event> element with exactly one child.

#include <string>

// The unit announces it runs its failsafe image.
std::string event_failsafe_mode();

// A span or SDH port's layer 1 changed, e.g. to "OK" when enabled or "disabled".
std::string event_l1_message(const std::string &resource, const std::string &state);

// A signalling job (monitor or layer) changed state: `element` is "mtp2_message",
// "lapd_message", "atm_message" or "f_relay_message"; `value` e.g. "in_service".
std::string event_job_state(const std::string &element, const std::string &job_id,
                            const std::string &value);

// A firmware image was taken.
std::string event_install_done(const std::string &resource);

// A player's data ended and everything has been played.
std::string event_message_ended(const std::string &job_id);

// A tone detector heard a DTMF digit (its name, e.g. "5" or "#") that has just ended.
std::string event_tone(const std::string &name, unsigned length_ms);

// The periodic alarm of the event schedule.
std::string event_alarm(const std::string &resource, const std::string &alarm, unsigned sequence);

// The element each kind of signalling job reports its state changes with, or empty.
std::string state_event_element(const std::string &job_type);
