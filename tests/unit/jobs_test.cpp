// SPDX-License-Identifier: BSD-2-Clause
// Job creation commands: every template byte for byte, the job-id answer, the range
// checks, and the data-stream jobs with their own sockets.
#include "child_process.h"
#include "loopback.h"
#include "platform.h"
#include "socket_pair.h"
#include "vexa_internal.h"

#include <gtest/gtest.h>
#include <csignal>
#include <thread>

namespace {

// Checks the calls that create jobs by playing the other end of the connection: what command each
// one sends, what it returns, and what it leaves in the caller's job id. The template tests hand
// run_command_cases a table of calls, scripted answers, expected commands and expected results.
// The other tests queue answers on a Socket_pair before making the call, so that the answer is
// already waiting when the call reads. Calls expected to stop the program run in a child process
// and are judged by how it ended and what it wrote. The streaming tests also connect real loopback
// sockets to the port that the command names.
const std::string JOB = "<job id='m2mo17'/>";
// An error answer gives -2 from the calls that return a plain status, but -1 from those that
// return a socket.
const std::string REFUSED = "<error>out of resources</error>";

// Shared by all the tables, because their lambdas capture nothing and can only reach variables
// with static storage. Twenty bytes hold nineteen characters and the terminating null, the limit
// that the JobId test checks.
char job_id[20];
const int TS_1[] = {16};
const int TS_2[] = {1, 2};
// The longest list the timeslot checks accept, and below it one that is a single entry too long.
int TS_31[31];
int TS_32[32];

// The constructor of the one static object runs before the tests do, so both lists are filled by
// the time a case passes them on.
struct Fill_lists {
    Fill_lists()
    {
        // One loop serves both arrays. At i = 31 only TS_32 is written (with 32), since TS_31 ends
        // at index 30.
        for (int i = 0; i < 32; i++) {
            TS_32[i] = i + 1;
            if (i < 31)
                TS_31[i] = i + 1;
        }
    }
} fill_lists;

// The casts only satisfy the type of the fields: the strings are literals, and writing through
// these pointers would be undefined. Cases choose how many entries to send by the count they pass,
// so a count of 1 sends fisu alone.
VEXA_attribute fisu_esnf[] = {
    {const_cast<char *>("fisu"), const_cast<char *>("no")},
    {const_cast<char *>("esnf"), const_cast<char *>("yes")},
};

// One pcm element per timeslot 1..n, as the monitors expect them.
std::string elements(const char *format, int n)
{
    std::string text;
    char one[200];
    for (int ts = 1; ts <= n; ts++) {
        // The format must contain exactly one integer conversion. An element longer than 199
        // characters would be cut silently, so a longer format needs a larger buffer.
        snprintf(one, sizeof one, format, ts);
        text += one;
    }
    return text;
}

std::string mtp2(const std::string &extras, const std::string &sources)
{
    // The blanks on both sides of the extras are fixed, so empty extras leave two blanks before
    // ip_addr. That is what the template sends, as the first case below spells out in full.
    return "<new><mtp2_monitor " + extras + " ip_addr='10.1.1.9' ip_port='4000' tag='5'>" +
           sources + "</mtp2_monitor></new>";
}

}  // namespace

