// sigtap: saves the decoded signal units of a Vexa unit's monitoring jobs to pcapng or
// classic pcap files.

#define VEXA_SOURCE_FILE "sigtap"
#include "options.h"

int main(int argc, char **argv)
{
    win32_specific_startup();
    process_arguments(argv, argc, &options);
    die("Unable to connect to the VEXA. Giving up.");
}
