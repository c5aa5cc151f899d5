// vexasim: a simulated Vexa unit for trying and testing the suite without hardware.

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "build_info.h"
#include "options.h"
#include "server.h"

namespace {

Server *running_server = nullptr;

void on_signal(int) { running_server->stop = true; }

}  // namespace

int main(int argc, char **argv)
{
    Sim_options options;
    std::string error;
    if (!parse_sim_options(argc, argv, options, error)) {
        std::fprintf(stderr, "vexasim: %s\n\n%s", error.c_str(), sim_usage);
        return 2;
    }
    if (options.version) {
        std::printf("vexasim %s\n", vexa_version);
        return 0;
    }
    if (options.help) {
        std::fputs(sim_usage, stdout);
        return 0;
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
    std::fprintf(stderr, "vexasim: listening on %s port 2089 (%s)\n", options.address.c_str(),
                 options.architecture.c_str());
    server_run(server);
    std::fprintf(stderr, "vexasim: stopped\n");
    std::_Exit(0);  // connection and data threads end with the process
}
