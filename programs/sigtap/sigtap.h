#pragma once
// sigtap: captures the signal units of a Vexa unit's monitoring jobs into pcapng or
// classic pcap files.

#include "vexa_api.h"
