// SPDX-License-Identifier: BSD-2-Clause
// vexasim's command line (see sim_usage for what each option does).

#include "options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "unit/state.h"

namespace {

// The list of fault words: each at this indent with its arguments, and what it does
// wrapped into a column after the longest of them, within help_width.
constexpr size_t fault_indent = 4;
constexpr size_t help_width = 87;

// The text breaks off after --fault because sim_usage puts the generated list of fault words
// there; usage_tail goes on with the next option.
const char *const usage_head =
    "vexasim [options] <listen-address>\n"
    "\n"
    "A simulated Vexa unit: listens on TCP port 2089 of <listen-address> (e.g. 127.0.0.2),\n"
    "serves any number of control connections, keeps the state of one unit (resources,\n"
    "attributes, jobs), sends events, and streams realistic signal units (MTP-2 with\n"
    "MTP-3/ISUP, LAPD with Q.931, ATM AAL0/AAL2/AAL5, raw timeslot octets) to the\n"
    "ip_addr:ip_port of its monitor jobs, from <listen-address>.\n"
    "\n"
    "Options:\n"
    "  --profile NAME       hardware: vexa2.1 (default), vexa2, vexa3.0, vexa1 (electrical,\n"
    "                       spans 1A..4D) or orla3.0 (optical, ports sdh1..sdh4, paths\n"
    "                       sdhN:hopN_1, E1s in VC-12s pcm51..pcm58, more made by map)\n"
    "  --rate N             send N signal units per second per monitor job (default: the\n"
    "                       pace of the job's 64 kbit/s timeslots)\n"
    "  --flood N            send N signal units per monitor job as fast as the data\n"
    "                       connection takes them (prebuilt buffers), then stop\n"
    "  --seed N             seed of the generated traffic (default 1)\n"
    "  --line-speed N       run the simulated line N times faster than 8000 octets per\n"
    "                       second per timeslot (players, detectors; for tests)\n"
    "  --line-pace          frame-relay layers take frames at the pace of their\n"
    "                       timeslots (64 kbit/s each), not as fast as they come\n"
    "  --failsafe           start in the failsafe image: while it runs, every new\n"
    "                       connection is told so with an info event (reason\n"
    "                       failsafe_mode) before the first answer, and jobs are refused\n"
    "  --alarm-every MS     send a numbered alarm event on every connection each MS ms\n"
    "  --log-bytes N        make the system_log text N bytes long\n"
    "  --refuse-data        never open data connections\n"
    "  --data-delay MS      open data connections MS milliseconds late\n"
    "  --data-from ADDRESS  open data connections from ADDRESS (a wrong address)\n"
    "  --restart-time MS    a reset of the cpu drops every connection and refuses new\n"
    "                       ones for MS ms (default 3000), then the unit is back in the\n"
    "                       image its boot mode chooses\n"
    "  --install-time MS    writing a firmware image takes MS ms (default 1500) before\n"
    "                       its install_done report\n"
    "  --fault LINE         one scripted fault (may be repeated), one of the lines below;\n"
    "                       N of answer, raw and close counts the messages of each\n"
    "                       connection from 1, a faulted command is not run, and BYTES\n"
    "                       take the escapes \\r \\n \\t \\\\ \\xNN:\n";

const char *const usage_tail =
    "  --scenario FILE      scripted faults, one such line each ('#' starts a comment)\n"
    "  --daemon             run in the background: return once the simulator listens,\n"
    "                       with its process id on standard output (the next command can\n"
    "                       connect at once; stop it with kill); exit status 1, with the\n"
    "                       reason, if it cannot listen\n"
    "  --log-file FILE      once it listens, append its messages to FILE (the -v log too)\n"
    "  -v, --verbose        log every command and answer on standard error\n"
    "  -h, --help           show this text\n"
    "      --version        print the suite's version\n"
    "\n"
    "It prints \"vexasim: listening on <listen-address> port 2089\" once it accepts\n"
    "connections, and runs until interrupted. In a script,\n"
    "    sim=$(vexasim --daemon 127.0.0.2)\n"
    "starts it for the commands that follow, and kill $sim stops it.\n";

// Both the measuring and the printing pass of fault_list() use this, so the column fits the text
// that is printed.
std::string fault_syntax(const Fault_word &fault)
{
    std::string syntax(fault.word);
    if (!fault.arguments.empty())
        syntax += " " + std::string(fault.arguments);
    return syntax;
}

// `line` and then `text`, its words filled from `column` on and wrapped at help_width.
std::string wrapped(std::string line, size_t column, std::string_view text)
{
    std::string out;
    // Pads the syntax up to the column. resize would also cut a longer line, so column must be at
    // least line.size(), which fault_list() ensures.
    line.resize(column, ' ');
    for (size_t start = 0; start < text.size();) {
        size_t end = std::min(text.find(' ', start), text.size());
        std::string_view word = text.substr(start, end - start);
        // The first test leaves a word too long for any row on the row just begun, rather than
        // putting out an empty one. With 80 characters in line, a word of 6 still fits (80 + 1 + 6
        // = 87) and one of 7 wraps.
        if (line.size() > column && line.size() + 1 + word.size() > help_width) {
            out += line + "\n";
            line.assign(column, ' ');
        }
        if (line.size() > column)
            line += ' ';
        line += word;
        start = end + 1;
    }
    return out + line + "\n";
}

std::string fault_list()
{
    // The longest syntax sets the column for the whole list: 20 characters give 4 + 20 + 2 = 26,
    // so at least two spaces part a syntax from its help.
    size_t column = 0;
    for (const Fault_word &fault : fault_words())
        column = std::max(column, fault_indent + fault_syntax(fault).size() + 2);
    std::string list;
    for (const Fault_word &fault : fault_words())
        list += wrapped(std::string(fault_indent, ' ') + fault_syntax(fault), column, fault.help);
    return list;
}

// strtod stops at the first character it can't use, so the text must be non-empty and read to its
// end: "12x" and "" fail. Both bounds are themselves valid, and a NaN fails the comparisons. value
// is overwritten even when the result is false.
bool parse_number(const char *text, double low, double high, double &value)
{
    char *end = nullptr;
    value = std::strtod(text, &end);
    return *text && end && !*end && value >= low && value <= high;
}

// Splits "--name=value" forms; `value` is null when there is none.
bool take_value(int argc, char **argv, int &i, const char *inline_value, const char *&value)
{
    // "--name=" gives an empty text, not null, so it counts as a value and the next argument is
    // left alone.
    if (inline_value) {
        value = inline_value;
        return true;
    }
    if (i + 1 >= argc)
        return false;
    // Moving the caller's index on keeps the value from being read again as an argument of its
    // own. It is taken whatever it looks like: in "--seed -v" the value is -v.
    value = argv[++i];
    return true;
}

bool numeric_option(const std::string &name, const char *value, Sim_options &o, std::string &error)
{
    double v = 0;
    bool ok = true;
    if (name == "--rate")
        ok = parse_number(value, 0.001, 1e9, o.rate);
    else if (name == "--flood" && (ok = parse_number(value, 1, 1e15, v)))
        o.flood = uint64_t(v);
    else if (name == "--line-speed")
        ok = parse_number(value, 0.01, 1000, o.line_speed);
    else if (name == "--seed" && (ok = parse_number(value, 0, 4294967295.0, v)))
        o.seed = uint32_t(v);
    else if (name == "--log-bytes" && (ok = parse_number(value, 0, 100000000, v)))
        o.log_bytes = size_t(v);
    else if (name == "--alarm-every" && (ok = parse_number(value, 1, 1e9, v)))
        o.alarm_every_ms = unsigned(v);
    else if (name == "--data-delay" && (ok = parse_number(value, 0, 1e9, v)))
        o.faults.data.delay_ms = unsigned(v);
    else if (name == "--restart-time" && (ok = parse_number(value, 0, 3600000, v)))
        o.restart_ms = unsigned(v);
    else if (name == "--install-time" && (ok = parse_number(value, 0, 3600000, v)))
        o.install_ms = unsigned(v);
    // for tests, and so not in the help: a bound small enough to reach with a few commands
    else if (name == "--commands-bound" && (ok = parse_number(value, 1, 1e9, v)))
        o.commands_bound = size_t(v);
    if (!ok)
        error = "bad value '" + std::string(value) + "' for " + name;
    return ok;
}

bool valued_option(const std::string &name, const char *value, Sim_options &o, std::string &error)
{
    if (name == "--profile") {
        o.architecture = value;
        if (!known_architecture(o.architecture)) {
            error = "unknown profile '" + o.architecture + "'";
            return false;
        }
        return true;
    }
    if (name == "--fault")
        return fault_parse_line(value, o.faults, error);
    if (name == "--scenario")
        return fault_load_file(value, o.faults, error);
    if (name == "--data-from")
        return fault_parse_line(std::string("data-from ") + value, o.faults, error);
    if (name == "--log-file") {
        o.log_file = value;
        if (o.log_file.empty()) {
            error = "--log-file needs a file name";
            return false;
        }
        return true;
    }
    return numeric_option(name, value, o, error);
}

bool takes_value(const std::string &name)
{
    static const char *const names[] = {
        "--profile",   "--rate",         "--flood",        "--seed",           "--line-speed",
        "--log-bytes", "--alarm-every",  "--data-delay",   "--data-from",      "--fault",
        "--scenario",  "--restart-time", "--install-time", "--commands-bound", "--log-file"};
    for (const char *n : names)
        if (name == n)
            return true;
    return false;
}

bool flag_option(const std::string &name, Sim_options &o)
{
    if (name == "-h" || name == "--help")
        o.help = true;
    else if (name == "--version")
        o.version = true;
    else if (name == "-v" || name == "--verbose")
        o.verbose = true;
    else if (name == "--failsafe")
        o.faults.failsafe = true;
    else if (name == "--refuse-data")
        o.faults.data.refuse = true;
    else if (name == "--line-pace")
        o.line_pace = true;
    else if (name == "--daemon")
        o.daemon = true;
    else
        return false;
    return true;
}

}  // namespace

