// SPDX-License-Identifier: BSD-2-Clause
// Where a capture file goes: standard output, a named pipe, one file, or numbered files.

#define VEXA_SOURCE_FILE "sigtap"
#include "capture.h"

#include "fuzz_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

// The run's named pipe: created for the first file, renewed for each later one.
static platform_pipe run_pipe;
static int run_pipe_created;

platform_handle stdout_handle_or_file(void)
{
    return platform_stdout();
}

void open_file_for_writing(platform_handle *handle, const char *path)
{
    *handle = platform_create_file(path);
    if (*handle == PLATFORM_NO_HANDLE) {
        vexa_print(stderr, "unable to open %s for writing. Aborting.\n", path);
        FUZZ_STOP();
        exit(-1);
    }
    vexa_print(stderr, "saving to file %s\n", path);
}

platform_handle open_windows_pipe(const char *name)
{
    int failed =
        run_pipe_created ? platform_pipe_renew(&run_pipe) : platform_pipe_create(&run_pipe, name);
    if (failed)
        die("Unable to create a named pipe. Giving up.");
    run_pipe_created = 1;
    if (platform_pipe_connect(&run_pipe) != 0) {
        // Ended while waiting for a reader: every earlier file is closed already.
        if (platform_termination_requested())
            platform_end_as_requested();
        die("Unabled to connect the named pipe. Giving up.");
    }
    return run_pipe.handle;
}

// A pipe's file is closed by the renewal of the pipe for the next file, once the new
// instance is in place; only the run's last file is closed here.
void close_packet_file(const Capture_options *options, platform_handle handle)
{
    if (options->to_pipe && !options->stop_at_rotation)
        return;
    platform_close(handle);
}

void make_file_timestamp(const Capture_options *options, char *buffer)
{
    buffer[0] = '\0';
    if (options->time_suffix == TIME_SUFFIX_NONE)
        return;
    time_t now = time(nullptr);
    struct tm local;
    const struct tm *t = nullptr;
    if (options->time_suffix == TIME_SUFFIX_UTC)
        t = gmtime(&now);
    else if (platform_local_time(now, &local) == 0)
        t = &local;
    if (t == nullptr)
        return;
    snprintf(buffer, 40, "_%04d%02d%02d%02d%02d%02d", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
             t->tm_hour, t->tm_min, t->tm_sec);
}

// The name of a run's numbered file: the name given, the file's number and the time.
static void make_numbered_name(const Capture_options *options, int file_number, char *name,
                               size_t size)
{
    char suffix[40];
    make_file_timestamp(options, suffix);
    snprintf(name, size, "%s_%05d%s", options->filename, file_number, suffix);
}

void check_output_file_name(const Capture_options *options)
{
    if (options->to_stdout || options->to_pipe)
        return;
    // A number and a time never make a name a device's or stop it being one: the
    // first file's name stands for all of them.
    char name[100];
    if (options->stop_at_rotation)
        snprintf(name, sizeof name, "%s", options->filename);
    else
        make_numbered_name(options, 1, name, sizeof name);
    if (!platform_reserved_name(name))
        return;
    char message[300];
    snprintf(message, sizeof message,
             "output file %s names a Windows device (CON, PRN, AUX, NUL, COM1-9 or LPT1-9, "
             "with any extension), not a file. Aborting.",
             name);
    die(message);
}

platform_handle open_packet_file(const Capture_options *options, int *file_number)
{
    platform_handle handle;
    if (options->to_stdout) {
        fprintf(stderr, "saving capture to stdout\n");
        return stdout_handle_or_file();
    }
    if (options->to_pipe) {
        fprintf(stderr, "saving capture to a windows named pipe\n");
        return open_windows_pipe(options->filename);
    }
    if (options->stop_at_rotation) {
        open_file_for_writing(&handle, options->filename);
    } else {
        char name[100];
        make_numbered_name(options, *file_number, name, sizeof name);
        open_file_for_writing(&handle, name);
    }
    (*file_number)++;
    return handle;
}
