// SPDX-License-Identifier: BSD-2-Clause
// Classic pcap and pcapng blocks, little-endian, as the magic numbers tell readers.

#define VEXA_SOURCE_FILE "sigtap"
#include "pcap_writer.h"

#include "byte_order.h"

#include <chrono>
#include <cstdio>
#include <cstring>

char hw_description[400];

// Block types and option codes of pcapng.
constexpr uint32_t PCAPNG_SHB = 0x0A0D0D0A;
constexpr uint32_t PCAPNG_BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint32_t PCAPNG_IDB = 1;
constexpr uint32_t PCAPNG_ISB = 5;
constexpr uint16_t OPT_END = 0;
constexpr uint16_t OPT_IF_NAME = 2;
constexpr uint16_t OPT_SHB_USERAPPL = 4;
constexpr uint16_t OPT_IF_TSRESOL = 9;
constexpr uint16_t OPT_IF_FCSLEN = 13;
constexpr uint16_t OPT_ISB_STARTTIME = 2;
constexpr uint16_t OPT_ISB_ENDTIME = 3;
constexpr uint16_t OPT_ISB_IFRECV = 4;
constexpr uint8_t TSRESOL_MILLISECONDS = 3;
constexpr uint32_t IDB_SNAPLEN = 4200;

// Classic pcap.
constexpr uint32_t PCAP_MAGIC = 0xA1B2C3D4;
constexpr uint32_t PCAP_SNAPLEN = 65535;

constexpr int MAX_INTERFACE_NAME = 31;

// Copies `length` bytes and zero padding up to the next multiple of 4.
static uint8_t *put_padded(uint8_t *p, const void *data, uint32_t length)
{
    uint32_t padded = round_up_32_bit(length);
    if (length)
        memcpy(p, data, length);
    memset(p + length, 0, padded - length);
    return p + padded;
}

// After a failed write: the file back to its first `whole` bytes (the end of its last
// whole record), when it is a file that can be cut (a pipe cannot).
static void cut_back(const Packet_batch *batch, int64_t whole)
{
    if (batch->may_cut)
        platform_truncate_file(batch->handle, whole);
}

// Written alone, before any packet: a failed header write has a message of its own.
static void write_pcap_classic_header(const Packet_batch *batch, int link_type)
{
    uint8_t header[24];
    uint8_t *p = put_le32(header, PCAP_MAGIC);
    p = put_le16(p, 2);
    p = put_le16(p, 4);
    p = put_le32(p, 0);
    p = put_le32(p, 0);
    p = put_le32(p, PCAP_SNAPLEN);
    put_le32(p, static_cast<uint32_t>(link_type));
    if (platform_write(batch->handle, header, sizeof header) != static_cast<long>(sizeof header)) {
        cut_back(batch, 0);
        die("fwrite failed. (Is the output file writeable?)");
    }
}

// The section header block into `block` (room for sizeof hw_description + 40 bytes);
// returns its size.
static size_t format_shb(uint8_t *block)
{
    uint32_t length = static_cast<uint32_t>(strnlen(hw_description, sizeof hw_description - 1));
    uint32_t total = round_up_32_bit(length) + 36;
    uint8_t *p = put_le32(block, PCAPNG_SHB);
    p = put_le32(p, total);
    p = put_le32(p, PCAPNG_BYTE_ORDER_MAGIC);
    p = put_le16(p, 1);
    p = put_le16(p, 0);
    p = put_le32(put_le32(p, 0xFFFFFFFF), 0xFFFFFFFF);  // section length not given
    p = put_le16(p, OPT_SHB_USERAPPL);
    p = put_le16(p, length);
    p = put_padded(p, hw_description, length);
    p = put_le16(put_le16(p, OPT_END), 0);
    p = put_le32(p, total);
    return static_cast<size_t>(p - block);
}

constexpr size_t MAX_SHB = sizeof hw_description + 40;

// The interface name of a channel: the SDH path itself, or "<span>:<first timeslot>".
static void interface_name(const Channel *channel, char *name, size_t size)
{
    int length = channel->n_timeslots == 0
                     ? snprintf(name, size, "%s", channel->span)
                     : snprintf(name, size, "%s:%d", channel->span, channel->timeslots[0]);
    if (length < 0 || static_cast<size_t>(length) > MAX_INTERFACE_NAME)
        die("interface name is too long");
}

