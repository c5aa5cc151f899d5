// SPDX-License-Identifier: BSD-2-Clause
// What Wireshark asks before a capture: the interface, its link type and the capture
// dialog's options, in the extcap interface's line format; and the help text.

#define VEXA_SOURCE_FILE "vexa-extcap"
#include "extcap.h"

#include "build_info.h"
#include "units.h"

#include <cstdio>

static const char help_text[] =
    "vexa-extcap git_head: %s build_hostname: %s\n"
    "\n"
    "Wireshark's capture interface to a Vexa unit: Wireshark starts it, it shows the\n"
    "interface \"Vexa unit\" and its capture options, and it runs the capture with\n"
    "sigtap's code, writing pcapng into the FIFO Wireshark gives it.\n"
    "\n"
    "vexa-extcap --extcap-interfaces\n"
    "vexa-extcap --extcap-interface vexa --extcap-dlts\n"
    "vexa-extcap --extcap-interface vexa --extcap-config\n"
    "vexa-extcap --extcap-interface vexa --extcap-capture-filter <filter>\n"
    "vexa-extcap --extcap-interface vexa --capture --fifo <path> --unit <VEXA-IP>\n"
    "            --channels <channels> [--protocol mtp2|lapd|aal0|aal2|aal5|raw]\n"
    "            [--atm vpi:vci] [--bandwidth 64|56|48] [--drop-fisu] [--esnf]\n"
    "            [--skip-l1] [--monitor-20db]\n"
    "            [--log-level message|info|debug|noisy] [--log-file <path>]\n"
    "            [--span <span>|<sdh-path> [--timeslots <timeslots>]]\n"
    "            [--extcap-control-in <pipe> --extcap-control-out <pipe>]\n"
    "vexa-extcap --extcap-interface vexa --extcap-config --extcap-reload-option span\n"
    "            --unit <VEXA-IP>\n"
    "vexa-extcap --help | --version\n"
    "\n"
    "--channels takes sigtap's channels in one text, e.g. '1A 2A 16', '1A 1-31' or\n"
    "'sdh1:hop1_1'. The other options are sigtap's -p, -a, -b, -f fisu=no, -f esnf=yes,\n"
    "-l and -m. Values the unit would refuse are refused before it is asked.\n"
    "--span (the dialog's Span or SDH path, whose values the unit lists: Load from the\n"
    "unit) with --timeslots replaces --channels, e.g. --span 2A --timeslots 1-15 or\n"
    "--span sdh1:hop1_1; --span text leaves the channels to --channels.\n"
    "\n"
    "--log-level debug logs every command to the unit and every answer from it, as\n"
    "sigtap's -v shows them; info logs the steps of the set-up. The log goes to the\n"
    "--log-file (added to) or, without one, to the error stream, which Wireshark shows\n"
    "as the capture's error.\n"
    "Wireshark passes the control pipes of the toolbar: its Log button shows the\n"
    "capture's log and the unit's events, its status bar each layer-1 change or alarm.\n"
    "Without a log file, lines below a warning reach it only when the program fails.\n"
    "\n"
    "MTP-2 packets are written without the unit's 2-byte FCS (the unit has checked it),\n"
    "so that Wireshark decodes MTP-3 and ISUP with no preference set. sigtap's own\n"
    "files keep the FCS.\n"
    "The interface blocks say so (if_fcslen 0): pcapsend replays these captures whole.\n"
    "\n"
    "Each unit of the units file (one a line: name, address, description) is an\n"
    "interface of its own, vexa-NAME, its address filled in. The file is the one\n"
    "$VEXA_UNITS names, else $XDG_CONFIG_HOME/vexa/units (~/.config/vexa/units), else\n"
    "/etc/vexa/units: the first that exists.\n"
    "\n"
    "The one capture filter is \"not fisu\": the unit drops MTP-2 FISUs (--drop-fisu).\n"
    "Wireshark's check of a filter (--extcap-capture-filter alone) is answered with\n"
    "nothing for it and one line saying why for any other, which a capture refuses.\n"
    "\n";

