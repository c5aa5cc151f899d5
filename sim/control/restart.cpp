// SPDX-License-Identifier: BSD-2-Clause
// The parts of firmware work that take time on the unit: writing an image (the
// install-done report comes later) and the restart of `reset cpu` (see restart.h).

#include "control/restart.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "unit/firmware.h"
#include "unit/framing.h"
#include "control/server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto drop_interval = std::chrono::milliseconds(50);
constexpr auto sessions_end_limit = std::chrono::seconds(5);

// Drops every connection; true when none is left.
bool drop_all(Server &server)
{
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> lock(server.connections_mutex);
        all = server.connections;
    }
    for (auto &c : all)
        outbox_drop(c->outbox);  // its own thread then finishes its session
    return all.empty();
}

void stop_listening(Server &server)
{
    close(server.listen_fd);
    server.listen_fd = -1;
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
        std::this_thread::sleep_for(drop_interval);
    }
}

}  // namespace

void firmware_install_done(Server &server, const std::string &controller, const std::string &event)
{
    const std::string ok = "<ok/>";
    bool done_first = server.options.faults.install_done_first;
    if (!done_first)
        send_event_to(server, controller, ok);
    auto written = std::chrono::milliseconds(server.options.install_ms);
    // The server lives as long as the process, so the writer may outlive the connection.
    std::thread([&server, controller, event, ok, done_first, written] {
        std::this_thread::sleep_for(written);
        send_event_to(server, controller, event);
        if (done_first)
            send_event_to(server, controller, ok);
    }).detach();
}

void firmware_request_restart(Server &server)
{
    server.restart_requested = true;
}

void firmware_restart(Server &server)
{
    server.restart_requested = false;
    std::fprintf(stderr, "vexasim: restarting, back in %u ms\n", server.options.restart_ms);
    stop_listening(server);
    if (!stay_down(server))
        return;
    std::vector<std::string> ended;
    bool failsafe = false;
    {
        std::lock_guard<std::mutex> lock(server.unit_mutex);
        unit_reboot(server.unit, server.options.log_bytes, ended);
        failsafe = server.unit.failsafe;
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
