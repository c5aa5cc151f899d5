// SPDX-License-Identifier: BSD-2-Clause
// The frame-relay layer job: takes the transmit frames its client sends on the data
// connection and puts each signal unit on the line of its timeslot as an HDLC frame,
// its FCS added and stamped with the unit's time, so that a monitor there receives it.
// Frames are taken as fast as they come, or with --line-pace at the pace of the job's
// timeslots (64 kbit/s each), which holds the client back as a real line does. While
// nothing listens on the timeslot the frames are counted but not built. The transmit
// frames are decoded by their data connection; a frame refused there is counted here.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "line/runners.h"
#include "net/net.h"  // unit_clock_ms
#include "protocol/crc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t receive_size = 256 * 1024;

struct Fr_layer {
    explicit Fr_layer(Line_job_context &context) : c(context) {}
    Line_job_context &c;
    std::string line;  // where the frames go: the first sink's timeslot
    uint64_t writer = 0;
    double octets_per_second = 0;  // 0: as fast as frames come
    Clock::time_point due;         // when the line is free for the next frame
    uint64_t sent = 0, refused = 0;
    // Frames not yet on the line: the first n_taken; the items are reused.
    std::vector<Line_item> taken;
    size_t n_taken = 0;
    uint64_t now_ms = 0;  // the unit's time, read whenever the job has waited
    std::vector<uint8_t> buffer = std::vector<uint8_t>(receive_size);
    size_t start = 0, end = 0;
    bool heard = true;  // something listens to the timeslot (looked at each read)
};

void log(const Fr_layer &f, const std::string &text)
{
    if (f.c.settings.verbose)
        std::fprintf(stderr, "vexasim: fr_layer %s on %s: %s\n", f.c.job.id.c_str(), f.line.c_str(),
                     text.c_str());
}

// Puts the frames taken so far on the line; done before the job waits for anything.
void put_on_line(Fr_layer &f)
{
    line_write_all(f.c.hub, f.line, std::span(f.taken.data(), f.n_taken));
    f.n_taken = 0;
}

// At line pace, waits until the line has carried the previous frames. False if the
// job ends meanwhile.
bool wait_for_the_line(Fr_layer &f, size_t unit_length)
{
    if (f.octets_per_second <= 0)
        return true;
    auto now = Clock::now();
    if (f.due < now)
        f.due = now;
    if (now < f.due)
        put_on_line(f);
    for (auto now = Clock::now(); now < f.due; now = Clock::now()) {
        if (f.c.stop)
            return false;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(f.due - now);
        line_job_wait(f.c, false, nullptr, int(left.count()));
        f.now_ms = unit_clock_ms();
    }
    // On the line: the unit, its FCS and one flag octet.
    double seconds = double(unit_length + 3) / f.octets_per_second;
    f.due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    return true;
}

void take_unit(Fr_layer &f, std::span<const uint8_t> unit)
{
    const size_t length = unit.size();
    f.sent++;
    if (!f.heard)
        return;  // on the line all the same, but nobody hears it: no frame to build
    if (f.n_taken == f.taken.size())
        f.taken.emplace_back();
    Line_item &item = f.taken[f.n_taken++];
    item.frame = true;
    item.bytes.assign(unit.begin(), unit.end());
    uint16_t fcs = crc16_x25(unit.data(), length);
    item.bytes.push_back(uint8_t(fcs));
    item.bytes.push_back(uint8_t(fcs >> 8));
    item.unit_ms = f.now_ms;
    item.writer = f.writer;
}

enum class Step { frame, more, ended };

// Takes one frame out of the buffer: Step::more when it holds no whole frame,
// Step::ended when the job ended while the frame waited for the line.
Step take_frame(Fr_layer &f)
{
    Line_record frame = f.c.data->decode(std::span(f.buffer.data() + f.start, f.end - f.start));
    if (frame.size == 0)
        return Step::more;
    if (frame.refused) {
        f.refused++;
        log(f, "refused a frame of length " + std::to_string(frame.length) + " (" + frame.refused +
                   ")");
    } else if (!wait_for_the_line(f, frame.body.size())) {
        return Step::ended;
    } else {
        take_unit(f, frame.body);
    }
    f.start += frame.size;
    return Step::frame;
}

// Reads more of the stream. False once the client has closed the connection (or it
// failed) or the job ended.
bool receive(Fr_layer &f)
{
    put_on_line(f);
    std::memmove(f.buffer.data(), f.buffer.data() + f.start, f.end - f.start);
    f.end -= f.start;
    f.start = 0;
    // At line pace only what the next frame needs is read, so that the rest waits in
    // the client and the client is held back.
    size_t room = f.buffer.size() - f.end;
    if (f.octets_per_second > 0)
        room = std::min<size_t>(room, f.c.data->record_most());
    while (!f.c.stop) {
        long got = f.c.data->take(f.buffer.data() + f.end, room);
        if (got == 0) {
            line_job_wait(f.c, true, nullptr, -1);
            continue;
        }
        if (got < 0)
            return false;
        f.end += size_t(got);
        f.now_ms = unit_clock_ms();
        f.heard = line_heard(f.c.hub, f.line);
        return true;
    }
    return false;
}

}  // namespace

void run_fr_layer(Line_job_context &c)
{
    if (c.job.sinks.empty() || !line_job_connect(c))
        return;
    Line_hub &hub = c.hub;
    Fr_layer f{c};
    f.line = c.job.sinks[0].line;
    f.writer = line_writer_id(hub);
    if (c.settings.line_pace) {
        f.octets_per_second = line_octets_per_second(hub) * double(c.job.sinks.size());
        // A small window, so that what the line has not carried yet waits in the client.
        c.data->hold_back();
    }
    for (const auto &sink : c.job.sinks)
        line_add_writer(hub, sink.line);
    for (;;) {
        Step step = take_frame(f);
        if (step == Step::ended || (step == Step::more && !receive(f)))
            break;
    }
    put_on_line(f);
    if (f.end > f.start && !c.stop) {
        f.refused++;
        log(f, "the stream ended inside a frame");
    }
    for (const auto &sink : c.job.sinks)
        line_remove_writer(hub, sink.line);
    log(f, std::to_string(f.sent) + " frames put on the line, " + std::to_string(f.refused) +
               " refused");
}
