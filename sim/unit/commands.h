// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What the unit does with each message a client sends: the answer (and, for text
// resources, the text message after it), and what must happen once it is sent.

#include <cstdint>
#include <string>
#include <vector>

#include "unit/framing.h"
#include "unit/state.h"
#include "unit/xml.h"

// One control connection as the unit sees it.
struct Session {
    std::string controller_id;  // the connection's own job, "ctrl1"
    std::string peer_ip;        // the client's address as the unit sees it
    int peer_port = 0;
    bool awaiting_upload = false;  // an install waits for its file
    std::string upload_target;
    bool drop_upload = false;  // the install was refused: its file is not answered
};

enum class Effect_kind {
    broadcast_event,  // send `text` as an event on every connection
    send_event,       // send `text` as an event on this connection
    start_job,        // the job `text` starts its data stream
    end_job,          // the job `text` was deleted
    install_done,     // an image was written: the ok answer and the report `text`, in time
    restart,          // the unit restarts
};

struct Effect {
    Effect_kind kind;
    std::string text;
};

struct Reply {
    std::vector<Framed_message> messages;  // sent in order; usually one answer
    std::vector<Effect> effects;           // carried out after the messages are sent
    bool close = false;                    // close the connection afterwards
};

// Registers a new control connection: its controller job, owned by itself.
void session_open(Unit_state &unit, Session &session, const std::string &peer_ip, int peer_port);

// Removes the connection's controller job and every job it owns; their ids are
// added to `ended` so that their data streams can be stopped.
void session_close(Unit_state &unit, Session &session, std::vector<std::string> &ended);

// The unit hung up on the connection (a scripted fault): its controller job is removed,
// the jobs it owns go on without it.
void session_hang_up(Unit_state &unit, const Session &session);

// What a job's data side reports: its new state, and a monitor's signal units sent so
// far (both shown in queries; a count below the last one is an older report). A job that
// is gone already is left alone.
void job_state_reported(Unit_state &unit, const std::string &job_id, const std::string &state);
void job_units_reported(Unit_state &unit, const std::string &job_id, uint64_t units_sent);

// One framed message from the client (an XML command or an upload).
Reply handle_message(Unit_state &unit, Session &session, const Framed_message &message);

// One parsed command.
Reply handle_command(Unit_state &unit, Session &session, const Xml_element &command);
