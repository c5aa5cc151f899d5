// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What the data manager's files share: a data connection (a link) with the jobs it
// carries, and the pieces each of them uses. A link's thread opens its connection
// (connect.cpp), then streams its monitors (monitor_stream.cpp), runs its line job
// (line_job.cpp, over the connection of job_data.h, which reads and writes the job's
// records, records.h) or takes in what the client sends (manager.cpp).

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/manager.h"
#include "line/hub.h"
#include "line/jobs.h"
#include "net/job_stop.h"
#include "traffic/traffic.h"
#include "unit/state.h"

struct Link_job {
    Job job;
    Traffic_source *source = nullptr;
    // A monitor's ears on the simulated line: while something writes to one of its
    // timeslots, it streams what the line carries instead of generated traffic.
    Line_hub *hub = nullptr;
    std::vector<std::shared_ptr<Line_tap>> taps;
    bool line_frames = false;  // frames (MTP-2, LAPD) or octets (raw)
    std::deque<Line_item> line_pending;
    double budget = 0;  // bytes (line pace) or units (given rate) still to send
    uint64_t flood_left = 0;
    uint64_t units_sent = 0;  // a monitor's signal units so far (under the link's mutex)
    bool announced = false;
    std::vector<uint8_t> block;  // a prebuilt run of records for the flood
    size_t block_records = 0;

    ~Link_job()
    {
        traffic_source_free(source);
        for (auto &tap : taps)
            line_unlisten(*hub, tap);
    }
};

struct Data_link {
    std::string key;
    std::string ip;
    int port = 0;
    Job_stream stream = Job_stream::none;
    std::string type;  // the job type of a link that is not shared (not a monitor's)
    std::mutex mutex;
    std::vector<std::shared_ptr<Link_job>> jobs;
    bool finished = false;  // its thread is ending; new jobs need a new connection
    Job_stop stop;
    std::thread thread;                // started, and joined, by the manager (under its mutex)
    uint64_t units_left = UINT64_MAX;  // before the unit closes it itself (its thread only)
};

// Writes a line to standard error under --verbose.
void data_log(const Data_manager &manager, const std::string &text);

// Jobs that joined the link since the last look: their owners hear that they run.
void announce_new_jobs(Data_manager &manager, Data_link &link);

// ---- connect.cpp -----------------------------------------------------------------

// Opens a link's data connection from the unit's address, as the fault script has it
// (refused, late, from a wrong address first); -1 when it is refused or cannot be opened.
int open_link(Data_manager &manager, Data_link &link);

// Closes it; after a scripted number of units, from the unit's side first.
void close_link(Data_manager &manager, Data_link &link, int fd);

// ---- monitor_stream.cpp -----------------------------------------------------------

// Gives a monitor job its traffic source and, unless the unit floods, its ears on the
// line; false when its type streams no protocol the generator knows.
bool monitor_set_up(Data_manager &manager, Link_job &job);

// Streams the link's monitors (at line pace, at the given rate, or as a flood) until
// the link ends, the client goes or the scripted number of units is out.
void stream_monitors(Data_manager &manager, Data_link &link, int fd);

// ---- line_job.cpp -----------------------------------------------------------------

// Runs the link's one job on the line until it ends.
void run_line_job(Data_manager &manager, Data_link &link, Line_job_runner runner);
