// SPDX-License-Identifier: BSD-2-Clause
// The replay driver of the fuzz targets in the sanitizer build of the tests: runs the
// target once on every file named (a folder: every file in it), as libFuzzer runs its
// corpus first, so that every seed and every kept finding is tried under the build's
// sanitizers. A memory error, a leak or undefined behaviour ends the run with the
// sanitizer's report; otherwise it prints how many inputs ran.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void run_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(data.data(), data.size());
}

int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    size_t inputs = 0;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path given(argv[i]);
        if (!std::filesystem::is_directory(given)) {
            run_file(given);
            inputs++;
            continue;
        }
        for (const auto &entry : std::filesystem::directory_iterator(given))
            if (entry.is_regular_file()) {
                run_file(entry.path());
                inputs++;
            }
    }
    fprintf(stderr, "%zu inputs ran\n", inputs);
    return inputs > 0 ? 0 : 1;
}
