// SPDX-License-Identifier: BSD-2-Clause
// Installs, image versions, the failsafe image's refusals and the state a restart
// leaves (see firmware.h).

#include "unit/firmware.h"

#include "unit/commands_internal.h"
#include "unit/events.h"

namespace {

// Handles an install as two messages: firmware_install checks the target and marks the session,
// and firmware_upload takes the file that follows and updates the image or the script. Of an image
// file, the resource keeps the version and the byte count, not the contents. A cpu reset only
// requests the restart as an effect; unit_reboot saves what must outlast it, rebuilds the unit and
// puts the saved state back. The version attribute links installs to restarts, since an image with
// an empty version is passed over at boot.
constexpr size_t longest_release_name = 100;

struct Family_versions {
    const char *family;  // the architecture up to its '.'
    const char *system;
    const char *failsafe;
};

// Versions that let every installation the dependency rules know of go ahead.
const Family_versions family_versions[] = {
    {"orla3", "40a", "15a"},
    {"vexa3", "40a", "15a"},
    {"vexa2", "36b", "9a"},
    {"vexa1", "31a", "5a"},
};

bool release_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool installable(const std::string &name)
{
    return name == "system_image" || name == "failsafe_image" || name == "start_script";
}

// Why an install into `name` cannot be taken, or empty.
std::string install_refusal(Unit_state &unit, const std::string *name)
{
    if (!name || !installable(*name))
        return "cannot install into " + quoted(name ? *name : "");
    Resource *target = find_resource(unit, *name);
    if (!target)
        return "cannot install into " + quoted(*name);
    if (target->kind != Resource_kind::image)
        return "";
    if (*attribute_value(*target, "busy") == "true")
        return *name + " is running and cannot be written";
    if (*attribute_value(*target, "locked") == "true")
        return *name + " is locked";
    return "";
}

// Puts saved attributes back on the image after unit_init. busy is set last because the saved
// value tells which image ran before the restart, not which one runs now.
void keep_image(Unit_state &unit, const Resource &before, bool busy)
{
    Resource *image = find_resource(unit, before.name);
    image->attributes = before.attributes;
    set_attribute(*image, "busy", busy ? "true" : "false");
}

// An image without a version attribute counts as empty, like one whose version is the empty
// string.
bool image_is_empty(const Resource &image)
{
    for (const auto &[key, value] : image.attributes)
        if (key == "version")
            return value.empty();
    return true;
}

}  // namespace

// Uses the architecture up to its first dot, or all of it when there is none. "vexa2.x" gives
// "vexa2_system_36b", or "vexa2_failsafe_9a" for the failsafe image; a family not in the table
// gives "unknown".
std::string initial_image_version(const std::string &architecture, bool failsafe_image)
{
    std::string family = architecture.substr(0, architecture.find('.'));
    for (const auto &f : family_versions)
        if (family == f.family)
            return family + (failsafe_image ? "_failsafe_" : "_system_") +
                   (failsafe_image ? f.failsafe : f.system);
    return "unknown";
}

