// SPDX-License-Identifier: BSD-2-Clause
// A connection's queue of messages and its writer (see outbox.h).

#include "control/outbox.h"

#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

#include "net/net.h"

namespace {

// Gives the connection up: nothing more is sent, and the shutdown wakes its session,
// which is waiting for the client's next command.
void drop(Outbox &box)
{
    box.open = false;
    box.queue.clear();
    box.queued_bytes = 0;
    shutdown(box.fd, SHUT_RDWR);
    box.changed.notify_all();
}

void write_queued(Outbox &box)
{
    std::unique_lock<std::mutex> lock(box.mutex);
    for (;;) {
        box.changed.wait(lock, [&] { return !box.queue.empty() || !box.open; });
        if (box.queue.empty())
            return;
        std::string bytes = std::move(box.queue.front());
        box.queue.pop_front();
        box.queued_bytes -= bytes.size();
        lock.unlock();
        // a client that takes nothing for the socket's send time-out is given up
        bool sent = send_all(box.fd, bytes.data(), bytes.size(), nullptr);
        lock.lock();
        if (!sent) {
            drop(box);
            return;
        }
    }
}

}  // namespace

bool outbox_start(Outbox &box, int fd)
{
    {
        std::lock_guard<std::mutex> lock(box.mutex);
        box.fd = fd;
    }
    try {
        box.writer = std::thread(write_queued, std::ref(box));
    } catch (const std::system_error &) {
        box.open = false;
        return false;
    }
    return true;
}

bool outbox_put(Outbox &box, std::string bytes)
{
    std::lock_guard<std::mutex> lock(box.mutex);
    if (!box.open)
        return false;
    if (!box.queue.empty() && box.queued_bytes + bytes.size() > outbox_limit) {
        drop(box);
        return false;
    }
    box.queued_bytes += bytes.size();
    box.queue.push_back(std::move(bytes));
    box.changed.notify_all();
    return true;
}

void outbox_drop(Outbox &box)
{
    std::lock_guard<std::mutex> lock(box.mutex);
    if (box.open)
        drop(box);
}

void outbox_abort(Outbox &box)
{
    std::lock_guard<std::mutex> lock(box.mutex);
    if (!box.closed)
        drop(box);
}

void outbox_finish(Outbox &box)
{
    {
        std::lock_guard<std::mutex> lock(box.mutex);
        box.open = false;
        box.changed.notify_all();
    }
    if (box.writer.joinable())
        box.writer.join();
}

void outbox_close(Outbox &box)
{
    std::lock_guard<std::mutex> lock(box.mutex);
    if (box.closed)
        return;
    box.closed = true;
    shutdown(box.fd, SHUT_RDWR);
    close(box.fd);
}
