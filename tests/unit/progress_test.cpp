// SPDX-License-Identifier: BSD-2-Clause
// The progress line's amounts and durations, its silence when standard error is no
// terminal, and the upload's reports of the pieces sent.
#include "child_process.h"
#include "progress.h"
#include "scripted_peer.h"
#include "socket_pair.h"
#include "vexa_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ProgressAmount, ReadsAsBytesThenDecimalUnits)
{
    struct Case {
        uint64_t bytes;
        const char *shown;
    };
    const Case cases[] = {
        {0, "0 B"},           {999, "999 B"},         {1000, "1.0 kB"},
        {123456, "123.5 kB"}, {999949, "999.9 kB"},   {999950, "1.0 MB"},
        {3000000, "3.0 MB"},  {1200000000, "1.2 GB"}, {UINT64_MAX, "18446744.1 TB"}};
    for (const Case &c : cases) {
        char shown[16];
        progress_amount(shown, sizeof shown, c.bytes);
        EXPECT_STREQ(shown, c.shown) << c.bytes;
    }
}

TEST(ProgressDuration, MinutesAndSecondsThenHours)
{
    struct Case {
        int64_t seconds;
        const char *shown;
    };
    const Case cases[] = {{0, "0:00"},       {59, "0:59"},        {61, "1:01"}, {3599, "59:59"},
                          {3600, "1:00:00"}, {90061, "25:01:01"}, {-5, "0:00"}};
    for (const Case &c : cases) {
        char shown[16];
        progress_duration(shown, sizeof shown, c.seconds);
        EXPECT_STREQ(shown, c.shown) << c.seconds;
    }
}

TEST(Progress, NothingOfItWhenStandardErrorIsNoTerminal)
{
    std::string err = capture_stderr([] {
        EXPECT_EQ(progress_start(), 0);
        EXPECT_EQ(progress_due(0), 0);
        progress_draw("uploading: %d", 1);
        progress_clear();
        vexa_print(stderr, "a message\n");
    });
    EXPECT_EQ(err, "a message\n");
}

std::vector<std::pair<size_t, size_t>> reports;

void record_report(size_t done, size_t total)
{
    reports.emplace_back(done, total);
}

TEST(ApiWriteNonXml, ReportsEachPieceAndSendsTheSameBytes)
{
    Socket_pair pair;
    std::string data(100000, 'd');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i % 251);
    reports.clear();
    api_write_non_xml(pair.client, "binary/filesystem", data.data(), static_cast<int>(data.size()),
                      record_report);
    EXPECT_EQ(pair.received(),
              "Content-type: binary/filesystem\r\nContent-length: 100000\r\n\r\n" + data);
    const std::vector<std::pair<size_t, size_t>> expected = {{65536, 100000}, {100000, 100000}};
    EXPECT_EQ(reports, expected);
}

}  // namespace
