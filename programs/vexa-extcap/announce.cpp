// What Wireshark asks before a capture: the interface, its link type and the capture
// dialog's options, in the extcap interface's line format; and the help text.

#define VEXA_SOURCE_FILE "vexa-extcap"
#include "extcap.h"

#include "build_info.h"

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
    "vexa-extcap --extcap-interface vexa --capture --fifo <path> --unit <VEXA-IP>\n"
    "            --channels <channels> [--protocol mtp2|lapd|aal0|aal2|aal5|raw]\n"
    "            [--atm vpi:vci] [--bandwidth 64|56|48] [--drop-fisu] [--esnf]\n"
    "            [--skip-l1] [--monitor-20db]\n"
    "\n"
    "--channels takes sigtap's channels in one text, e.g. '1A 2A 16', '1A 1-31' or\n"
    "'sdh1:hop1_1'. The other options are sigtap's -p, -a, -b, -f fisu=no, -f esnf=yes,\n"
    "-l and -m.\n"
    "\n"
    "MTP-2 packets are written without the unit's 2-byte FCS (the unit has checked it),\n"
    "so that Wireshark decodes MTP-3 and ISUP with no preference set. sigtap's own\n"
    "files keep the FCS.\n"
    "\n";

void print_help(FILE *stream)
{
    fprintf(stream, help_text, git_head, build_hostname);
}

void print_version(void)
{
    printf("extcap {version=%s}{help=man:vexa-extcap(1)}\n", vexa_version);
}

void print_interfaces(void)
{
    print_version();
    printf("interface {value=%s}{display=Vexa unit}\n", EXTCAP_INTERFACE);
}

// The link type of the default protocol; the capture's own interface blocks carry the
// one the dialog chose.
void print_dlts(void)
{
    printf("dlt {number=140}{name=MTP2}{display=Vexa unit signalling}\n");
}

static const char config_text[] =
    "arg {number=0}{call=--unit}{display=Unit address}{type=string}{required=true}"
    "{tooltip=IP address or host name of the Vexa unit}\n"
    "arg {number=1}{call=--channels}{display=Channels}{type=string}{required=true}"
    "{default=1A 16}"
    "{tooltip=Spans and timeslots as for sigtap, e.g. 1A 2A 16 or 1A 1-31, or an SDH "
    "high-order path such as sdh1:hop1_1}\n"
    "arg {number=2}{call=--protocol}{display=Protocol}{type=selector}{default=mtp2}"
    "{tooltip=The signalling protocol of every channel}\n"
    "value {arg=2}{value=mtp2}{display=MTP-2}{default=true}\n"
    "value {arg=2}{value=lapd}{display=LAPD}\n"
    "value {arg=2}{value=aal0}{display=ATM AAL0}\n"
    "value {arg=2}{value=aal2}{display=ATM AAL2}\n"
    "value {arg=2}{value=aal5}{display=ATM AAL5}\n"
    "value {arg=2}{value=raw}{display=Raw timeslot data}\n"
    "arg {number=3}{call=--atm}{display=ATM VPI:VCI}{type=string}{default=0:0}"
    "{tooltip=The ATM VPI and VCI, for AAL2 and AAL5}{group=ATM}\n"
    "arg {number=4}{call=--bandwidth}{display=MTP-2 bandwidth (kbit/s)}{type=selector}"
    "{default=64}{group=MTP-2}\n"
    "value {arg=4}{value=64}{display=64}{default=true}\n"
    "value {arg=4}{value=56}{display=56}\n"
    "value {arg=4}{value=48}{display=48}\n"
    "arg {number=5}{call=--drop-fisu}{display=Remove all FISUs}{type=boolflag}"
    "{default=false}{group=MTP-2}\n"
    "arg {number=6}{call=--esnf}{display=Extended sequence numbers}{type=boolflag}"
    "{default=false}{group=MTP-2}\n"
    "arg {number=7}{call=--skip-l1}{display=Skip layer-1 set-up}{type=boolflag}"
    "{default=false}{tooltip=Assume layer 1 is set up already}{group=Layer 1}\n"
    "arg {number=8}{call=--monitor-20db}{display=-20 dB monitor point}{type=boolflag}"
    "{default=false}{group=Layer 1}\n";

void print_config(void)
{
    fputs(config_text, stdout);
}
