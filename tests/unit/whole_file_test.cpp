// SPDX-License-Identifier: BSD-2-Clause
// Files uploaded whole: which files are refused when they are opened and sized, and
// that a read gives every byte or nothing.
#include "child_process.h"
#include "platform.h"
#include "vexa_api.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const char *const UNABLE = "unable to open the test file";
const char *const TOO_LARGE = "the test file is too large";

// A folder of its own for each test, removed afterwards.
class WholeFile : public testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        char name[] = "/tmp/whole_file_test_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file_with(const char *name, const std::string &content)
    {
        fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    // A file of the given size that takes no room (its bytes read as zeros).
    std::string sparse_file(const char *name, uintmax_t size)
    {
        std::string path = file_with(name, "");
        fs::resize_file(path, size);
        return path;
    }
};

// Opens and reads the file as a program does; the text read, or "(no data)".
std::string open_and_read(const std::string &path, int *length)
{
    VEXA_whole_file file = vexa_open_whole_file(path.c_str(), UNABLE, TOO_LARGE);
    *length = file.length;
    char *data = vexa_read_whole_file(file);
    if (data == nullptr)
        return "(no data)";
    std::string text(data, static_cast<size_t>(file.length));
    free(data);
    return text;
}

}  // namespace

TEST_F(WholeFile, ReadsEveryByteOfAFile)
{
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>(i * 7 + i / 251);
    struct Case {
        const char *name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"small", "<start_script/>\n"},
        {"with zero bytes", std::string("a\0b\0\0c", 6)},
        {"larger than one read", big},
    };
    for (const Case &c : cases) {
        int length = -1;
        std::string got = open_and_read(file_with(c.name, c.content), &length);
        EXPECT_EQ(length, static_cast<int>(c.content.size())) << c.name;
        EXPECT_EQ(got, c.content) << c.name;
    }
}

// What cannot be opened or sized, and what an upload's int length cannot carry, ends
// the program with the caller's message before anything is read.
TEST_F(WholeFile, RefusesWhatCannotBeUploadedWhole)
{
    fs::create_directory(dir / "folder");
    std::string plain = file_with("plain", "text");
    struct Case {
        const char *what;
        std::string path;
        const char *message;
    } cases[] = {
        {"a missing file", (dir / "missing").string(), UNABLE},
        {"a path through a file", plain + "/inside", UNABLE},
        {"an empty name", "", UNABLE},
        {"a directory", (dir / "folder").string(), UNABLE},
        {"a device", "/dev/null", UNABLE},
        {"one byte more than an int counts", sparse_file("2 GiB", uintmax_t{INT_MAX} + 1),
         TOO_LARGE},
        {"2.5 GB", sparse_file("2.5 GB", 2500000000u), TOO_LARGE},
        // cut to 32 bits this size would read as 100 bytes
        {"4 GiB and 100 bytes", sparse_file("4 GiB", (uintmax_t{4} << 30) + 100), TOO_LARGE},
    };
    for (const Case &c : cases) {
        Child_outcome child = run_in_child([&c] {
            vexa_open_whole_file(c.path.c_str(), UNABLE, TOO_LARGE);
            fprintf(stderr, "opened\n");
        });
        EXPECT_TRUE(child.paused_in_die) << c.what;
        EXPECT_EQ(child.err, std::string(c.message) + "\nPress ^c (or wait 30 seconds)\n")
            << c.what;
    }
}

TEST_F(WholeFile, TheLargestLengthAnUploadCarriesIsOpened)
{
    std::string path = sparse_file("largest", INT_MAX);
    VEXA_whole_file file = vexa_open_whole_file(path.c_str(), UNABLE, TOO_LARGE);
    EXPECT_EQ(file.length, INT_MAX);
    platform_close(file.handle);
}

// A read that fails, or a file that ends before its size, gives no data: a part of a
// file is never taken for the whole.
TEST_F(WholeFile, AFileThatCannotBeReadWholeGivesNoData)
{
    std::string cut_path = file_with("cut", "0123456789");
    VEXA_whole_file cut = vexa_open_whole_file(cut_path.c_str(), UNABLE, TOO_LARGE);
    fs::resize_file(cut_path, 3);
    struct Case {
        const char *what;
        platform_handle handle;
        int length;
    } cases[] = {
        // open for writing only: every read fails
        {"a read that fails", platform_create_file((dir / "write-only").c_str()), 5},
        {"a file shorter than its size", platform_open_file(file_with("short", "abc").c_str()), 4},
        {"a file cut after it was sized", cut.handle, cut.length},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.handle, PLATFORM_NO_HANDLE) << c.what;
        EXPECT_EQ(vexa_read_whole_file(VEXA_whole_file{c.handle, c.length}), nullptr) << c.what;
    }
}

// The file is closed after the read, whether it gave every byte or not.
TEST_F(WholeFile, TheReadClosesTheFile)
{
    std::string path = file_with("closed", "0123456789");
    for (int length : {10, 11}) {
        VEXA_whole_file file = vexa_open_whole_file(path.c_str(), UNABLE, TOO_LARGE);
        file.length = length;
        free(vexa_read_whole_file(file));
        char byte;
        EXPECT_EQ(platform_read(file.handle, &byte, 1), -1) << length;
    }
}