// The first case writes the whole command as a literal, so the helpers mtp2 and elements are
// themselves held to a known text before the later cases depend on them.
TEST(Mtp2Monitor, TimeslotListsBandwidthsAndExtraAttributes)
{
    // At 64 kbit/s the element has no bandwidth attribute. The extra attributes case passes 64
    // explicitly and expects the same short form.
    const char *ts64 = "<pcm_source span='1A' timeslot='%d'/>";
    // clang-format off
    run_command_cases({
        {"one timeslot",
         [](VEXA_api *a) {
             return vexa_new_mtp2_monitor(a, 5, "1A", TS_1, 1, job_id, "10.1.1.9", 4000);
         },
         {JOB},
         "<new><mtp2_monitor  ip_addr='10.1.1.9' ip_port='4000' tag='5'><pcm_source span='1A' "
         "timeslot='16'/></mtp2_monitor></new>",
         0},
        {"two timeslots",
         [](VEXA_api *a) {
             return vexa_new_mtp2_monitor(a, 5, "1A", TS_2, 2, job_id, "10.1.1.9", 4000);
         },
         {JOB}, mtp2("", elements(ts64, 2)), 0},
        {"thirty-one timeslots",
         [](VEXA_api *a) {
             return vexa_new_mtp2_monitor(a, 5, "1A", TS_31, 31, job_id, "10.1.1.9", 4000);
         },
         {JOB}, mtp2("", elements(ts64, 31)), 0},
        {"56 kbit/s",
         [](VEXA_api *a) {
             return vexa_new_mtp2_monitor_opt(a, 5, "1A", TS_2, 2, 56, job_id, "10.1.1.9", 4000,
                                              nullptr, 0);
         },
         {JOB}, mtp2("", elements("<pcm_source span='1A' timeslot='%d' bandwidth='56'/>", 2)), 0},
        {"48 kbit/s",
         [](VEXA_api *a) {
             // Unlike 56, a bandwidth of 48 also brings a first_bit attribute with it.
             return vexa_new_mtp2_monitor_opt(a, 5, "1A", TS_2, 2, 48, job_id, "10.1.1.9", 4000,
                                              nullptr, 0);
         },
         {JOB},
         mtp2("", elements("<pcm_source span='1A' timeslot='%d' bandwidth='48' first_bit='1'/>", 2)),
         0},
        {"extra attributes",
         [](VEXA_api *a) {
             // Extra attributes are expected in array order, each with a blank before it, ahead of
             // the address.
             return vexa_new_mtp2_monitor_opt(a, 5, "1A", TS_1, 1, 64, job_id, "10.1.1.9", 4000,
                                              fisu_esnf, 2);
         },
         {JOB},
         "<new><mtp2_monitor  fisu='no' esnf='yes' ip_addr='10.1.1.9' ip_port='4000' tag='5'>"
         "<pcm_source span='1A' timeslot='16'/></mtp2_monitor></new>",
         0},
        {"refused",
         [](VEXA_api *a) {
             // The command is still expected in full: the refusal only changes the result, to -2.
             return vexa_new_mtp2_monitor(a, 5, "1A", TS_1, 1, job_id, "10.1.1.9", 4000);
         },
         {REFUSED}, mtp2("", "<pcm_source span='1A' timeslot='16'/>"), -2},
        {"no answer",
         [](VEXA_api *a) {
             // A connection that ends instead of answering gives -1, which lets a caller tell it
             // from a refusal.
             return vexa_new_mtp2_monitor(a, 5, "1A", TS_1, 1, job_id, "10.1.1.9", 4000);
         },
         {HANG_UP}, mtp2("", "<pcm_source span='1A' timeslot='16'/>"), -1},
    });
    // clang-format on
}

