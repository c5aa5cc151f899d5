// SPDX-License-Identifier: BSD-2-Clause
// The simulated line's count of the LAPD layers on each timeslot.

#include <gtest/gtest.h>

#include "line/hub.h"

TEST(SimLineLayers, AreCountedPerTimeslotAndKeepItsSlot)
{
    Line_hub hub;
    line_add_layer(hub, "pcm1A:16");
    line_add_layer(hub, "pcm1A:16");
    line_add_writer(hub, "pcm1A:16");
    EXPECT_EQ(line_layers(hub, "pcm1A:16"), 2u);
    EXPECT_EQ(line_layers(hub, "pcm1A:17"), 0u);
    line_remove_writer(hub, "pcm1A:16");
    line_remove_layer(hub, "pcm1A:16");
    EXPECT_EQ(line_layers(hub, "pcm1A:16"), 1u);  // the slot outlived its last writer
    line_remove_layer(hub, "pcm1A:16");
    line_remove_layer(hub, "pcm1A:16");  // one too many is harmless
    EXPECT_EQ(line_layers(hub, "pcm1A:16"), 0u);
    EXPECT_TRUE(hub.slots.empty());
}
