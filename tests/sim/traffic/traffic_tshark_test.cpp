// SPDX-License-Identifier: BSD-2-Clause
// The simulator's traffic read back by tshark, the analyser our users open captures
// with: the units are converted into packets as the capture program does, written
// to a small pcapng file, and decoded.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "traffic_records.h"

namespace {

// A scratch directory of this test process, removed at the end (kept when
// TRAFFIC_KEEP is set, to look at the files).
class Scratch_dir {
public:
    // Makes the directory at once, so the object must outlive every use of the files in it; each
    // test declares it before writing the first one.
    Scratch_dir()
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/traffic_tshark_XXXXXX";
        const char *made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~Scratch_dir()
    {
        // An empty path means that mkdtemp failed and there is nothing to remove.
        if (!path_.empty() && !getenv("TRAFFIC_KEEP"))
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Appends the low 16 bits with the low byte first, so 0x1234 becomes 34 12. Higher bits are
// dropped, which lets callers pass wider values.
void put_le16(std::string &out, unsigned value)
{
    out += char(value & 0xFF);
    out += char(value >> 8 & 0xFF);
}
// Low half first, so 0x1A2B3C4D is written as 4D 3C 2B 1A. Readers of pcapng learn the byte order
// of the file from that very number.
void put_le32(std::string &out, uint32_t value)
{
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

// The packet the capture program makes of a unit for each link type.
std::string packet_of(Traffic_protocol protocol, const Unit &su, const Traffic_settings &settings)
{
    // The unit must be at least as long as what its case cuts off, up to 22 bytes for AAL5,
    // because the length is unsigned and a shorter unit would wrap around.
    const char *bytes = reinterpret_cast<const char *>(su.data());
    size_t length = su.size();
    std::string packet;
    switch (protocol) {
    case Traffic_protocol::mtp2:
    case Traffic_protocol::aal0:
    // Only the 10-byte header goes. For MTP2 the FCS stays in the packet, which is why tshark is
    // given mtp2_with_fcs.
    case Traffic_protocol::raw: packet.assign(bytes + 10, length - 10); break;
    // Drops the 10 header bytes in front and the 2 FCS bytes at the end: a 16-byte unit gives a
    // 4-byte packet.
    case Traffic_protocol::lapd: packet.assign(bytes + 10, length - 12); break;
    case Traffic_protocol::aal5:
        // Four bytes go before the payload, with the VCI high byte first, so VCI 5 becomes 00 05.
        // VPI and VCI come from the settings and not from the unit, so the caller must pass the
        // settings that generated it.
        packet += char(6);
        packet += char(settings.vpi & 0xFF);
        packet += char(settings.vci >> 8 & 0xFF);
        packet += char(settings.vci & 0xFF);
        packet.append(bytes + 22, length - 22);
        break;
    case Traffic_protocol::aal2: {
        // The word is read low byte first. Bits 20 to 27 and bits 4 to 19 are the places of VPI
        // and VCI in an ATM cell header: 0x00100210 gives 1 and 33.
        uint32_t w = le32(&su[10]);
        put_le32(packet, 2);
        // The total length of the packet: 27 bytes are put in front and 17 bytes of the unit are
        // left out, so it is length + 10.
        put_le32(packet, static_cast<uint32_t>(length + 10));
        put_le32(packet, 1);
        put_le32(packet, 0);
        put_le32(packet, 0);
        packet += char(0);
        put_le16(packet, w >> 20 & 0xFF);
        put_le16(packet, w >> 4 & 0xFFFF);
        put_le16(packet, su[14]);
        packet.append(bytes + 17, length - 17);
        break;
    }
    }
    return packet;
}

// tshark chooses its decoder by this number, so it has to agree with the layout that packet_of
// builds for the same protocol.
unsigned link_type_of(Traffic_protocol protocol)
{
    switch (protocol) {
    case Traffic_protocol::mtp2: return 140;
    case Traffic_protocol::lapd: return 203;
    case Traffic_protocol::aal0: return 0;
    case Traffic_protocol::aal2: return 244;
    case Traffic_protocol::aal5: return 123;
    case Traffic_protocol::raw: return 147;
    }
    // Reached only for a value that is none of the enumerators. The switch has no default, so a
    // compiler can warn when a new protocol is not handled.
    return 147;
}

// pcapng blocks are made of 32-bit words. A size of 5 grows to 8, while a size of 8 or 0 stays as
// it is.
void pad4(std::string &block)
{
    while (block.size() % 4)
        block += char(0);
}

// A minimal pcapng file: a section header, one interface with millisecond
// timestamps, one enhanced packet block per unit.
void write_pcapng(const std::string &path, Traffic_protocol protocol,
                  const Traffic_settings &settings, const std::vector<Unit> &units)
{
    std::string file;
    put_le32(file, 0x0A0D0D0A);
    // Counts the whole block, both length fields included: 4 + 4 + 4 + 2 + 2 + 8 + 4 = 28. The
    // same number closes the block, as in every pcapng block.
    put_le32(file, 28);
    put_le32(file, 0x1A2B3C4D);
    put_le16(file, 1);
    put_le16(file, 0);
    // The 64-bit section length with all bits set means that it is not given, so the file can be
    // built without knowing its final size.
    put_le32(file, 0xFFFFFFFF);
    put_le32(file, 0xFFFFFFFF);
    put_le32(file, 28);
    put_le32(file, 1);
    // 16 bytes up to the snap length, 8 for the time option with its padding, 4 for the end of
    // options and 4 for the closing length make 32. An added option changes both copies.
    put_le32(file, 32);
    put_le16(file, link_type_of(protocol));
    put_le16(file, 0);
    put_le32(file, 4200);
    put_le16(file, 9);  // if_tsresol: milliseconds
    put_le16(file, 1);
    // The option value is one byte, 3 for units of 10 to the power -3 seconds. Written as a
    // low-byte-first word, it brings its three padding bytes along.
    put_le32(file, 3);
    put_le32(file, 0);  // end of options
    put_le32(file, 32);
    for (const Unit &su : units) {
        std::string packet = packet_of(protocol, su, settings);
        std::string data = packet;
        pad4(data);
        // Eight 32-bit fields surround the data. A 5-byte packet is padded to 8 and gives a total
        // of 40, while the two packet lengths below still say 5.
        uint32_t total = static_cast<uint32_t>(32 + data.size());
        put_le32(file, 6);
        put_le32(file, total);
        put_le32(file, 0);
        // The high half of the time goes first, then the low half. The unit header splits its
        // milliseconds the same way, so no conversion is needed.
        put_le32(file, be16(&su[4]));
        put_le32(file, be32(&su[6]));
        put_le32(file, static_cast<uint32_t>(packet.size()));
        put_le32(file, static_cast<uint32_t>(packet.size()));
        file += data;
        put_le32(file, total);
    }
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before tshark opens it.
    std::ofstream(path, std::ios::binary) << file;
}

// Runs tshark on the file and returns its standard output; its error output goes to
// a file beside it so that a failure can show it.
std::string run_tshark(const std::string &path, const std::string &arguments)
{
    // The arguments reach the shell as they are, so a caller must quote a filter that contains ||
    // or spaces. With -n tshark resolves no names and prints plain numbers.
    std::string command = "tshark -n -r '" + path + "' " + arguments + " 2>'" + path + ".err'";
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    int status = pclose(pipe);
    // EXPECT and not ASSERT, since ASSERT can only be used in functions returning void. A shell
    // that cannot find tshark also ends with a non-zero status and fails here.
    EXPECT_EQ(status, 0) << command << "\n" << std::ifstream(path + ".err").rdbuf();
    return out;
}

std::vector<std::vector<std::string>> field_rows(const std::string &out)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> row;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t'))
            row.push_back(cell);
        // getline yields no cell after a final tab, so an empty last field would be lost. The line
        // "1", tab, tab gives two cells in the loop and the third here.
        if (!line.empty() && line.back() == '\t')
            row.push_back("");
        rows.push_back(row);
    }
    return rows;
}

std::string fields(std::initializer_list<const char *> names)
{
    // With occurrence=f tshark prints only the first value of a field that occurs more than once
    // in a packet, so each cell holds a single value. Its default separator is the tab that
    // field_rows splits on.
    std::string text = "-T fields -E occurrence=f";
    for (const char *name : names)
        text += std::string(" -e ") + name;
    return text;
}

// The space at the end lets these options be joined directly with each other and with the
// arguments that follow.
const char *const mtp2_with_fcs = "-o mtp2.capture_contains_frame_check_sequence:TRUE ";
const char *const mtp2_extended = "-o mtp2.use_extended_sequence_numbers:TRUE ";

TEST(TrafficTshark, Mtp2CarriesIsupCallFlows)
{
    struct Case {
        const char *name;
        bool esnf, drop_fisu;
    };
    const Case cases[] = {
        {"basic", false, false},
        {"esnf", true, false},
        {"nofisu", false, true},
        {"esnf_nofisu", true, true},
    };
    Scratch_dir dir;
    for (const Case &c : cases) {
        Traffic_settings settings = settings_for(Traffic_protocol::mtp2);
        settings.esnf = c.esnf;
        settings.drop_fisu = c.drop_fisu;
        settings.seed = 7;
        // The run must be long enough to hold every message type of a call, because the sets below
        // are compared for equality.
        std::vector<Unit> units = generate_units(settings, 200);
        std::string path = dir.file(std::string(c.name) + ".pcapng");
        write_pcapng(path, Traffic_protocol::mtp2, settings, units);
        std::string options = std::string(mtp2_with_fcs) + (c.esnf ? mtp2_extended : "");
        auto rows = field_rows(
            run_tshark(path, options + fields({"mtp2.li", "mtp2.fcs_16.status", "isup.message_type",
                                               "mtp3.opc", "mtp3.dpc", "frame.time_epoch"})));
        ASSERT_EQ(rows.size(), units.size()) << c.name;
        std::set<std::string> messages, opcs, dpcs;
        size_t fisus = 0;
        for (const auto &row : rows) {
            ASSERT_EQ(row.size(), 6u) << c.name;
            EXPECT_EQ(row[1], "1") << c.name << ": FCS not good";
            // A length indicator of 0 marks a fill-in unit (FISU).
            if (row[0] == "0")
                fisus++;
            if (!row[2].empty()) {
                messages.insert(row[2]);
                opcs.insert(row[3]);
                dpcs.insert(row[4]);
            }
        }
        // The ISUP types IAM, ACM, ANM, REL and RLC, a call from set-up to release. A missing type
        // fails the test as much as an extra one.
        EXPECT_EQ(messages, (std::set<std::string>{"1", "6", "9", "12", "16"})) << c.name;
        EXPECT_EQ(opcs.size(), 1u);
        EXPECT_EQ(dpcs.size(), 1u);
        EXPECT_EQ(fisus > 0, !c.drop_fisu) << c.name;
        EXPECT_EQ(rows[0][5], "1711539946.123000000");
        // The filter prints a line for each packet with a decoding problem, so empty output means
        // that there was none.
        EXPECT_EQ(
            run_tshark(path, options + "-Y '_ws.malformed || _ws.expert.severity >= warning'"), "")
            << c.name;
    }
}

TEST(TrafficTshark, LapdCarriesQ931Calls)
{
    Scratch_dir dir;
    Traffic_settings settings = settings_for(Traffic_protocol::lapd);
    std::vector<Unit> units = generate_units(settings, 60);
    std::string path = dir.file("lapd.pcapng");
    write_pcapng(path, Traffic_protocol::lapd, settings, units);
    auto rows = field_rows(run_tshark(path, fields({"lapd.sapi", "q931.message_type"})));
    ASSERT_EQ(rows.size(), units.size());
    std::set<std::string> messages;
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(row[0], "0");
        // Units that carry no Q.931 message leave this cell empty and still count as rows.
        if (!row[1].empty())
            messages.insert(row[1]);
    }
    // SETUP, CALL PROCEEDING, ALERTING, CONNECT, CONNECT ACKNOWLEDGE, DISCONNECT, RELEASE and
    // RELEASE COMPLETE, in that order.
    EXPECT_EQ(messages, (std::set<std::string>{"0x05", "0x02", "0x01", "0x07", "0x0f", "0x45",
                                               "0x4d", "0x5a"}));
    EXPECT_EQ(run_tshark(path, "-Y '_ws.malformed || _ws.expert.severity >= warning'"), "");
}

TEST(TrafficTshark, Aal5CarriesSscopAndQ2931)
{
    Scratch_dir dir;
    Traffic_settings settings = settings_for(Traffic_protocol::aal5);
    settings.vpi = 0;
    settings.vci = 5;
    std::vector<Unit> units = generate_units(settings, 40);
    std::string path = dir.file("aal5.pcapng");
    write_pcapng(path, Traffic_protocol::aal5, settings, units);
    auto rows =
        field_rows(run_tshark(path, fields({"atm.vci", "sscop.type", "q2931.message_type"})));
    ASSERT_EQ(rows.size(), units.size());
    std::set<std::string> pdus, messages;
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 3u);
        // This VCI is read from the four bytes packet_of put in front, so it checks the conversion
        // and not the unit.
        EXPECT_EQ(row[0], "5");
        // Inserted without a test for empty: a packet not decoded as SSCOP would add an empty
        // string and break the comparison below.
        pdus.insert(row[1]);
        if (!row[2].empty())
            messages.insert(row[2]);
    }
    // The SSCOP types BGN, BGAK, SD, POLL and STAT: link set-up, data, and the exchange that keeps
    // the link alive.
    EXPECT_EQ(pdus, (std::set<std::string>{"0x01", "0x02", "0x08", "0x0a", "0x0b"}));
    EXPECT_EQ(messages, (std::set<std::string>{"0x05", "0x02", "0x07", "0x0f", "0x4d", "0x5a"}));
    EXPECT_EQ(run_tshark(path, "-Y '_ws.malformed || _ws.expert.severity >= warning'"), "");
}

