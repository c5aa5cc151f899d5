// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The firmware work that takes time on the unit and so is the server's to carry out:
// an image being written (its install-done report comes later) and the restart that
// `reset` of `cpu` sets off. What the unit's state becomes is unit/firmware.h.

#include <string>

struct Server;

// A written image: the ok answer and the install-done report `event`, the report after
// the install time, in the order the fault script gives.
void firmware_install_done(Server &server, const std::string &controller, const std::string &event);

// Asks the accepting thread to restart the unit.
void firmware_request_restart(Server &server);

// The restart: every connection dropped, new ones refused for the restart time, then
// the unit back up in its chosen image. Runs in the accepting thread.
void firmware_restart(Server &server);