// What Wireshark's Help button opens: the manual page as HTML, installed with the package.
static const char help_page[] = "file:///usr/share/doc/vexa-tools/vexa-extcap.html";

void print_help(FILE *stream)
{
    fprintf(stream, help_text, git_head, build_hostname);
}

void print_version(void)
{
    printf("extcap {version=%s}{help=%s}\n", vexa_version, help_page);
}

void print_program_version(void)
{
    printf("vexa-extcap version %s\n", vexa_version);
}

static void report_on_stderr(const char *text)
{
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

// "vexa", whose dialog asks for the unit's address, then one interface per unit of the
// units file.
void print_interfaces(void)
{
    static Units units;
    load_units(&units, report_on_stderr);
    print_version();
    printf("interface {value=%s}{display=Vexa unit}\n", EXTCAP_INTERFACE);
    for (int i = 0; i < units.count; i++) {
        const Unit_entry &unit = units.entries[i];
        if (unit.description[0] != '\0')
            printf("interface {value=vexa-%s}{display=%s}\n", unit.name, unit.description);
        else
            printf("interface {value=vexa-%s}{display=Vexa unit at %s}\n", unit.name, unit.address);
    }
    print_controls();
}

// The link type of the protocol the options choose (MTP-2 unless --protocol says
// otherwise), under its libpcap name.
void print_dlts(const char *protocol)
{
    static const struct {
        int link_type;
        const char *name;
        const char *display;
    } dlts[] = {
        {140, "MTP2", "Vexa unit signalling"}, {203, "LAPD", "Vexa unit LAPD"},
        {0, "NULL", "Vexa unit ATM AAL0"},     {244, "NG40", "Vexa unit ATM AAL2"},
        {123, "SUNATM", "Vexa unit ATM AAL5"}, {147, "USER0", "Vexa unit raw timeslot data"},
    };
    Capture_options chosen;
    set_default_options(&chosen);
    if (protocol != nullptr && !set_protocol_word(protocol, &chosen))
        die("Protocol must be one of mtp2, lapd, aal0, aal2, aal5, raw. Abort.");
    for (const auto &d : dlts)
        if (d.link_type == chosen.link_type)
            printf("dlt {number=%d}{name=%s}{display=%s}\n", d.link_type, d.name, d.display);
}

// The dialog's checks are regular expressions; none may hold a brace, which would end
// its field. The program checks every value again (dialog.cpp): tshark's -o values reach
// it unchecked.
#define TIMESLOT "(3[01]|[12][0-9]|0?[1-9])"
#define PIECE TIMESLOT "(-" TIMESLOT ")?"
#define TIMESLOTS PIECE "(," PIECE ")*"
#define SPAN "[0-9A-Za-z_]*(pcm|[ABCD])[0-9A-Za-z_]*"
#define SDH_PATH "[0-9A-Za-z_:.]*sdh[0-9A-Za-z_:.]*"
#define CHANNELS_CHECK \
    "^ *(" SDH_PATH "|" SPAN "( +" SPAN ")* +" TIMESLOTS "( +(" SPAN " +)*" TIMESLOTS ")*) *$"
#define VPI "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
#define VCI \
    "(6553[0-5]|655[0-2][0-9]|65[0-4][0-9][0-9]|6[0-4][0-9][0-9][0-9]" \
    "|[1-5][0-9][0-9][0-9][0-9]|[1-9]?[0-9]?[0-9]?[0-9])"
#define ATM_CHECK "^" VPI ":" VCI "$"
#define UNIT_CHECK "^[-.:0-9A-Za-z_]+$"

// The unit address's option; a unit of the units file fills in its default.
static const char unit_arg[] =
    "arg {number=0}{call=--unit}{display=Unit address}{type=string}{required=true}";
static const char config_text[] =
    "{validation=" UNIT_CHECK "}"
    "{tooltip=IP address or host name of the Vexa unit}\n"
    "arg {number=1}{call=--channels}{display=Channels}{type=string}{required=true}"
    "{default=1A 16}{validation=" CHANNELS_CHECK "}"
    "{tooltip=Spans and timeslots (1 to 31) as for sigtap, e.g. 1A 2A 16 or 1A 1-15,17-31, "
    "or an SDH high-order path such as sdh1:hop1_1}\n"
    "arg {number=2}{call=--protocol}{display=Protocol}{type=selector}{default=mtp2}"
    "{tooltip=The signalling protocol of every channel}\n"
    "value {arg=2}{value=mtp2}{display=MTP-2}{default=true}\n"
    "value {arg=2}{value=lapd}{display=LAPD}\n"
    "value {arg=2}{value=aal0}{display=ATM AAL0}\n"
    "value {arg=2}{value=aal2}{display=ATM AAL2}\n"
    "value {arg=2}{value=aal5}{display=ATM AAL5}\n"
    "value {arg=2}{value=raw}{display=Raw timeslot data}\n"
    "arg {number=3}{call=--atm}{display=ATM VPI:VCI}{type=string}{default=0:0}"
    "{validation=" ATM_CHECK "}"
    "{tooltip=The ATM VPI (0 to 255) and VCI (0 to 65535), for AAL2 and AAL5, e.g. 0:5}"
    "{group=ATM}\n"
    "arg {number=4}{call=--bandwidth}{display=MTP-2 bandwidth (kbit/s)}{type=selector}"
    "{default=64}{tooltip=The MTP-2 channel's bandwidth: 56 and 48 for ANSI and NTT subrate "
    "links}{group=MTP-2}\n"
    "value {arg=4}{value=64}{display=64}{default=true}\n"
    "value {arg=4}{value=56}{display=56}\n"
    "value {arg=4}{value=48}{display=48}\n"
    "arg {number=5}{call=--drop-fisu}{display=Remove all FISUs}{type=boolflag}"
    "{default=false}{tooltip=The unit drops the fill-in signal units}{group=MTP-2}\n"
    "arg {number=6}{call=--esnf}{display=Extended sequence numbers}{type=boolflag}"
    "{default=false}{tooltip=The links use MTP-2 extended sequence numbers}{group=MTP-2}\n"
    "arg {number=7}{call=--skip-l1}{display=Skip layer-1 set-up}{type=boolflag}"
    "{default=false}{tooltip=Assume layer 1 is set up already}{group=Layer 1}\n"
    "arg {number=8}{call=--monitor-20db}{display=-20 dB monitor point}{type=boolflag}"
    "{default=false}{tooltip=The spans are connected through a -20 dB monitor point}"
    "{group=Layer 1}\n"
    "arg {number=9}{call=--log-level}{display=Set the log level}{type=selector}"
    "{tooltip=Set the log level: debug logs every command to the unit and its answer}"
    "{required=false}{group=Debug}\n"
    "value {arg=9}{value=message}{display=Message}{default=true}\n"
    "value {arg=9}{value=info}{display=Info}\n"
    "value {arg=9}{value=debug}{display=Debug}\n"
    "value {arg=9}{value=noisy}{display=Noisy}\n"
    "arg {number=10}{call=--log-file}{display=Use a file for logging}{type=fileselect}"
    "{tooltip=Set a file where log messages are written}{required=false}{group=Debug}\n"
    "arg {number=11}{call=--span}{display=Span or SDH path}{type=selector}{reload=true}"
    "{placeholder=Load from the unit}"
    "{tooltip=A span or SDH high-order path of the unit, listed with its state by Load from "
    "the unit; one chosen here, with the Timeslots, replaces the Channels text}\n"
    "value {arg=11}{value=text}{display=The Channels text}{default=true}\n"
    "arg {number=12}{call=--timeslots}{display=Timeslots}{type=string}{default=16}"
    "{validation=^ *" TIMESLOTS " *$}"
    "{tooltip=The timeslots (1 to 31) of the span chosen, e.g. 16 or 1-15,17-31}\n";

void print_config(const char *interface)
{
    static Units units;
    load_units(&units, nullptr);
    const Unit_entry *unit = find_unit(&units, interface);
    fputs(unit_arg, stdout);
    if (unit != nullptr)
        printf("{default=%s}", unit->address);
    fputs(config_text, stdout);
}
