// SPDX-License-Identifier: BSD-2-Clause
#include "scripted_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

// Plays the unit's side of control connections from a script, and offers helpers that capture
// error output and spot leaked descriptors. The constructor starts a thread in which serve()
// accepts one connection at a time and serve_connection() plays its steps, returning the index
// where the next connection starts. That thread fills commands_ without a lock, so the list is
// read only after finish() has joined it. capture_stderr swaps the descriptor itself, and its
// flushes keep earlier text out and late text in.
std::string capture_stderr(const std::function<void()> &body)
{
    fflush(stderr);
    FILE *sink = tmpfile();
    int saved = dup(STDERR_FILENO);
    dup2(fileno(sink), STDERR_FILENO);
    body();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    rewind(sink);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, sink)) > 0)
        text.append(chunk, n);
    fclose(sink);
    return text;
}

int lowest_free_descriptor()
{
    // dup returns the lowest free number; closing it at once leaves the table as it was.
    int fd = dup(STDIN_FILENO);
    close(fd);
    return fd;
}

Loopback_unit::Loopback_unit(std::vector<Unit_step> script) : script_(std::move(script))
{
    listener_ = bind_unit_port(&address_);
    if (listener_ < 0 || listen(listener_, 4) != 0)
        abort();
    thread_ = std::thread([this] { serve(); });
    while (!waiting_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Loopback_unit::~Loopback_unit()
{
    // Destroying a std::thread that is still joinable would terminate the program.
    finish();
}

void Loopback_unit::serve()
{
    waiting_ = true;
    bool ends_connections = false;
    for (const Unit_step &step : script_)
        ends_connections = ends_connections || step.last_of_connection;
    size_t next = 0;
    // Without a last_of_connection step, serve_connection returns the script's size and the loop
    // ends after one connection.
    do {
        if (!wait_readable(listener_, UNIT_IO_LIMIT_MS))
            return;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // The last connection is accepted: later connections are refused from now on.
        if (ends_connections && !connection_follows(next)) {
            close(listener_);
            listener_ = -1;
        }
        next = serve_connection(fd, next);
    } while (next < script_.size() && listener_ >= 0);
}

// Whether another connection follows the one whose steps start at `first`.
bool Loopback_unit::connection_follows(size_t first) const
{
    // The final step is left out, since nothing follows it. With two steps that both end a
    // connection, first = 0 gives true and first = 1 gives false, so the listener closes at the
    // second accept.
    for (size_t i = first; i + 1 < script_.size(); i++)
        if (script_[i].last_of_connection)
            return true;
    return false;
}

// Runs the steps of one connection from `first_step`; returns the first step of the
// next connection (the script's size after the last).
size_t Loopback_unit::serve_connection(int fd, size_t first_step)
{
    bool open = true;
    // Stays in force if a command cannot be read, which drops the rest of the script, later
    // connections included.
    size_t next = script_.size();
    for (size_t i = first_step; i < script_.size(); i++) {
        const Unit_step &step = script_[i];
        Received_command command;
        if (step.wait_for_command) {
            if (!read_command(fd, &command))
                break;
            commands_.push_back(command);
        }
        send_all(fd, step.send);
        open = !step.close;
        if (step.close || step.last_of_connection) {
            // A close without last_of_connection also skips all remaining steps.
            next = step.last_of_connection ? i + 1 : script_.size();
            break;
        }
    }
    // After its steps: record whatever else arrives until the client hangs up.
    Received_command command;
    // Skipped after a hang-up by the unit. A client that stays silent ends it too, once
    // read_command reaches its time limit.
    while (open && read_command(fd, &command))
        commands_.push_back(command);
    close(fd);
    return next;
}

std::vector<Received_command> Loopback_unit::finish()
{
    // These two guards let a test call finish() and the destructor call it again.
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
    listener_ = -1;
    return commands_;
}

std::vector<Unit_step> connect_steps(const std::string &ip_addr, const std::string &job_id)
{
    return {
        {true, framed("<ok/>"), false},
        {true, framed("<state><job id='" + job_id + "' owner='self'/></state>"), false},
        {true, framed("<state><controller ip_addr='" + ip_addr + "'/></state>"), false},
    };
}
