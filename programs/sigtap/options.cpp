// sigtap's command line.
#include "sigtap.h"
