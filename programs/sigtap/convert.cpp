// Conversion of one signal unit into the packet its link type carries.

#define VEXA_SOURCE_FILE "sigtap"
#include "reception.h"

#include "byte_order.h"

#include <bitset>
#include <cstdio>
#include <cstring>

// In pcapng the tag is the packet's interface, and a reader refuses the rest of a
// file from a packet whose interface the file does not describe. Such units (a stale
// job of an earlier run can send them) are left out, each tag reported once.
static int tag_names_a_channel(const Packet_batch *out, uint32_t tag)
{
    static std::bitset<65536> reported;
    if (out->format != FORMAT_PCAPNG || tag < static_cast<uint32_t>(options.n_channels))
        return 1;
    if (!reported[tag]) {
        reported[tag] = true;
        fprintf(stderr, "ignoring signal units with tag %d: no such channel\n",
                static_cast<int>(tag));
    }
    return 0;
}

// Adds the packet with the unit's tag (the interface) and receive time.
static int write_unit(Packet_batch *out, const uint8_t *su, const uint8_t *packet, int length)
{
    uint32_t tag = get_be16(su);
    if (!tag_names_a_channel(out, tag))
        return 0;
    batch_add(out, get_be16(su + 4), get_be32(su + 6), tag, packet, length);
    return 1;
}

int write_mtp2(Packet_batch *out, const uint8_t *su, int length)
{
    return length < 10 ? 0 : write_unit(out, su, su + 10, length - 10);
}

// The unit's LAPD frames end with the FCS, which the link type does not carry.
int write_lapd(Packet_batch *out, const uint8_t *su, int length)
{
    return length < 12 ? 0 : write_unit(out, su, su + 10, length - 12);
}

int write_aal0(Packet_batch *out, const uint8_t *su, int length)
{
    return length < 10 ? 0 : write_unit(out, su, su + 10, length - 10);
}

int write_raw(Packet_batch *out, const uint8_t *su, int length)
{
    return length < 10 ? 0 : write_unit(out, su, su + 10, length - 10);
}

// SunATM pseudo-header (AAL5, VPI and VCI from the command line), then the SDU.
int write_aal5(Packet_batch *out, const uint8_t *su, int length)
{
    if (length < 22)
        return 0;
    uint8_t packet[MAX_SIGNAL_UNIT];
    packet[0] = 6;
    packet[1] = static_cast<uint8_t>(options.vpi);
    packet[2] = static_cast<uint8_t>(options.vci >> 8);
    packet[3] = static_cast<uint8_t>(options.vci);
    memcpy(packet + 4, su + 22, length - 22);
    return write_unit(out, su, packet, length - 18);
}

// 27-byte AAL2 pseudo-header with VPI, VCI (from a little-endian word of the unit)
// and CID (widened without sign), then the CPS packet.
int write_aal2(Packet_batch *out, const uint8_t *su, int length)
{
    if (length < 17)
        return 0;
    uint32_t w = get_le32(su + 10);
    uint8_t packet[MAX_SIGNAL_UNIT + 10];
    uint8_t *p = put_le32(packet, 2);
    p = put_le32(p, static_cast<uint32_t>(length + 10));
    p = put_le32(p, 1);
    p = put_le32(p, 0);
    p = put_le32(p, 0);
    *p++ = 0;
    p = put_le16(p, (w >> 20) & 0xFF);
    p = put_le16(p, (w >> 4) & 0xFFFF);
    p = put_le16(p, su[14]);
    memcpy(p, su + 17, length - 17);
    return write_unit(out, su, packet, length + 10);
}

Signal_unit_writer lookup_writer(Protocol protocol)
{
    static const Signal_unit_writer writers[] = {
        write_mtp2, write_lapd, write_aal0, write_aal2, write_aal5, write_raw,
    };
    vexa_assert(protocol >= PROTOCOL_MTP2 && protocol <= PROTOCOL_RAW);
    return writers[protocol];
}
