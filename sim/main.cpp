// SPDX-License-Identifier: BSD-2-Clause
// vexasim: a simulated Vexa unit for trying and testing the suite without hardware.

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "build_info.h"
#include "options.h"
#include "control/server.h"

namespace {

Server *running_server = nullptr;

void on_signal(int)
{
    server_request_stop(*running_server);
}

// --daemon: the simulator runs on in a child of its own session; this process returns
// once the child listens, with its id on standard output, or with status 1 once it has
// failed (its reason on standard error). The child says "ok" on `ready` when it listens.
int wait_for_daemon(int &ready)
{
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("vexasim: pipe");
        return 1;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::perror("vexasim: fork");
        return 1;
    }
    if (child == 0) {
        close(fds[0]);
        ready = fds[1];
        setsid();
        // Standard input and output are let go, so that $(vexasim --daemon ...) returns;
        // standard error keeps the reason it cannot listen, until it listens.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            if (null > STDERR_FILENO)
                close(null);
        }
        return -1;  // the child goes on to start the simulator
    }
    close(fds[1]);
    char word[4] = "";
    ssize_t got;
    size_t have = 0;
    while (have < 2 && (got = read(fds[0], word + have, 2 - have)) > 0)
        have += size_t(got);
    close(fds[0]);
    if (have != 2 || std::string(word, 2) != "ok")
        return 1;
    std::printf("%ld\n", long(child));
    return 0;
}

// --log-file: opened before the simulator starts, so that a name it cannot open is
// reported where it was started from; -1 when none is given.
int open_log_file(const std::string &name)
{
    if (name.empty())
        return -1;
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // kept clear of the standard descriptors, which a daemon points elsewhere
    int kept = fd >= 0 && fd <= STDERR_FILENO ? fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : fd;
    if (kept != fd)
        close(fd);
    if (kept < 0)
        std::fprintf(stderr, "vexasim: cannot open log file %s: %s\n", name.c_str(),
                     std::strerror(errno));
    return kept;
}

// Once it listens, its messages go to the log file; a daemon's go nowhere else, so that
// nothing reaches the terminal it was started from once it has returned.
void redirect_messages(int log_fd, bool daemon)
{
    int to = log_fd >= 0 ? log_fd : daemon ? open("/dev/null", O_WRONLY) : -1;
    if (to < 0 || to == STDERR_FILENO)
        return;
    dup2(to, STDERR_FILENO);
    close(to);
}

}  // namespace

int main(int argc, char **argv)
{
    Sim_options options;
    std::string error;
    if (!parse_sim_options(argc, argv, options, error)) {
        std::fprintf(stderr, "vexasim: %s\n\n%s", error.c_str(), sim_usage.c_str());
        return 2;
    }
    if (options.version) {
        std::printf("vexasim %s\n", vexa_version);
        return 0;
    }
    if (options.help) {
        std::fputs(sim_usage.c_str(), stdout);
        return 0;
    }
    int log_fd = open_log_file(options.log_file);
    if (!options.log_file.empty() && log_fd < 0)
        return 1;
    int ready = -1;
    if (options.daemon) {
        int status = wait_for_daemon(ready);
        if (status >= 0)
            return status;
    }
    std::signal(SIGPIPE, SIG_IGN);
    static Server server;
    if (!server_start(server, options, error)) {
        std::fprintf(stderr, "vexasim: %s\n", error.c_str());
        return 1;
    }
    running_server = &server;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    redirect_messages(log_fd, options.daemon);
    std::fprintf(stderr, "vexasim: listening on %s port 2089 (%s)\n", options.address.c_str(),
                 options.architecture.c_str());
    if (ready >= 0) {
        if (write(ready, "ok", 2) != 2)
            return 1;
        close(ready);
    }
    server_run(server);
    server_stop(server);
    std::fprintf(stderr, "vexasim: stopped\n");
    return 0;
}
