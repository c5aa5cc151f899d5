// SPDX-License-Identifier: BSD-2-Clause
// The firmware work that takes time on the unit: the restart of `reset cpu` (see
// restart.h).

#include "control/restart.h"

#include <chrono>
#include <cstdio>

#include "unit/firmware.h"
#include "unit/framing.h"
#include "control/server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto drop_interval = std::chrono::milliseconds(50);
constexpr auto sessions_end_limit = std::chrono::seconds(5);

// Drops every connection; true when none is left and every session's thread is joined.
bool drop_all(Server &server)
{
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> lock(server.connections_mutex);
        all = server.connections;
    }
    for (auto &c : all)
        outbox_drop(c->outbox);  // its own thread then finishes its session
    return server_join_ended(server) && all.empty();
}

// Drops connections until the restart time has passed and their sessions have
// ended; false when the simulator is being stopped.
bool stay_down(Server &server)
{
    auto up = Clock::now() + std::chrono::milliseconds(server.options.restart_ms);
    auto last_session = up + sessions_end_limit;
    for (;;) {
        if (server.stop)
            return false;
        bool none_left = drop_all(server);
        auto now = Clock::now();
        if (now >= up && (none_left || now >= last_session))
            return true;
        server_pause(server, int(drop_interval.count()));
    }
}

}  // namespace

void firmware_request_restart(Server &server)
{
    server.restart_requested = true;
}

void firmware_restart(Server &server)
{
    server.restart_requested = false;
    std::fprintf(stderr, "vexasim: restarting, back in %u ms\n", server.options.restart_ms);
    server_stop_listening(server);
    if (!stay_down(server))
        return;
    std::vector<std::string> ended;
    bool failsafe = false;
    {
        Unit_access access(server);
        unit_reboot(access.unit, server.options.log_bytes, ended);
        failsafe = access.unit.failsafe;
    }
    for (const auto &id : ended)
        data_end_job(server.data, id);
    std::string error;
    server.listen_fd = open_listener(server.options.address, error);
    if (server.listen_fd < 0) {
        std::fprintf(stderr, "vexasim: %s\n", error.c_str());
        server.stop = true;
        return;
    }
    std::fprintf(stderr, "vexasim: back up in the %s image\n", failsafe ? "failsafe" : "system");
}
