// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The unit's data connections. A job that names ip_addr:ip_port gets a TCP connection
// opened from the unit's own address soon after its answer. Monitor jobs naming the
// same address and port share one connection and their signal units are interleaved;
// every other job has a connection of its own (players and layers send into it).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "faults.h"
#include "line/hub.h"
#include "line/jobs.h"
#include "unit/state.h"

struct Data_settings {
    std::string bind_address;  // the unit's own address: data leaves from it
    double rate = 0;           // units per second per monitor job; 0: line pace
    uint64_t flood = 0;        // units per monitor job as fast as possible
    uint32_t seed = 1;
    Data_faults faults;           // scripted faults of the data connections
    Line_job_settings line_jobs;  // what the jobs acting on the line are given (and --verbose)
};

struct Data_link;

struct Data_manager {
    Data_settings settings;
    Job_hooks hooks;
    Line_hub line;  // the simulated line the unit's jobs meet on (outlives the links)
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Data_link>> links;  // by "ip:port" or job id
    std::vector<std::shared_ptr<Data_link>> running;  // every link whose thread is not joined
    bool stopping = false;                            // data_stop_all: no new link
};

// Starts the data stream of a job (a copy of the job is kept).
void data_start_job(Data_manager &manager, const Job &job);

// Stops a job's stream; a connection left without jobs is closed.
void data_end_job(Data_manager &manager, const std::string &job_id);

// Joins the threads of the links that have finished (they are about to return).
void data_join_finished(Data_manager &manager);

// Each streaming monitor's signal units sent so far, by job id.
std::vector<std::pair<std::string, uint64_t>> data_units_sent(Data_manager &manager);

// Ends every job's stream and joins every link's thread; no job starts afterwards.
void data_stop_all(Data_manager &manager);

// Bytes a monitor job may send per second at line pace: 8000 per 64 kbit/s timeslot.
double line_bytes_per_second(const Job &job);
