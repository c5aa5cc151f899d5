#define VEXA_SOURCE_FILE "sigtap"
#include "sigtap.h"

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    die("Unable to connect to the VEXA. Giving up.");
}