constexpr size_t MAX_IDB = MAX_INTERFACE_NAME + 1 + 36 + 8;
constexpr int LINK_TYPE_MTP2 = 140;

// The interface description block of one channel into `block` (MAX_IDB bytes);
// returns its size. An MTP-2 block carries if_fcslen when `fcs_length` is stated.
static size_t format_idb(uint8_t *block, const Channel *channel, int link_type, int fcs_length)
{
    char name[MAX_INTERFACE_NAME + 1];
    interface_name(channel, name, sizeof name);
    uint32_t length = static_cast<uint32_t>(strlen(name));
    bool fcs_stated = fcs_length != FCS_NOT_STATED && link_type == LINK_TYPE_MTP2;
    uint32_t total = round_up_32_bit(length) + 36 + (fcs_stated ? 8 : 0);
    uint8_t *p = put_le32(block, PCAPNG_IDB);
    p = put_le32(p, total);
    p = put_le16(p, static_cast<uint32_t>(link_type));
    p = put_le16(p, 0);
    p = put_le32(p, IDB_SNAPLEN);
    p = put_le16(p, OPT_IF_NAME);
    p = put_le16(p, length);
    p = put_padded(p, name, length);
    p = put_le16(p, OPT_IF_TSRESOL);
    p = put_le16(p, 1);
    p = put_padded(p, &TSRESOL_MILLISECONDS, 1);
    if (fcs_stated) {
        uint8_t octets = static_cast<uint8_t>(fcs_length);
        p = put_le16(p, OPT_IF_FCSLEN);
        p = put_le16(p, 1);
        p = put_padded(p, &octets, 1);
    }
    p = put_le16(put_le16(p, OPT_END), 0);
    p = put_le32(p, total);
    return static_cast<size_t>(p - block);
}

void check_interface_names(const Channel *channels, int count)
{
    char name[MAX_INTERFACE_NAME + 1];
    for (int i = 0; i < count; i++)
        interface_name(&channels[i], name, sizeof name);
}

[[noreturn]] static void packet_write_failed(Output_format format)
{
    // After Ctrl-C the reader of a pipe has mostly gone with it: the end was asked for,
    // and it comes as the request's own.
    if (platform_termination_requested())
        platform_end_as_requested();
    if (format == FORMAT_CLASSIC)
        die("Unable to write packet to the given file. (Is it writeable?)");
    die("fwrite failed. (Is the output file writeable?)");
}

void batch_start(Packet_batch *batch, platform_handle handle, Output_format format)
{
    batch->handle = handle;
    batch->format = format;
    batch->used = 0;
    batch->written = 0;
    batch->may_cut = 1;
    batch->received = nullptr;
    batch->write_time_us = nullptr;
}

void batch_start_file(Packet_batch *batch, platform_handle handle, const Capture_options *options,
                      int fcs_length)
{
    batch_start(batch, handle, options->format);
    // Standard output may be a file that held something before the capture.
    batch->may_cut = !options->to_stdout;
    if (options->format == FORMAT_CLASSIC) {
        write_pcap_classic_header(batch, options->link_type);
        batch->written = 24;
        return;
    }
    // The section and interface blocks go out with the file's first packets; every
    // failed write of pcapng blocks has the same message.
    static_assert(MAX_SHB + MAX_CHANNELS * MAX_IDB <= PACKET_BATCH_SIZE);
    uint8_t *p = batch->data;
    p += format_shb(p);
    for (int i = 0; i < options->n_channels; i++)
        p += format_idb(p, &options->channels[i], options->link_type, fcs_length);
    batch->used = static_cast<size_t>(p - batch->data);
}

// The bytes of the batch's whole records among its first `reached` bytes. Every
// record states its size: a pcapng block its total length, a classic record its
// captured length after a 16-byte header.
static size_t whole_records(const Packet_batch *batch, size_t reached)
{
    size_t at = 0;
    for (;;) {
        size_t size;
        if (batch->format == FORMAT_CLASSIC)
            size = at + 16 <= batch->used ? 16 + get_le32(batch->data + at + 8) : 0;
        else
            size = at + 8 <= batch->used ? get_le32(batch->data + at + 4) : 0;
        if (size == 0 || at + size > reached)
            return at;
        at += size;
    }
}

