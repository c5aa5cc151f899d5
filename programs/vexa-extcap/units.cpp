// SPDX-License-Identifier: BSD-2-Clause
// The units file: where it is looked for, and its lines read into named units.

#include "units.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr const char INTERFACE_PREFIX[] = "vexa-";
constexpr const char BLANKS[] = " \t";

struct Line_reader {
    FILE *in;
    const char *name;
    Units_report report;
    int number;
};

[[gnu::format(printf, 3, 4)]] void report_line(const Line_reader *r, int line, const char *format,
                                               ...)
{
    if (r->report == nullptr)
        return;
    char what[600];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(what, sizeof what, format, arguments);
    va_end(arguments);
    char text[MAX_UNITS_PATH + 700];
    snprintf(text, sizeof text, "%s:%d: %s; line skipped", r->name, line, what);
    r->report(text);
}

// The next line into `line` (its newline and a carriage return before it left out);
// 0 at the end of the file. A line too long, or one holding a NUL byte, is read to
// its end and comes back as "" with *fault set.
int next_line(Line_reader *r, char *line, const char **fault)
{
    size_t length = 0;
    int c = getc(r->in);
    if (c == EOF)
        return 0;
    r->number++;
    *fault = nullptr;
    for (; c != EOF && c != '\n'; c = getc(r->in)) {
        if (c == '\0')
            *fault = "the line holds a NUL byte";
        else if (length == MAX_UNITS_LINE)
            *fault = "the line is longer than 1024 characters";
        else
            line[length++] = static_cast<char>(c);
    }
    if (length > 0 && line[length - 1] == '\r')
        length--;
    line[length] = '\0';
    if (*fault != nullptr)
        line[0] = '\0';
    return 1;
}

bool name_character(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

bool address_character(char c)
{
    return name_character(c) || c == ':';
}

bool all_of(const char *text, bool (*wanted)(char))
{
    for (; *text != '\0'; text++)
        if (!wanted(*text))
            return false;
    return true;
}

// Four numbers 0 to 255 with dots between.
bool dotted_quad(const char *text)
{
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *text++ != '.')
            return false;
        if (!isdigit(static_cast<unsigned char>(*text)))
            return false;
        long value = 0;
        int digits = 0;
        while (isdigit(static_cast<unsigned char>(*text)) && digits < 4) {
            value = value * 10 + (*text++ - '0');
            digits++;
        }
        if (value > 255 || digits > 3)
            return false;
    }
    return *text == '\0';
}

// What is wrong with a description, or NULL: it is shown in Wireshark's interface
// list inside {display=...}, which a brace would end.
const char *description_fault(const char *text)
{
    for (const char *c = text; *c != '\0'; c++) {
        if (*c == '{' || *c == '}')
            return "the description holds a brace, which Wireshark's interface list cannot show";
        if (static_cast<unsigned char>(*c) < 0x20 && *c != '\t')
            return "the description holds a control character";
        if (*c == 0x7f)
            return "the description holds a control character";
    }
    return nullptr;
}

// Reads one line's fields into `entry`; reports and returns false when it is malformed.
bool read_fields(const Line_reader *r, char *line, Unit_entry *entry)
{
    char *comment = strchr(line, '#');
    if (comment != nullptr)
        *comment = '\0';
    char *name = line + strspn(line, BLANKS);
    if (*name == '\0')
        return false;  // blank or a comment: nothing to report
    char *end = name + strcspn(name, BLANKS);
    char *address = end + strspn(end, BLANKS);
    *end = '\0';
    char *address_end = address + strcspn(address, BLANKS);
    char *description = address_end + strspn(address_end, BLANKS);
    *address_end = '\0';
    size_t length = strlen(description);
    while (length > 0 && strchr(BLANKS, description[length - 1]) != nullptr)
        description[--length] = '\0';
    for (char *c = description; *c != '\0'; c++)
        if (*c == '\t')
            *c = ' ';

    if (strlen(name) > MAX_UNIT_NAME) {
        report_line(r, r->number, "the unit name %.*s... is longer than %zu characters",
                    static_cast<int>(MAX_UNIT_NAME), name, MAX_UNIT_NAME);
        return false;
    }
    if (!all_of(name, name_character)) {
        report_line(r, r->number,
                    "the unit name \"%s\" may hold only letters, digits, '_', '.' and '-'", name);
        return false;
    }
    if (*address == '\0') {
        report_line(r, r->number, "no address after the unit name %s", name);
        return false;
    }
    // "lab unit 192.0.2.7": a name of two words reads as the name "lab" at the address
    // "unit".
    char first[MAX_UNITS_LINE + 1];
    snprintf(first, sizeof first, "%.*s", static_cast<int>(strcspn(description, " ")), description);
    if (!dotted_quad(address) && dotted_quad(first)) {
        report_line(r, r->number,
                    "the unit name \"%s %s\" holds a blank; a name is one word (e.g. %s-%s)", name,
                    address, name, address);
        return false;
    }
    if (strlen(address) > MAX_UNIT_ADDRESS || !all_of(address, address_character)) {
        report_line(r, r->number, "the address \"%.100s\" of unit %s is no IP address or host name",
                    address, name);
        return false;
    }
    const char *fault = description_fault(description);
    if (fault != nullptr) {
        report_line(r, r->number, "%s (unit %s)", fault, name);
        return false;
    }
    snprintf(entry->name, sizeof entry->name, "%s", name);
    snprintf(entry->address, sizeof entry->address, "%s", address);
    snprintf(entry->description, sizeof entry->description, "%s", description);
    entry->line = r->number;
    return true;
}

