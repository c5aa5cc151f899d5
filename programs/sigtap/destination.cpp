// Where a capture file goes: standard output, a named pipe, one file, or numbered files.

#define VEXA_SOURCE_FILE "sigtap"
#include "capture.h"

#include "fuzz_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

// Pipes opened so far in this run: each file after the first gets a fresh instance.
static int pipes_opened;

platform_handle stdout_handle_or_file(void)
{
    return platform_stdout();
}

void open_file_for_writing(platform_handle *handle, const char *path)
{
    *handle = platform_create_file(path);
    if (*handle == PLATFORM_NO_HANDLE) {
        fprintf(stderr, "unable to open %s for writing. Aborting.\n", path);
        FUZZ_STOP();
        exit(-1);
    }
    fprintf(stderr, "saving to file %s\n", path);
}

platform_handle open_windows_pipe(const char *name)
{
    platform_pipe pipe;
    if (platform_pipe_create(&pipe, name, pipes_opened > 0) != 0)
        die("Unable to create a named pipe. Giving up.");
    pipes_opened++;
    if (platform_pipe_connect(&pipe) != 0)
        die("Unabled to connect the named pipe. Giving up.");
    return pipe.handle;
}

void make_file_timestamp(const Capture_options *options, char *buffer)
{
    buffer[0] = '\0';
    if (options->time_suffix == TIME_SUFFIX_NONE)
        return;
    time_t now = time(nullptr);
    const struct tm *t = options->time_suffix == TIME_SUFFIX_UTC ? gmtime(&now) : localtime(&now);
    if (t == nullptr)
        return;
    snprintf(buffer, 40, "_%04d%02d%02d%02d%02d%02d", t->tm_year + 1900, t->tm_mon + 1,
             t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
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
        char suffix[40];
        char name[100];
        make_file_timestamp(options, suffix);
        snprintf(name, sizeof name, "%s_%05d%s", options->filename, *file_number, suffix);
        open_file_for_writing(&handle, name);
    }
    (*file_number)++;
    return handle;
}
