// SPDX-License-Identifier: BSD-2-Clause
#include "child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks a child to run the body, collects its two output streams through pipes until both close or
// the deadline passes, then reaps it and records how it ended. This line is searched for in the
// collected error text, and finding it makes the parent interrupt the child. expect_assertion_stop
// later judges such an outcome.
static const char die_pause_line[] = "Press ^c (or wait 30 seconds)\n";

static double now_seconds()
{
    // The monotonic clock keeps a change of the system time from moving the deadline.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

Child_outcome run_in_child(const std::function<void()> &body, int time_limit_seconds)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        abort();
    // Text still buffered at the fork would be copied into the child and show up in its captured
    // output too.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        body();
        fflush(stdout);
        fflush(stderr);
        // _exit skips the exit handlers and static destructors inherited from the test program.
        _exit(0);
    }
    // While the parent holds a write end, read never reports the end of the stream and the loop
    // would run to the time limit.
    close(out_pipe[1]);
    close(err_pipe[1]);

    Child_outcome outcome;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&outcome.out, &outcome.err};
    int open_count = 2;
    double deadline = now_seconds() + time_limit_seconds;
    while (open_count > 0) {
        int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
        if (left_ms <= 0) {
            kill(pid, SIGKILL);
            // The kill also shows up below as signalled with SIGKILL, so timed_out tells it from a
            // death of the child's own.
            outcome.timed_out = true;
            break;
        }
        if (poll(fds, 2, left_ms) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so the other stream can go on alone.
                fds[i].fd = -1;
                open_count--;
                continue;
            }
            sinks[i]->append(buffer, static_cast<size_t>(got));
        }
        // The whole text so far is searched because the line may arrive split over several reads;
        // the flag limits this to one SIGINT.
        if (!outcome.paused_in_die && outcome.err.find(die_pause_line) != std::string::npos) {
            outcome.paused_in_die = true;
            kill(pid, SIGINT);
        }
    }
    for (auto &fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signalled = true;
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

std::string assertion_report(const std::string &check, const std::string &source_file)
{
    return "Assertion failed: " + check + ", file " + source_file + ", line ";
}

void expect_assertion_stop(const Child_outcome &child, const std::string &before,
                           const std::string &check, const std::string &source_file)
{
    EXPECT_TRUE(child.signalled);
    EXPECT_EQ(child.signal, SIGABRT);
    std::string head = before + assertion_report(check, source_file);
    // Must stop here on a mismatch: with a shorter text, the substr below would throw.
    ASSERT_EQ(child.err.substr(0, head.size()), head);
    std::string line = child.err.substr(head.size());
    ASSERT_GE(line.size(), 2u) << child.err;
    EXPECT_EQ(line.back(), '\n');
    // The first non-digit must be the final newline: for "123\n" both sides are 3.
    EXPECT_EQ(line.find_first_not_of("0123456789"), line.size() - 1) << child.err;
}
