// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Firmware on the simulated unit: installs into the two images and the start script,
// the version a release gives its image, the restart that `reset` of `cpu` sets off
// (into the image the boot mode of `os` chooses), and what the failsafe image refuses.
// What takes time (the image being written, the restart itself) is control/restart.h.
//
// A simulated release file names itself on its first line ("vexa2_system_37a.vexa"):
// the image installed from it reports that name without ".vexa" as its version. An
// empty upload leaves the image empty (an empty version); an image that cannot boot
// (an empty one) is passed over at the restart and the unit comes back in the other.

#include <string>
#include <vector>

#include "unit/commands.h"
#include "faults.h"
#include "unit/state.h"

// The versions the images of a fresh unit of this architecture report.
std::string initial_image_version(const std::string &architecture, bool failsafe_image);

// The version an image installed from this content reports.
std::string release_version(const std::string &content);

// The image versions a fault script gives the unit at power-on.
void apply_scripted_versions(Unit_state &unit, const Fault_script &script);

// `install`: the file is the next message; answered once it is in, or refused at once
// (then the file that follows is taken and dropped without a second answer).
Reply firmware_install(Unit_state &unit, Session &session, const Xml_element &command);

// A binary message: the file of the install before it.
Reply firmware_upload(Unit_state &unit, Session &session, const Framed_message &message);

// `reset` of `cpu`: answered ok, then the unit restarts.
bool resets_cpu(const Xml_element &command);
Reply firmware_reset_cpu();

// A command the failsafe image does not carry out (jobs, line resources).
bool failsafe_refuses(const Xml_element &command);

// The unit as it comes back from a restart: jobs gone (their ids go to `ended`), the
// rest at power-on, except what a unit keeps: both images, the start script, the boot
// mode. It runs the image the boot mode chooses, unless that one is empty.
void unit_reboot(Unit_state &unit, size_t log_bytes, std::vector<std::string> &ended);