// A write that failed may have left part of the batch in the file (a disk that filled
// up takes what it still has room for): the file is cut back to the end of the last
// record that reached it whole.
static void cut_back_to_whole_records(const Packet_batch *batch)
{
    int64_t size;
    if (!batch->may_cut || platform_file_size(batch->handle, &size) != 0)
        return;  // a pipe or standard output: what went out cannot be taken back
    int64_t reached = size - batch->written;
    if (reached < 0 || reached > static_cast<int64_t>(batch->used))
        reached = 0;
    size_t whole = whole_records(batch, static_cast<size_t>(reached));
    if (batch->written + static_cast<int64_t>(whole) != size)
        cut_back(batch, batch->written + static_cast<int64_t>(whole));
}

// Adds the batch's enhanced packet blocks to the count of their interface.
static void count_received(const Packet_batch *batch)
{
    size_t at = 0;
    while (at + 12 <= batch->used) {
        uint32_t size = get_le32(batch->data + at + 4);
        if (size < 12 || size > batch->used - at)
            return;
        if (get_le32(batch->data + at) == PCAPNG_EPB) {
            uint32_t interface = get_le32(batch->data + at + 8);
            if (interface < MAX_CHANNELS)
                batch->received[interface]++;
        }
        at += size;
    }
}

// A 64-bit timestamp as pcapng stores it: the high 32 bits first.
static uint8_t *put_timestamp(uint8_t *p, uint64_t ms)
{
    return put_le32(put_le32(p, static_cast<uint32_t>(ms >> 32)), static_cast<uint32_t>(ms));
}

static uint8_t *put_timestamp_option(uint8_t *p, uint16_t code, uint64_t ms)
{
    return put_timestamp(put_le16(put_le16(p, code), 8), ms);
}

static uint8_t *put_count_option(uint8_t *p, uint16_t code, uint64_t count)
{
    p = put_le16(put_le16(p, code), 8);
    return put_le32(put_le32(p, static_cast<uint32_t>(count)), static_cast<uint32_t>(count >> 32));
}

constexpr size_t ISB_SIZE = 20 + 3 * 12 + 4 + 4;

void batch_add_statistics(Packet_batch *batch, int n_channels, uint64_t start_ms, uint64_t now_ms)
{
    static_assert(MAX_CHANNELS * ISB_SIZE <= PACKET_BATCH_SIZE);
    vexa_assert(batch->used == 0 && batch->received != nullptr && n_channels <= MAX_CHANNELS);
    uint8_t *p = batch->data;
    for (int i = 0; i < n_channels; i++) {
        p = put_le32(p, PCAPNG_ISB);
        p = put_le32(p, ISB_SIZE);
        p = put_le32(p, static_cast<uint32_t>(i));
        p = put_timestamp(p, now_ms);
        p = put_timestamp_option(p, OPT_ISB_STARTTIME, start_ms);
        p = put_timestamp_option(p, OPT_ISB_ENDTIME, now_ms);
        p = put_count_option(p, OPT_ISB_IFRECV, batch->received[i]);
        p = put_le16(put_le16(p, OPT_END), 0);
        p = put_le32(p, ISB_SIZE);
    }
    batch->used = static_cast<size_t>(p - batch->data);
}

void batch_flush(Packet_batch *batch)
{
    if (batch->used == 0)
        return;
    if (batch->received != nullptr && batch->format == FORMAT_PCAPNG)
        count_received(batch);
    platform_piece piece = {batch->data, batch->used};
    int failed;
    if (batch->write_time_us == nullptr) {
        failed = platform_write_pieces(batch->handle, &piece, 1);
    } else {
        using namespace std::chrono;
        auto start = steady_clock::now();
        failed = platform_write_pieces(batch->handle, &piece, 1);
        *batch->write_time_us += duration_cast<microseconds>(steady_clock::now() - start).count();
    }
    if (failed != 0) {
        cut_back_to_whole_records(batch);
        packet_write_failed(batch->format);
    }
    batch->written += static_cast<int64_t>(batch->used);
    batch->used = 0;
    platform_flush(batch->handle);
}

void stop_capture(Packet_batch *batch, const char *message)
{
    batch_flush(batch);
    die(message);
}
