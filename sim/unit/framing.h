// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The unit's side of the control connection's framing: every message, in both
// directions, is "Content-type: T\r\n" "Content-length: N\r\n" "\r\n" and N body bytes.
// The reader takes bytes as they arrive and hands out complete messages.

#include <cstddef>
#include <string>
#include <string_view>

struct Framed_message {
    std::string type;  // "text/xml", "binary/filesystem", ...
    std::string body;
};

enum class Frame_status { need_more, message, refused, no_room, broken };

// What a message is, for the bound it draws on while it arrives.
enum class Message_kind { command, upload };

// Limits on what a client may send: an XML command or an upload (firmware image,
// start script). A larger command breaks the connection rather than exhaust memory; a
// larger upload is refused with an answer and its body thrown away as it arrives.
constexpr size_t max_header_line = 200;
constexpr size_t max_xml_body = 1000000;
constexpr size_t max_upload_body = 128u * 1024 * 1024;

struct Arrival_budgets;

struct Frame_reader {
    std::string buffer;                  // bytes received and not yet taken
    std::string error;                   // why the stream broke, or why a message was refused
    Arrival_budgets *budgets = nullptr;  // the bounds shared by all connections, if any
    Message_kind held_for = Message_kind::command;
    size_t held = 0;      // taken from them by the message at the head of the buffer
    size_t skipping = 0;  // body bytes of a refused upload still to throw away

    Frame_reader() = default;
    Frame_reader(const Frame_reader &) = delete;
    Frame_reader &operator=(const Frame_reader &) = delete;
    ~Frame_reader();  // a message cut short gives back what it held
};

void frame_reader_feed(Frame_reader &reader, const char *data, size_t length);

// Takes the next complete message out of the buffer. `broken` means the stream can no
// longer be followed (bad header line, bad or excessive length); `error` says why.
// `refused` is an upload larger than max_upload_body or one that would pass the bound
// of `budgets` on uploads: `message.type` is its type, `error` says why, and its body is
// thrown away as it arrives. `no_room` is a command that would pass the bound on
// commands: `error` says why; its body is not read, so the stream ends there.
Frame_status frame_reader_next(Frame_reader &reader, Framed_message &message);

// One framed message ready to send.
std::string frame_message(std::string_view type, std::string_view body);
