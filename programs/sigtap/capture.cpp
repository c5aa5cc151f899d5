// The capture loop and its rotation rule.

#define VEXA_SOURCE_FILE "sigtap"
#include "capture.h"

#include "reception.h"

static platform_timer timer;

// Kept outside the stack: both are large, and one of each serves the whole run.
static Receiver receiver;
static Packet_batch batch;

void init_timer(int seconds)
{
    if (platform_timer_create(&timer) != 0)
        die("CreateWaitableTimer failed");
    set_timer(seconds);
}

// Re-armed while the batch may hold records of the file that just ended.
void set_timer(int seconds)
{
    if (platform_timer_arm(&timer, seconds) != 0)
        stop_capture(&batch, "SetWaitableTimer failed");
}

int read_and_restart_timer(int seconds)
{
    if (!platform_timer_fired(&timer))
        return 0;
    set_timer(seconds);
    return 1;
}

int keep_capturing(int packets, const Capture_options *options)
{
    if (options->rotate_packets > 0)
        return packets < options->rotate_packets;
    if (options->rotate_seconds > 0)
        return !read_and_restart_timer(options->rotate_seconds);
    return 1;
}

void convert_to_pcap(VEXA_api *api, int data_socket, const Capture_options *options)
{
    int file_number = 1;
    init_timer(options->rotate_seconds);
    receiver_start(&receiver, data_socket);
    Signal_unit_writer writer = lookup_writer(options->protocol);
    for (;;) {
        platform_handle handle = open_packet_file(options, &file_number);
        write_pcap_global_header(handle, options);
        batch_start(&batch, handle, options->format);
        int packets = 0;
        do {
            packets += reception_step(api, &receiver, &batch, writer);
        } while (keep_capturing(packets, options));
        batch_flush(&batch);
        close_packet_file(options, handle);
        if (options->stop_at_rotation)
            return;
    }
}