TEST(TrafficTshark, OtherLinkTypesReadWhole)
{
    // AAL0, AAL2 and raw have no decoder of their own here: every packet must still
    // be read, with the length the conversion gives.
    struct Case {
        Traffic_protocol protocol;
        const char *name;
        int length_change;  // packet length minus unit length
    };
    const Case cases[] = {
        {Traffic_protocol::aal0, "aal0", -10},
        {Traffic_protocol::aal2, "aal2", +10},
        {Traffic_protocol::raw, "raw", -10},
    };
    Scratch_dir dir;
    for (const Case &c : cases) {
        Traffic_settings settings = settings_for(c.protocol);
        std::vector<Unit> units = generate_units(settings, 30);
        std::string path = dir.file(std::string(c.name) + ".pcapng");
        write_pcapng(path, c.protocol, settings, units);
        auto rows = field_rows(run_tshark(path, fields({"frame.len"})));
        ASSERT_EQ(rows.size(), units.size()) << c.name;
        // The size is made an int before the change is added, as the change can be negative: a raw
        // unit of 170 bytes must be read as 160.
        for (size_t i = 0; i < rows.size(); i++)
            EXPECT_EQ(rows[i][0], std::to_string(int(units[i].size()) + c.length_change)) << c.name;
        EXPECT_EQ(run_tshark(path, "-Y _ws.malformed"), "") << c.name;
    }
}

}  // namespace