// Built as a global before main() starts, so fault_words() must already work during static
// initialization.
const std::string sim_usage = usage_head + fault_list() + usage_tail;

bool parse_sim_options(int argc, char **argv, Sim_options &options, std::string &error)
{
    options = Sim_options{};
    int positional = 0;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // An empty argument or a lone dash lands here too, and inet_pton turns it down below. A
        // second address overwrites the first, but the count then rejects the command line.
        if (arg.size() < 2 || arg[0] != '-') {
            options.address = arg;
            positional++;
            continue;
        }
        size_t eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        // Points into argv, not into arg, which lasts for one turn of the loop. For "--seed=5", eq
        // is 6 and the value starts at 7; with no '=', eq is npos and name is the whole argument.
        const char *inline_value = eq == std::string::npos ? nullptr : argv[i] + eq + 1;
        // A flag given an inline value is not tried as a flag, so "--daemon=1" ends as an unknown
        // option.
        if (!inline_value && flag_option(name, options))
            continue;
        const char *value = nullptr;
        if (!takes_value(name)) {
            error = "unknown option " + name;
            return false;
        }
        if (!take_value(argc, argv, i, inline_value, value)) {
            error = name + " needs a value";
            return false;
        }
        if (!valued_option(name, value, options, error))
            return false;
    }
    // Neither of these needs an address. The test comes after the loop, so a wrong option still
    // fails beside --help.
    if (options.help || options.version)
        return true;
    in_addr a{};
    // inet_pton takes only the four-part dotted form, so host names and short forms such as 127.1
    // fail. The binary result in a is dropped; the address is kept as text.
    if (positional != 1 || inet_pton(AF_INET, options.address.c_str(), &a) != 1) {
        error = "give exactly one listen address (dotted IPv4)";
        return false;
    }
    return true;
}
