// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The firmware work that takes time on the unit and so is the server's to carry out:
// the restart that `reset` of `cpu` sets off (an image's install-done report is the
// connection's timer, control/connection.cpp). What the unit's state becomes is
// unit/firmware.h.

struct Server;

// Asks the accepting thread to restart the unit.
void firmware_request_restart(Server &server);

// The restart: every connection dropped and its thread joined, new ones refused for the
// restart time, then the unit back up in its chosen image. Runs in the accepting thread.
void firmware_restart(Server &server);
