// SPDX-License-Identifier: BSD-2-Clause
// Framing of the control connection (see framing.h).

#include "unit/framing.h"

#include <algorithm>

#include "unit/byte_budget.h"

namespace {

constexpr std::string_view type_prefix = "Content-type: ";
constexpr std::string_view length_prefix = "Content-length: ";

// One header line starting at `pos`, without its CR LF (a bare LF is accepted too).
// Returns false when the line is not complete yet; sets `too_long` when it never can be.
bool header_line(const std::string &buffer, size_t &pos, std::string_view &line, bool &too_long)
{
    size_t lf = buffer.find('\n', pos);
    size_t limit = pos + max_header_line;
    if (lf == std::string::npos || lf > limit) {
        too_long = buffer.size() > limit;
        return false;
    }
    size_t end = lf > pos && buffer[lf - 1] == '\r' ? lf - 1 : lf;
    line = std::string_view(buffer).substr(pos, end - pos);
    pos = lf + 1;
    return true;
}

Frame_status broken(Frame_reader &reader, std::string why)
{
    reader.error = std::move(why);
    return Frame_status::broken;
}

bool parse_length(std::string_view digits, size_t &length)
{
    if (digits.empty() || digits.size() > 12)
        return false;
    length = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        length = length * 10 + size_t(c - '0');
    }
    return true;
}

void skip_refused_body(Frame_reader &reader)
{
    size_t n = std::min(reader.skipping, reader.buffer.size());
    reader.buffer.erase(0, n);
    reader.skipping -= n;
}

// An upload larger than the unit takes is refused, its body skipped, as one that would
// pass the bound on uploads under way: the client gets an answer and stays in step.
bool upload_fits(Frame_reader &reader, size_t length)
{
    if (length <= max_upload_body)
        return true;
    reader.error = "upload of " + std::to_string(length) +
                   " bytes refused: the unit takes uploads of at most " +
                   std::to_string(max_upload_body) + " bytes";
    return false;
}

std::string kind_name(Message_kind kind)
{
    return kind == Message_kind::upload ? "upload" : "command";
}

// Takes a message's length from its bound, once per message, so that what messages
// still arriving hold stays within it; false when there is no room for it. The buffer
// is made large enough for the message at once, so that it never grows past it.
bool hold(Frame_reader &reader, Message_kind kind, size_t pos, size_t length)
{
    if (!reader.budgets || reader.held || length == 0)
        return true;
    if (!reader.budgets->take(kind, length)) {
        std::string what = kind_name(kind);
        reader.error = what + " of " + std::to_string(length) + " bytes refused: " + what +
                       "s under way on all connections may hold at most " +
                       std::to_string(reader.budgets->of(kind).limit) + " bytes";
        return false;
    }
    reader.held_for = kind;
    reader.held = length;
    reader.buffer.reserve(pos + length);
    return true;
}

void give_back(Frame_reader &reader)
{
    if (reader.held)
        reader.budgets->give_back(reader.held_for, reader.held);
    reader.held = 0;
}

// A buffer that grew for a large message lets that room go once the message is taken,
// so that a connection at rest holds little, whatever it was sent before.
constexpr size_t kept_buffer = 256 * 1024;

void let_room_go(Frame_reader &reader)
{
    if (reader.buffer.capacity() > kept_buffer && reader.buffer.size() <= kept_buffer)
        reader.buffer.shrink_to_fit();
}

}  // namespace

Frame_reader::~Frame_reader()
{
    give_back(*this);
}

void frame_reader_feed(Frame_reader &reader, const char *data, size_t length)
{
    reader.buffer.append(data, length);
}

Frame_status frame_reader_next(Frame_reader &reader, Framed_message &message)
{
    skip_refused_body(reader);
    if (reader.skipping)
        return Frame_status::need_more;
    size_t pos = 0;
    std::string_view type_line, length_line, blank_line;
    bool too_long = false;
    // each header line is judged as soon as it is complete, so that a stream that is
    // not ours breaks at once instead of waiting for more
    if (!header_line(reader.buffer, pos, type_line, too_long))
        return too_long ? broken(reader, "header line too long") : Frame_status::need_more;
    if (type_line.substr(0, type_prefix.size()) != type_prefix)
        return broken(reader, "first header line is not Content-type");
    if (!header_line(reader.buffer, pos, length_line, too_long))
        return too_long ? broken(reader, "header line too long") : Frame_status::need_more;
    if (length_line.substr(0, length_prefix.size()) != length_prefix)
        return broken(reader, "second header line is not Content-length");
    std::string_view type = type_line.substr(type_prefix.size());
    size_t length = 0;
    if (!parse_length(length_line.substr(length_prefix.size()), length))
        return broken(reader, "bad Content-length");
    bool upload = type != "text/xml";
    if (!upload && length > max_xml_body)
        return broken(reader, "message of " + std::to_string(length) + " bytes is too long");
    if (!header_line(reader.buffer, pos, blank_line, too_long))
        return too_long ? broken(reader, "header line too long") : Frame_status::need_more;
    if (!blank_line.empty())
        return broken(reader, "no empty line after the headers");
    Message_kind kind = upload ? Message_kind::upload : Message_kind::command;
    if (upload && (!upload_fits(reader, length) || !hold(reader, kind, pos, length))) {
        message.type.assign(type);
        message.body.clear();
        reader.buffer.erase(0, pos);
        reader.skipping = length;
        skip_refused_body(reader);
        return Frame_status::refused;
    }
    if (!upload && !hold(reader, kind, pos, length))
        return Frame_status::no_room;
    if (reader.buffer.size() - pos < length)
        return Frame_status::need_more;
    message.type.assign(type);
    message.body.assign(reader.buffer, pos, length);
    reader.buffer.erase(0, pos + length);
    give_back(reader);
    let_room_go(reader);
    return Frame_status::message;
}

std::string frame_message(std::string_view type, std::string_view body)
{
    std::string out;
    out.reserve(body.size() + 64);
    out += type_prefix;
    out += type;
    out += "\r\nContent-length: ";
    out += std::to_string(body.size());
    out += "\r\n\r\n";
    out += body;
    return out;
}