// The commands are written out one by one because the templates differ in small ways that a shared
// helper would hide: lapd has a blank before the closing slash, and the r2 jobs put the tag before
// the address where the others put it after.
TEST(OtherMonitors, SendTheirTemplates)
{
    // clang-format off
    run_command_cases({
        {"lapd", [](VEXA_api *a) { return vexa_new_lapd_monitor(a, 2, "1B", 16, job_id, "10.0.0.1", 99); },
         {JOB},
         "<new><lapd_monitor  ip_addr='10.0.0.1' ip_port='99' tag='2'><pcm_source span='1B' "
         "timeslot='16' bandwidth='64' first_bit='0' /></lapd_monitor></new>",
         0},
        {"lapd opt",
         [](VEXA_api *a) {
             // The arguments after the timeslot are bandwidth and first bit, here 56 and 1. The
             // attribute count of 1 must keep esnf out of the command although the array holds it.
             return vexa_new_lapd_monitor_opt(a, 2, "1B", 31, 56, 1, job_id, "10.0.0.1", 99,
                                              fisu_esnf, 1);
         },
         {JOB},
         "<new><lapd_monitor  fisu='no' ip_addr='10.0.0.1' ip_port='99' tag='2'><pcm_source "
         "span='1B' timeslot='31' bandwidth='56' first_bit='1' /></lapd_monitor></new>",
         0},
        {"aal0",
         [](VEXA_api *a) {
             return vexa_new_atm_aal0_monitor(a, 7, "2A", TS_2, 2, job_id, "10.0.0.1", 99);
         },
         {JOB},
         "<new><atm_aal0_monitor ip_addr='10.0.0.1' ip_port='99' tag='7'><pcm_source span='2A' "
         "timeslot='1'/><pcm_source span='2A' timeslot='2'/></atm_aal0_monitor></new>",
         0},
        {"aal2",
         [](VEXA_api *a) {
             // The two numbers after the timeslot count are vpi and vci, in that order; different
             // values would reveal a swap.
             return vexa_new_atm_aal2_monitor(a, 7, "2A", TS_1, 1, 8, 40, job_id, "10.0.0.1", 99);
         },
         {JOB},
         "<new><atm_aal2_monitor ip_addr='10.0.0.1' ip_port='99' tag='7' vpi='8' vci='40'>"
         "<pcm_source span='2A' timeslot='16'/></atm_aal2_monitor></new>",
         0},
        {"aal5",
         [](VEXA_api *a) {
             return vexa_new_atm_aal5_monitor(a, 7, "2A", TS_1, 1, 0, 5, job_id, "10.0.0.1", 99);
         },
         {REFUSED},
         "<new><atm_aal5_monitor ip_addr='10.0.0.1' ip_port='99' tag='7' vpi='0' vci='5'>"
         "<pcm_source span='2A' timeslot='16'/></atm_aal5_monitor></new>",
         -2},
        {"sdh aal2",
         [](VEXA_api *a) {
             // An SDH source is given by name alone, so there is no timeslot list and the command
             // has a single sdh_source element.
             return vexa_new_sdh_atm_aal2_monitor(a, 1, "sdh1", 2, 33, job_id, "10.0.0.1", 99);
         },
         {JOB},
         "<new><atm_aal2_monitor ip_addr='10.0.0.1' ip_port='99' tag='1' vpi='2' vci='33'>"
         "<sdh_source name='sdh1'/></atm_aal2_monitor></new>",
         0},
        {"sdh aal5",
         [](VEXA_api *a) {
             return vexa_new_sdh_atm_aal5_monitor(a, 1, "sdh2", 2, 33, job_id, "10.0.0.1", 99);
         },
         {JOB},
         "<new><atm_aal5_monitor ip_addr='10.0.0.1' ip_port='99' tag='1' vpi='2' vci='33'>"
         "<sdh_source name='sdh2'/></atm_aal5_monitor></new>",
         0},
        {"raw",
         [](VEXA_api *a) { return vexa_new_raw_monitor(a, 4, "1A", 3, job_id, "10.0.0.1", 99); },
         {JOB},
         "<new><raw_monitor ip_addr='10.0.0.1' ip_port='99' tag='4'><pcm_source span='1A' "
         "timeslot='3'/></raw_monitor></new>",
         0},
        {"r2 mfc",
         [](VEXA_api *a) {
             // The direction attribute matches no argument: the call itself always supplies
             // 'forward'.
             return vexa_new_cas_r2_mfc_detector(a, 4, "1A", 3, job_id, "10.0.0.1", 99);
         },
         {JOB},
         "<new><cas_r2_mfc_detector tag='4' direction='forward' ip_addr='10.0.0.1' "
         "ip_port='99'><pcm_source span='1A' timeslot='3'/></cas_r2_mfc_detector></new>",
         0},
        {"r2 line signalling",
         [](VEXA_api *a) {
             return vexa_new_cas_r2_linesig_monitor(a, 4, "1A", 3, job_id, "10.0.0.1", 99);
         },
         {JOB},
         "<new><cas_r2_linesig_monitor tag='4' ip_addr='10.0.0.1' ip_port='99'><pcm_source "
         "span='1A' timeslot='3'/></cas_r2_linesig_monitor></new>",
         0},
    });
    // clang-format on
}

