// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Jobs that act on the simulated line (players, connections, detectors, layers). Each
// kind has a runner: a thread of its own runs it from the job's start until the job is
// deleted or its owner's connection ends. A runner is given all it works with: the
// line, its settings and scripted faults, where its reports go, its data connection
// and its end. A job with a data connection opens it (to the job's ip_addr:ip_port)
// with line_job_connect once it is on the line, so that a client that sees the
// connection may count on the job hearing the line; the others are given none.
// The jobs never touch a socket: they take bytes from their data connection and hand
// bytes to it (Line_job_data, kept by data/), and each waits once, with
// line_job_wait, on that connection, its tap and its own next deadline.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "faults.h"
#include "line/hub.h"
#include "net/job_stop.h"
#include "unit/state.h"

// Where a running job's reports go (monitors report through the same hooks).
struct Job_hooks {
    // Sends an event to the controller (connection) that owns a job.
    std::function<void(const std::string &controller, const std::string &event)> send_event;
    // Records a job's new state for queries.
    std::function<void(const std::string &job_id, const std::string &state)> job_state;
    // Records a monitor's signal units sent, when its data connection ends (while it
    // streams, data_units_sent has them).
    std::function<void(const std::string &job_id, uint64_t units_sent)> units_sent = {};
};

// What the jobs on the line follow.
struct Line_job_settings {
    bool verbose = false;
    bool line_pace = false;  // frame-relay layers take frames at the pace of their timeslots
    Lapd_faults lapd;        // scripted faults of the lapd_layer jobs
};

// What a LAPD layer's primitive asks for or tells (its opcode).
enum Lapd_opcode : uint8_t {
    DL_DATA_REQUEST = 1,
    DL_DATA_INDICATION = 2,
    DL_ESTABLISH_REQUEST = 5,
    DL_ESTABLISH_CONFIRM = 6,
    DL_ESTABLISH_INDICATION = 7,
    DL_RELEASE_INDICATION = 10,
    MDL_ERROR_INDICATION = 16,
};

// The first record of what a client sent, as its data connection decodes it: a LAPD
// primitive or a frame-relay transmit frame.
struct Line_record {
    size_t size = 0;                  // the bytes it takes in the stream; 0: not whole yet
    bool bad = false;                 // a length no record has: the stream cannot be followed
    size_t length = 0;                // its length field
    uint8_t opcode = 0;               // a primitive's
    const char *refused = nullptr;    // why a frame is refused, or null
    std::span<const uint8_t> body{};  // a primitive's data, a frame's signal unit
};

// A job's data connection, as the data manager keeps it (data/job_data.h), which
// knows the format of the job's records.
class Line_job_data {
public:
    virtual ~Line_job_data() = default;
    // Opens it (once; an open one stays); false when it was refused or cannot be opened.
    virtual bool open() = 0;
    // What the client has sent, without waiting: at most `room` bytes into `to`. Their
    // count; 0 while nothing more has come; -1 once it has closed or broken.
    virtual long take(uint8_t *to, size_t room) = 0;
    // Sends all of `bytes` (the job's end cuts that short); false once it is gone.
    virtual bool give(std::span<const uint8_t> bytes) = 0;
    // False once the client has closed a connection that only carries bytes to it.
    virtual bool still_open() = 0;
    // A small receive window: what the job has not taken yet waits in the client.
    virtual void hold_back() = 0;
    // What line_job_wait watches for the connection (-1 while it is not open).
    virtual int ready_fd() const = 0;

    // The first record of `stream` (what the client sent), and the most one takes.
    virtual Line_record decode(std::span<const uint8_t> stream) const = 0;
    virtual size_t record_most() const = 0;
    // A record for the client: a primitive with the job's tag.
    virtual std::vector<uint8_t> encode(uint16_t tag, uint8_t opcode,
                                        std::span<const uint8_t> data) const = 0;
};

struct Line_job_context {
    Line_hub &hub;  // the line the job acts on
    const Line_job_settings &settings;
    const Job_hooks &hooks;
    const Job &job;
    Line_job_data *data;   // the data connection to the client, or null
    const Job_stop &stop;  // set when the job ends; a runner then returns soon
};

// Opens the job's data connection (once; a context given an open one keeps it); false
// when it cannot be opened, and the runner then ends.
bool line_job_connect(Line_job_context &context);

// Waits until the data connection (if `data`) has something to take or has closed,
// `tap` (if given) holds an item or is closed, the job ends, or timeout_ms passes (-1:
// however long that takes). Callers look again at what they wait for.
void line_job_wait(const Line_job_context &context, bool data, Line_tap *tap, int timeout_ms);

using Line_job_runner = void (*)(Line_job_context &context);

// The runner of a job type, or null: such a job is only answered (monitors stream
// generated traffic or the line's, other jobs take in what their client sends).
Line_job_runner line_job_runner(const std::string &type);