// Empty content gives an empty version, which image_is_empty reads as an image that cannot boot. A
// first line that is blank, too long or has other characters gives "unknown", which still counts
// as bootable.
std::string release_version(const std::string &content)
{
    if (content.empty())
        return "";
    std::string name = content.substr(0, content.find('\n'));
    if (!name.empty() && name.back() == '\r')
        name.pop_back();
    if (name.empty() || name.size() > longest_release_name)
        return "unknown";
    for (char c : name)
        if (!release_name_character(c))
            return "unknown";
    const std::string extension = ".vexa";
    // The strict size test keeps a line that is just ".vexa" from becoming an empty version, which
    // would mark the image as empty.
    if (name.size() > extension.size() &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
        name.resize(name.size() - extension.size());
    return name;
}

void apply_scripted_versions(Unit_state &unit, const Fault_script &script)
{
    for (const auto &[image, version] : script.image_versions)
        if (Resource *r = find_resource(unit, image))
            set_attribute(*r, "version", version);
}

Reply firmware_install(Unit_state &unit, Session &session, const Xml_element &command)
{
    const std::string *name = xml_attribute(command, "name");
    if (std::string why = install_refusal(unit, name); !why.empty()) {
        // Lasts until the next message: firmware_upload uses it up, or handle_message clears it
        // when something other than a file comes.
        session.drop_upload = true;
        return refuse(why);
    }
    session.awaiting_upload = true;
    session.upload_target = *name;
    return Reply{};  // answered once the file has arrived
}

Reply firmware_upload(Unit_state &unit, Session &session, const Framed_message &message)
{
    if (session.drop_upload) {
        session.drop_upload = false;
        return Reply{};  // the refused install was answered already
    }
    if (!session.awaiting_upload)
        return refuse("a file arrived without an install command");
    // Cleared before the checks, so an upload refused below ends the install and the client must
    // send the command again.
    session.awaiting_upload = false;
    Resource *target = find_resource(unit, session.upload_target);
    if (!target)
        return refuse("nothing to install into");
    bool filesystem = message.type == "binary/filesystem";
    // Refuses in both directions: an image takes only binary/filesystem, and the start script
    // takes only some other binary type.
    if (filesystem != (target->kind == Resource_kind::image))
        return refuse("content type " + message.type + " does not fit " + target->name);
    append_log(unit, "application_log",
               "install: " + std::to_string(message.body.size()) + " bytes into " + target->name);
    if (!filesystem) {
        target->text = message.body;
        return ok_answer();
    }
    set_attribute(*target, "version", release_version(message.body));
    set_attribute(*target, "installed_bytes", std::to_string(message.body.size()));
    Reply r;
    r.effects.push_back({Effect_kind::install_done, event_install_done(target->name)});
    return r;
}

bool resets_cpu(const Xml_element &command)
{
    const Xml_element *what = xml_child(command, "resource");
    const std::string *name = what ? xml_attribute(*what, "name") : nullptr;
    // The count matters: a reset that names cpu along with anything else is left to handle_reset.
    return command.children.size() == 1 && name && *name == "cpu";
}

Reply firmware_reset_cpu()
{
    Reply r = ok_answer();
    r.effects.push_back({Effect_kind::restart, ""});
    return r;
}

bool failsafe_refuses(const Xml_element &command)
{
    const std::string &verb = command.name;
    if (verb == "new" || verb == "enable" || verb == "disable" || verb == "map" ||
        verb == "unmap" || verb == "delete")
        return true;
    return verb == "query" && xml_child(command, "job");
}

void unit_reboot(Unit_state &unit, size_t log_bytes, std::vector<std::string> &ended)
{
    for (const auto &job : unit.jobs)
        ended.push_back(job.id);
    // Copies rather than pointers, because unit_init resets the unit and these values must survive
    // it. The architecture and address are copied too, as they are handed to unit_init together
    // with the unit they come from.
    const Resource system = *find_resource(unit, "system_image");
    const Resource failsafe = *find_resource(unit, "failsafe_image");
    const std::string script = find_resource(unit, "start_script")->text;
    const std::string boot_mode = *attribute_value(*find_resource(unit, "os"), "boot mode");
    const std::string architecture = unit.architecture, address = unit.address;
    const unsigned next_job_number = unit.next_job_number;  // ids stay unique across restarts

    // Any boot mode other than "failsafe" selects the system image. With "failsafe" and an empty
    // failsafe image, run_failsafe turns from true to false and the system image runs.
    bool run_failsafe = boot_mode == "failsafe";
    if (image_is_empty(run_failsafe ? failsafe : system))
        run_failsafe = !run_failsafe;
    unit_init(unit, architecture, address, run_failsafe, log_bytes);
    keep_image(unit, system, !run_failsafe);
    keep_image(unit, failsafe, run_failsafe);
    find_resource(unit, "start_script")->text = script;
    set_attribute(*find_resource(unit, "os"), "boot mode", boot_mode);
    unit.next_job_number = next_job_number;
}