// The frame relay layer uses one timeslot list twice, naming all the sources first and then all
// the sinks. In the connection command, the three blanks after pcm_sink are part of the expected
// text.
TEST(LayersConnectionsDetectors, SendTheirTemplates)
{
    // clang-format off
    run_command_cases({
        {"frame relay",
         [](VEXA_api *a) { return vexa_new_fr_layer(a, "1A", TS_2, 2, job_id, "10.0.0.1", 99); },
         {JOB},
         "<new><fr_layer ip_addr='10.0.0.1' ip_port='99'><pcm_source span='1A' timeslot='1'/>"
         "<pcm_source span='1A' timeslot='2'/><pcm_sink span='1A' timeslot='1'/>"
         "<pcm_sink span='1A' timeslot='2'/></fr_layer></new>",
         0},
        {"lapd layer",
         [](VEXA_api *a) {
             // The values 0 and 127 after the side are sapi and tei.
             return vexa_new_lapd_layer(a, 3, "1A", 16, "user", 0, 127, job_id, "10.0.0.1", 99);
         },
         {JOB},
         "<new><lapd_layer side='user' sapi='0' tei='127' ip_addr='10.0.0.1' ip_port='99' "
         "tag='3'><pcm_source span='1A' timeslot='16'/><pcm_sink span='1A' timeslot='16'/>"
         "</lapd_layer></new>",
         0},
        {"connection",
         [](VEXA_api *a) { return vexa_new_connection(a, "1A", 1, "2B", 30, job_id); }, {JOB},
         "<new><connection><pcm_source span='1A' timeslot='1'/><pcm_sink   span='2B' "
         "timeslot='30'/></connection></new>",
         0},
        {"tone detector",
         [](VEXA_api *a) { return vexa_new_tone_detector(a, "1A", 5, job_id, nullptr); }, {JOB},
         "<new><tone_detector><pcm_source span='1A' timeslot='5'/></tone_detector></new>", 0},
        {"level detector",
         [](VEXA_api *a) { return vexa_new_level_detector(a, "1A", 5, -30, job_id, nullptr); },
         {HANG_UP},
         "<new><level_detector threshold='-30'><pcm_source span='1A' timeslot='5'/>"
         "</level_detector></new>",
         -1},
    });
    // clang-format on
}

