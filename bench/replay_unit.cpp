// SPDX-License-Identifier: BSD-2-Clause
// The receiving end of the replay benchmark: a small stand-in for the unit that answers
// one client's connect and its frame-relay job, connects back to the job's address and
// port as the unit does, and takes the transmit frames in as fast as the loopback
// interface carries them, checking that they follow each other (a length, the four
// fixed bytes, the signal unit). Once it has read the number of frames it was told, or
// the stream ends, it prints on standard output
//
//   frames F bytes B first T0 last T1
//
// with T0 the steady-clock time (seconds) at which the first byte of the stream came
// in and T1 the time at which the last of the F frames had come in whole, and ends: 0
// when it read all the frames it was told, 1 when the stream ended or broke first.
//
//   replay_unit <address> <frames> [<arrivals>]   (listens on port 2089 of <address>)
//
// With <arrivals> it also writes there, one line per frame, the steady-clock time in
// nanoseconds of the read that completed the frame (the timing benchmark's figure).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint16_t control_port = 2089;

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "replay_unit: %s\n", what);
    exit(2);
}

double now_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

sockaddr_in address_of(const char *text, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, text, &a.sin_addr) != 1)
        fail("not a dotted IPv4 address");
    return a;
}

// One framed command from the client, or an empty text when it hung up.
std::string read_command(int s, std::string &pending)
{
    for (;;) {
        size_t head_end = pending.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            size_t at = pending.find("Content-length: ");
            if (at == std::string::npos || at > head_end)
                fail("a command without its length");
            size_t length = strtoul(pending.c_str() + at + 16, nullptr, 10);
            if (pending.size() >= head_end + 4 + length) {
                std::string body = pending.substr(head_end + 4, length);
                pending.erase(0, head_end + 4 + length);
                return body;
            }
        }
        char chunk[4096];
        ssize_t got = recv(s, chunk, sizeof chunk, 0);
        if (got <= 0)
            return std::string();
        pending.append(chunk, size_t(got));
    }
}

void answer(int s, const std::string &body)
{
    std::string framed =
        "Content-type: text/xml\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    if (send(s, framed.data(), framed.size(), 0) != ssize_t(framed.size()))
        fail("could not answer the client");
}

std::string attribute(const std::string &body, const char *name)
{
    std::string key = std::string(name) + "='";
    size_t at = body.find(key);
    if (at == std::string::npos)
        fail("the frame-relay job names no address or port");
    at += key.size();
    return body.substr(at, body.find('\'', at) - at);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: replay_unit <address> <frames> [<arrivals>]\n");
        return 2;
    }
    const char *own = argv[1];
    unsigned long long wanted = strtoull(argv[2], nullptr, 10);
    std::vector<long long> arrivals;
    if (argc == 4)
        arrivals.reserve(wanted);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in here = address_of(own, control_port);
    if (bind(listener, reinterpret_cast<sockaddr *>(&here), sizeof here) != 0 ||
        listen(listener, 1) != 0)
        fail("cannot listen on the address given");
    fprintf(stderr, "replay_unit: listening on %s\n", own);
    sockaddr_in client{};
    socklen_t client_size = sizeof client;
    int control = accept(listener, reinterpret_cast<sockaddr *>(&client), &client_size);
    if (control < 0)
        fail("accept failed");
    char client_ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &client.sin_addr, client_ip, sizeof client_ip);

    // Made (and its pages touched) before the unit connects back, so that the first
    // frame finds the unit reading.
    std::vector<uint8_t> buffer(4 << 20);

    // The connect: a nop, the query of the client's own job, the query of that job.
    std::string pending, body;
    int data = -1;
    for (int n = 1; data < 0; n++) {
        body = read_command(control, pending);
        if (body.empty())
            fail("the client hung up before its frame-relay job");
        if (body.find("<fr_layer ") != std::string::npos) {
            answer(control, "<job id='frly1' owner='ctl7'/>");
            data = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from = address_of(own, 0);
            sockaddr_in to = address_of(attribute(body, "ip_addr").c_str(),
                                        uint16_t(atoi(attribute(body, "ip_port").c_str())));
            if (bind(data, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
                connect(data, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
                fail("cannot connect back to the client");
        } else if (n == 1) {
            answer(control, "<ok/>");
        } else if (n == 2) {
            answer(control, "<state><job id='ctl7' owner='self'/></state>");
        } else {
            answer(control,
                   std::string("<state><controller ip_addr='") + client_ip + "'/></state>");
        }
    }

    size_t start = 0, end = 0;
    unsigned long long frames = 0, bytes = 0;
    double first = 0, last = 0;
    bool broken = false;
    while (frames < wanted && !broken) {
        if (start > 0) {
            memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
        }
        ssize_t got = recv(data, buffer.data() + end, buffer.size() - end, 0);
        if (got <= 0)
            break;
        long long arrived = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        if (bytes == 0)
            first = now_seconds();
        bytes += size_t(got);
        end += size_t(got);
        for (;;) {
            if (end - start < 2)
                break;
            size_t length = size_t(buffer[start]) << 8 | buffer[start + 1];
            if (end - start < 2 + length)
                break;
            const uint8_t *f = buffer.data() + start + 2;
            if (length < 5 || f[0] != 0x00 || f[1] != 0x03 || f[2] != 0x00 || f[3] != 0x00) {
                fprintf(stderr, "replay_unit: frame %llu is not a transmit frame\n", frames + 1);
                broken = true;
                break;
            }
            start += 2 + length;
            if (argc == 4)
                arrivals.push_back(arrived);
            if (++frames == wanted)
                break;
        }
        if (frames == wanted || broken)
            last = now_seconds();
    }
    if (last == 0)
        last = now_seconds();
    if (argc == 4) {
        FILE *out = fopen(argv[3], "w");
        if (out == nullptr)
            fail("cannot write the arrivals file");
        for (long long t : arrivals)
            fprintf(out, "%lld\n", t);
        fclose(out);
    }
    printf("frames %llu bytes %llu first %.6f last %.6f\n", frames, bytes, first, last);
    fflush(stdout);
    return frames == wanted && !broken ? 0 : 1;
}
