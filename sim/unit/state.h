// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The state of one simulated unit: its hardware profile, resources with attributes,
// and the jobs that run on it. Shared by every connection; callers hold the unit's
// lock while they read or change it, and keep its clock (`now_s`) current.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class Resource_kind { board, span, sdh_port, sdh_path, ethernet, os, cpu, image, text, list };

struct Resource {
    std::string name;
    Resource_kind kind;
    std::vector<std::pair<std::string, std::string>> attributes;  // answer order
    std::string text;        // the contents of a text resource (logs, start script)
    std::string sdh_source;  // for an E1 carried in a VC-12: the path it was mapped from
    bool mapped = false;     // made by map, removable by unmap
};

// One timeslot a job reads or writes.
struct Timeslot_ref {
    std::string span;  // as the command names it ("1A", "pcm55")
    int timeslot = 0;
    int bandwidth = 64;
    std::string line;  // its key on the simulated line (line_key)
};

// The key of one timeslot on the simulated line: the span's resource name and the
// timeslot, "pcm1A:16".
std::string line_key(const std::string &span_resource, int timeslot);

enum class Job_stream { none, monitor, sink, player };

struct Job {
    std::string id;     // "m2mo3"
    std::string owner;  // the id of the controller (connection) that made it
    std::string type;   // the element name of the new command, "mtp2_monitor"
    bool controller = false;
    std::string ip_addr;  // where the data goes (or comes from); empty if none
    int ip_port = 0;
    int tag = 0;
    bool drop_fisu = false, esnf = false;
    int vpi = 0, vci = 0;
    std::string side;       // lapd_layer: "network" or "user"
    int sapi = 0, tei = 0;  // lapd_layer
    std::vector<Timeslot_ref> sources, sinks;
    std::string sdh_source;
    std::string state = "starting";  // layer-2 state reported in queries
    Job_stream stream = Job_stream::none;
    uint64_t units_sent = 0;  // a monitor's signal units, as its data connection last reported
};

struct Unit_state {
    std::string architecture;  // "vexa2.1", "orla3.0", ...
    bool optical = false;
    std::string address;  // the unit's own (listening) address
    bool failsafe = false;
    std::vector<Resource> resources;
    std::vector<Job> jobs;
    unsigned next_job_number = 1;
    unsigned next_pcm_number = 59;  // names of E1s made by map
    int64_t now_s = 0;  // the time its log lines carry (seconds since 1970, UTC), as given
};

// The architectures the simulator can be.
bool known_architecture(const std::string &architecture);
bool architecture_is_optical(const std::string &architecture);

// A unit in its power-on state. `log_bytes` pads the system log to that size (0: no padding).
void unit_init(Unit_state &unit, const std::string &architecture, const std::string &address,
               bool failsafe, size_t log_bytes);

Resource *find_resource(Unit_state &unit, const std::string &name);
Job *find_job(Unit_state &unit, const std::string &id);

// The span resource a job's `span` attribute names: "1A" is pcm1A; "pcm55" names itself.
Resource *find_span(Unit_state &unit, const std::string &span);

// A fresh job id: the prefix and the unit's next number.
std::string new_job_id(Unit_state &unit, const std::string &prefix);

std::string *attribute_value(Resource &resource, const std::string &key);
void set_attribute(Resource &resource, const std::string &key, const std::string &value);

// Adds a line with the unit's time (now_s) to a text resource (system_log, application_log).
void append_log(Unit_state &unit, const std::string &log, const std::string &line);

// The seven resources whose query answer is followed by a text message.
bool is_text_resource(const std::string &name);