TEST(JobId, IsCopiedCutToNineteenCharactersOrLeftAlone)
{
    // Any answer other than a job element counts as a failure, even "<ok/>", and must leave the
    // caller's buffer as it was. The 25-letter id is cut after 's', the nineteenth letter.
    struct Case {
        std::string answer;
        int result;
        const char *id;
    } cases[] = {
        {"<job id='ldmo137'/>", 0, "ldmo137"},
        {"<job id='abcdefghijklmnopqrstuvwxy'/>", 0, "abcdefghijklmnopqrs"},
        {REFUSED, -2, "untouched"},
        {"<ok/>", -2, "untouched"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        Socket_pair peer;
        // An event arrives ahead of the answer, so the call has to pass it to the handler and read
        // on instead of taking it for the answer.
        peer.answer("<event><alarm id='a'/></event>");
        peer.answer(c.answer);
        // A known starting text shows whether a failed call wrote to the buffer.
        char id[20] = "untouched";
        EXPECT_EQ(vexa_new_raw_monitor(&peer.api, 0, "1A", 1, id, "10.0.0.1", 1), c.result);
        EXPECT_STREQ(id, c.id);
        // Expecting exactly one event in every pass requires the list of handled events to start
        // empty each time.
        EXPECT_EQ(handled_events().size(), 1u);
    }
}

namespace {
// These do nothing because the test only compares their addresses.
void first_callback(const char *, int) {}
void second_callback(const char *, int) {}
}  // namespace

// The steps build on each other through the same api. A first callback is installed by hand so
// that a refused job would show if it replaced it. The two successful jobs then switch to the
// second callback and back to the first, so each installation is a visible change.
TEST(Detectors, InstallTheirCallbackOnlyWhenTheJobIsCreated)
{
    Socket_pair peer;
    peer.api.detector_callback = first_callback;
    peer.answer(REFUSED);
    EXPECT_EQ(vexa_new_tone_detector(&peer.api, "1A", 1, job_id, second_callback), -2);
    EXPECT_EQ(peer.api.detector_callback, first_callback);
    peer.answer(REFUSED);
    EXPECT_EQ(vexa_new_level_detector(&peer.api, "1A", 1, 10, job_id, second_callback), -2);
    EXPECT_EQ(peer.api.detector_callback, first_callback);
    peer.answer(JOB);
    EXPECT_EQ(vexa_new_level_detector(&peer.api, "1A", 1, 10, job_id, second_callback), 0);
    EXPECT_EQ(peer.api.detector_callback, second_callback);
    peer.answer(JOB);
    EXPECT_EQ(vexa_new_tone_detector(&peer.api, "1A", 1, job_id, first_callback), 0);
    EXPECT_EQ(peer.api.detector_callback, first_callback);
}

// Each call breaks one rule, and the peer must have received nothing by the end: the check has to
// come before the send. No answer is queued, since none of these calls should get as far as
// reading one.
TEST(JobChecks, StopTheProgramBeforeAnythingIsSent)
{
    struct Case {
        const char *report;  // assertion text, or die's message
        bool through_die;
        std::function<void(VEXA_api *)> call;
    } cases[] = {
        {"n_timeslots < 32 && n_timeslots > 0", false,
         [](VEXA_api *a) { vexa_new_mtp2_monitor(a, 0, "1A", TS_1, 0, job_id, "h", 1); }},
        {"n_timeslots < 32 && n_timeslots > 0", false,
         [](VEXA_api *a) { vexa_new_mtp2_monitor(a, 0, "1A", TS_32, 32, job_id, "h", 1); }},
        {"n_timeslots < 32 && n_timeslots > 0", false,
         [](VEXA_api *a) { vexa_new_atm_aal0_monitor(a, 0, "1A", TS_32, 32, job_id, "h", 1); }},
        {"n_timeslots < 32 && n_timeslots > 0", false,
         [](VEXA_api *a) { vexa_new_atm_aal5_monitor(a, 0, "1A", TS_1, 0, 1, 1, job_id, "h", 1); }},
        {"n_timeslots > 0 && n_timeslots < 32", false,
         [](VEXA_api *a) { vexa_new_fr_layer(a, "1A", TS_32, 32, job_id, "h", 1); }},
        {"ts > 0 && ts < 32", false,
         [](VEXA_api *a) { vexa_new_lapd_monitor(a, 0, "1A", 0, job_id, "h", 1); }},
        {"ts > 0 && ts < 32", false,
         [](VEXA_api *a) { vexa_new_lapd_layer(a, 0, "1A", 32, "user", 0, 0, job_id, "h", 1); }},
        {"!strcmp(\"network\", side) || !strcmp(\"user\", side)", false,
         [](VEXA_api *a) { vexa_new_lapd_layer(a, 0, "1A", 1, "both", 0, 0, job_id, "h", 1); }},
        {"ts > 0 && ts < 32", false,
         [](VEXA_api *a) { vexa_new_level_detector(a, "1A", 32, 0, job_id, nullptr); }},
        {"timeslot > 0 && timeslot < 32", false,
         [](VEXA_api *a) { vexa_new_player(a, "1A", 0, job_id); }},
        {"span", false, [](VEXA_api *a) { vexa_new_recorder(a, nullptr, 1, job_id); }},
        {"job_id", false, [](VEXA_api *a) { vexa_new_wide_recorder(a, "1A", nullptr); }},
        {"job_id", false, [](VEXA_api *a) { vexa_wait_for_message_ended(a, nullptr); }},
        {"result < MAX_COMMAND", false,
         [](VEXA_api *a) {
             // The span alone is already MAX_COMMAND characters, so the finished command cannot
             // fit whatever the template adds.
             std::string span(MAX_COMMAND, 's');
             vexa_new_raw_monitor(a, 0, span.c_str(), 1, job_id, "h", 1);
         }},
        {"invalid bandwidth, must be 48, 56 or 64", true,
         [](VEXA_api *a) {
             // A wrong bandwidth is reported through die with a readable message, not through an
             // assertion, hence the separate flag in the table.
             vexa_new_mtp2_monitor_opt(a, 0, "1A", TS_1, 1, 32, job_id, "h", 1, nullptr, 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.report);
        Socket_pair peer;
        Child_outcome child = run_in_child([&] { c.call(&peer.api); });
        if (c.through_die) {
            EXPECT_TRUE(child.paused_in_die);
            EXPECT_EQ(child.err, std::string(c.report) + "\nPress ^c (or wait 30 seconds)\n");
        } else {
            EXPECT_TRUE(child.signalled);
            EXPECT_EQ(child.signal, SIGABRT);
            // Searching backwards from position 0 can only match at the start, so this tests that
            // the output begins with the report and ignores whatever follows it.
            EXPECT_EQ(child.err.rfind(assertion_report(c.report, "vexa_apilib"), 0), 0u)
                << child.err;
        }
        EXPECT_EQ(peer.received(), "");
    }
}

TEST(SourceLists, FitTheCommandBufferOrStop)
{
    // The format functions take no buffer size, and the assertion text below shows the room being
    // measured against MAX_COMMAND. A caller's buffer must therefore be at least that large.
    char sources[MAX_COMMAND];
    // The most timeslots allowed, with the bandwidth that adds the most attributes, give the
    // longest list for this span.
    format_sources("1A", TS_31, 31, 48, sources);
    EXPECT_EQ(std::string(sources),
              elements("<pcm_source span='1A' timeslot='%d' bandwidth='48' first_bit='1'/>", 31));
    char sinks[MAX_COMMAND];
    format_sinks("3C", TS_2, 2, sinks);
    EXPECT_STREQ(sinks, "<pcm_sink span='3C' timeslot='1'/><pcm_sink span='3C' timeslot='2'/>");
    // A span so long that the list cannot fit stops the program instead of overrunning.
    std::string span(MAX_COMMAND / 3, 's');
    Child_outcome child = run_in_child([&] { format_sinks(span.c_str(), TS_2, 2, sinks); });
    EXPECT_TRUE(child.signalled);
    EXPECT_EQ(child.err.rfind(
                  assertion_report("result < (MAX_COMMAND - (pos - sinks))", "vexa_apilib"), 0),
              0u)
        << child.err;
}

namespace {

// The port a job command names in its ip_port attribute.
int named_port(const std::string &command)
{
    size_t at = command.find("ip_port='");
    // The 9 skips the length of "ip_port='", and stoi stops at the closing quote, so
    // ip_port='4000' gives 4000. A command without the attribute gives -1, but an empty value
    // would make stoi throw.
    return at == std::string::npos ? -1 : std::stoi(command.substr(at + 9));
}

// True when nothing listens on the port any more.
bool refused(int port)
{
    platform_ipv4 to;
    platform_resolve_ipv4("127.0.0.1", &to);
    int s = platform_tcp_socket();
    // Any failure to connect counts, not only a refusal. A port of -1 from named_port would be
    // narrowed to 65535 and probed as such.
    bool result = platform_connect(s, &to, static_cast<uint16_t>(port)) != 0;
    platform_close_socket(s);
    return result;
}

std::string receive_some(int s)
{
    char buffer[100];
    // This reads once, which suits the few octets these tests send. An error and a closed
    // connection both come back as an empty string.
    long got = platform_recv(s, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
}

}  // namespace

// The call under test does not return until the unit has connected, so the unit's side runs in its
// own thread: it reads the command, takes the port from it and connects there, while the main
// thread is inside the call. The job's answer is queued beforehand.
TEST(StreamingJobs, PlayerAndRecorderHandOverTheUnitsConnection)
{
    struct Case {
        const char *what;
        std::function<int(VEXA_api *)> call;
        std::string command;  // with the port left out
        bool unit_writes;
    } cases[] = {
        {"player", [](VEXA_api *a) { return vexa_new_player(a, "1A", 5, job_id); },
         "<new><player><tcp_source ip_addr='127.0.0.1' ip_port=''/><pcm_sink span='1A' "
         "timeslot='5'/></player></new>",
         false},
        {"recorder", [](VEXA_api *a) { return vexa_new_recorder(a, "2B", 31, job_id); },
         "<new><recorder><pcm_source span='2B' timeslot='31'/><tcp_sink ip_addr='127.0.0.1' "
         "ip_port=''/></recorder></new>",
         true},
    };
    // The control connection and the data connection both use this address for the unit, so the
    // data connection comes from the same host the api is talking to.
    std::string unit_address = fresh_loopback_address();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Socket_pair peer(unit_address.c_str());
        peer.answer(JOB);
        int port = -1, unit_data = -1;
        std::string sent;
        std::thread unit([&] {
            sent = peer.command();
            port = named_port(sent);
            unit_data = connect_from(unit_address, port);
        });
        int data = c.call(&peer.api);
        // The thread writes sent, port and unit_data without a lock, so they may only be read
        // after this join. It must also precede the ASSERT below, because leaving the scope with
        // the thread still joinable would terminate the program.
        unit.join();
        ASSERT_GE(data, 0);
        EXPECT_STREQ(job_id, "m2mo17");
        std::string port_text = std::to_string(port);
        // The port differs from run to run, so its digits are cut out before comparing:
        // ip_port='40123' becomes ip_port=''. If the port were not found in the command, replace
        // would throw.
        EXPECT_EQ(sent.replace(sent.find(port_text), port_text.size(), ""), c.command);
        // A player's data flows from the program to the unit, a recorder's the other way, so the
        // ends swap roles.
        int writer = c.unit_writes ? unit_data : data;
        int reader = c.unit_writes ? data : unit_data;
        EXPECT_EQ(platform_send(writer, "octets", 6), 6);
        EXPECT_EQ(receive_some(reader), "octets");
        // The data connection is still open here, so this shows that the listening socket was
        // closed separately from it.
        EXPECT_TRUE(refused(port)) << "the listening socket is still open";
        platform_close_socket(data);
        platform_close_socket(unit_data);
    }
}

TEST(StreamingJobs, RefusedOrUnansweredJobGivesMinusOneAndClosesTheSocket)
{
    for (const std::string &answer : {REFUSED, HANG_UP}) {
        SCOPED_TRACE(answer);
        // Both functions have the same signature, which is what allows them to share one braced
        // list.
        for (auto call : {vexa_new_player, vexa_new_recorder}) {
            Socket_pair peer;
            peer.answer(answer);
            // These calls return a socket on success, and a refusal and a lost connection are both
            // reported as -1.
            EXPECT_EQ(call(&peer.api, "1A", 1, job_id), -1);
            // No unit ever connects in this test, so the listening socket is what a failed call
            // could leave behind. The port to probe is read from the command it sent.
            EXPECT_TRUE(refused(named_port(peer.command())));
        }
    }
}

TEST(StreamingJobs, WideRecorderGetsTheUnitsDatagrams)
{
    Socket_pair peer;
    peer.answer(JOB);
    // No thread is needed here: with UDP there is no connection to accept, so the call can finish
    // once the queued answer is read.
    int udp = vexa_new_wide_recorder(&peer.api, "1A", job_id);
    ASSERT_GE(udp, 0);
    std::string sent = peer.command();
    int port = named_port(sent);
    // The port is taken from the command itself, so this checks the text around it; the datagram
    // below proves that the number is the right one.
    EXPECT_EQ(sent, "<new><wide_recorder span='1A'><udp_sink ip_addr='127.0.0.1' ip_port='" +
                        std::to_string(port) + "'/></wide_recorder></new>");
    platform_ipv4 to;
    platform_resolve_ipv4("127.0.0.1", &to);
    int unit = platform_udp_socket();
    // Connecting a UDP socket sends nothing; it only fixes the destination for the send that
    // follows.
    ASSERT_EQ(platform_connect(unit, &to, static_cast<uint16_t>(port)), 0);
    EXPECT_EQ(platform_send(unit, "frame", 5), 5);
    EXPECT_EQ(receive_some(udp), "frame");
    platform_close_socket(unit);
    platform_close_socket(udp);

    peer.answer(REFUSED);
    EXPECT_EQ(vexa_new_wide_recorder(&peer.api, "1A", job_id), -1);
    // The hang-up has to come last, since it ends the connection that both earlier jobs used.
    peer.answer(HANG_UP);
    EXPECT_EQ(vexa_new_wide_recorder(&peer.api, "1A", job_id), -1);
}

// Only a message_ended event with the awaited id ends the wait. One for another job and one with
// no id at all go to the handler like any other event, while the matching one is consumed and does
// not appear in the list.
TEST(MessageEnded, OtherEventsGoToTheHandlerInOrderUntilTheJobEnds)
{
    Socket_pair peer;
    for (const char *event :
         {"<event><alarm id='x1'/></event>", "<event><message_ended id='plmo2'/></event>",
          "<event><message_ended/></event>", "<event><l1_message id='x2'/></event>",
          "<event><message_ended id='plmo1'/></event>", "<event><alarm id='after'/></event>"})
        peer.answer(event);
    EXPECT_EQ(vexa_wait_for_message_ended(&peer.api, "plmo1"), 0);
    // Each entry is the event's type number, a colon and its id, so the event without an id ends
    // at the colon.
    EXPECT_EQ(handled_events(),
              (std::vector<std::string>{std::to_string(VEXA_RESP_ALARM) + ":x1",
                                        std::to_string(VEXA_RESP_MESSAGE_ENDED) + ":plmo2",
                                        std::to_string(VEXA_RESP_MESSAGE_ENDED) + ":",
                                        std::to_string(VEXA_RESP_L1_MESSAGE) + ":x2"}));
    // Waiting only reads: it must not send a command of its own.
    EXPECT_EQ(peer.received(), "");
    // The event after the matching one is still waiting to be read.
    EXPECT_EQ(vexa_process_event(&peer.api), 0);
    EXPECT_EQ(handled_events().back(), std::to_string(VEXA_RESP_ALARM) + ":after");
}

TEST(MessageEnded, AClosedConnectionEndsTheWait)
{
    Socket_pair peer;
    peer.answer("<event><alarm id='x1'/></event>");
    peer.answer(HANG_UP);
    // The result is 0 here as well, so a return of 0 does not tell the caller whether the job
    // ended or the connection did.
    EXPECT_EQ(vexa_wait_for_message_ended(&peer.api, "plmo1"), 0);
    EXPECT_EQ(handled_events().size(), 1u);
}

// Two messages break the two rules for what may arrive during the wait: it must be an event, and
// the event must have exactly one child.
TEST(MessageEnded, AnAnswerWhereOnlyEventsMayComeStopsTheProgram)
{
    for (const char *message : {"<ok/>", "<event><alarm/><alarm/></event>"}) {
        SCOPED_TRACE(message);
        Socket_pair peer;
        peer.answer(message);
        Child_outcome child = run_in_child([&] { vexa_wait_for_message_ended(&peer.api, "j"); });
        EXPECT_TRUE(child.signalled);
        // The second character tells the messages apart: 'o' in "<ok/>" fails the type check,
        // while 'e' in "<event>" passes it and fails on its two children.
        const char *check =
            message[1] == 'o' ? "resp->type == VEXA_RESP_EVENT" : "resp->n_children == 1";
        EXPECT_EQ(child.err.rfind(assertion_report(check, "vexa_apilib"), 0), 0u) << child.err;
    }
}