// The entry Wireshark could not tell from `entry` (the same preference name), or NULL.
const Unit_entry *same_to_wireshark(const Units *units, const Unit_entry *entry)
{
    char key[MAX_UNIT_NAME + 1];
    preference_name(entry->name, key, sizeof key);
    for (int i = 0; i < units->count; i++) {
        char other[MAX_UNIT_NAME + 1];
        preference_name(units->entries[i].name, other, sizeof other);
        if (strcmp(key, other) == 0)
            return &units->entries[i];
    }
    return nullptr;
}

void report_file(Units_report report, const char *format, const char *path, const char *why)
{
    if (report == nullptr)
        return;
    char text[MAX_UNITS_PATH + 300];
    snprintf(text, sizeof text, format, path, why);
    report(text);
}

// The personal units file: $XDG_CONFIG_HOME/vexa/units, a relative or empty
// XDG_CONFIG_HOME taken as unset (~/.config). False without a home folder.
bool personal_file(char *path, size_t size)
{
    const char *config = getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        snprintf(path, size, "%s/vexa/units", config);
        return true;
    }
    const char *home = getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        return false;
    snprintf(path, size, "%s/.config/vexa/units", home);
    return true;
}

}  // namespace

void read_units(FILE *in, const char *name, Units *units, Units_report report)
{
    units->count = 0;
    Line_reader r = {in, name, report, 0};
    static char line[MAX_UNITS_LINE + 1];
    const char *fault = nullptr;
    bool full_reported = false;
    while (next_line(&r, line, &fault)) {
        if (r.number == 1 && strncmp(line, "\xEF\xBB\xBF", 3) == 0)
            memmove(line, line + 3, strlen(line + 3) + 1);  // a byte-order mark
        if (fault != nullptr) {
            report_line(&r, r.number, "%s", fault);
            continue;
        }
        Unit_entry entry;
        if (!read_fields(&r, line, &entry))
            continue;
        const Unit_entry *before = same_to_wireshark(units, &entry);
        if (before != nullptr && strcmp(before->name, entry.name) == 0) {
            report_line(&r, r.number, "the unit name %s is given on line %d already", entry.name,
                        before->line);
            continue;
        }
        if (before != nullptr) {
            char key[MAX_UNIT_NAME + 1];
            preference_name(entry.name, key, sizeof key);
            report_line(&r, r.number,
                        "the unit names %s and %s (line %d) are one to Wireshark, whose "
                        "preferences name both extcap.vexa_%s",
                        entry.name, before->name, before->line, key);
            continue;
        }
        if (units->count == MAX_UNITS) {
            char text[MAX_UNITS_PATH + 100];
            snprintf(text, sizeof text,
                     "%s:%d: more than %d units: this one and those after it "
                     "are left out",
                     name, r.number, MAX_UNITS);
            if (!full_reported && report != nullptr)
                report(text);
            full_reported = true;
            continue;
        }
        units->entries[units->count++] = entry;
    }
    if (ferror(in))
        report_file(report, "%s: read error: %s", name, strerror(errno));
}

void load_units(Units *units, Units_report report)
{
    units->count = 0;
    units->path[0] = '\0';
    char path[MAX_UNITS_PATH] = "";
    const char *named = getenv(UNITS_VARIABLE);
    struct stat status;
    if (named != nullptr && named[0] != '\0') {
        snprintf(path, sizeof path, "%s", named);
        if (stat(path, &status) != 0) {
            char format[100];
            snprintf(format, sizeof format, "vexa-extcap: %s names %%s: %%s", UNITS_VARIABLE);
            report_file(report, format, path, strerror(errno));
            return;
        }
    } else {
        bool found = personal_file(path, sizeof path) && stat(path, &status) == 0;
        if (!found) {
            snprintf(path, sizeof path, "/etc/vexa/units");
            if (stat(path, &status) != 0)
                return;  // no units file: the one interface "vexa"
        }
    }
    // Only a regular file: a FIFO or a device could keep the program waiting for ever.
    if (!S_ISREG(status.st_mode)) {
        report_file(report, "vexa-extcap: the units file %s is %s", path,
                    S_ISDIR(status.st_mode) ? "a directory" : "not a regular file");
        return;
    }
    FILE *in = fopen(path, "r");
    if (in == nullptr) {
        report_file(report, "vexa-extcap: unable to read the units file %s: %s", path,
                    strerror(errno));
        return;
    }
    snprintf(units->path, sizeof units->path, "%s", path);
    read_units(in, path, units, report);
    fclose(in);
}

const Unit_entry *find_unit(const Units *units, const char *interface)
{
    if (interface == nullptr || strncmp(interface, INTERFACE_PREFIX, strlen(INTERFACE_PREFIX)) != 0)
        return nullptr;
    const char *name = interface + strlen(INTERFACE_PREFIX);
    for (int i = 0; i < units->count; i++)
        if (strcmp(units->entries[i].name, name) == 0)
            return &units->entries[i];
    return nullptr;
}

void preference_name(const char *interface, char *out, size_t size)
{
    size_t n = 0;
    for (; interface[n] != '\0' && n + 1 < size; n++) {
        unsigned char c = static_cast<unsigned char>(interface[n]);
        out[n] = isalnum(c) ? static_cast<char>(tolower(c)) : '_';
    }
    if (size > 0)
        out[n] = '\0';
}
