// The update-service operations of RedfishClient: the multipart push, the task handle of an update
// answer, and the state probe and readiness wait of the update service.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/redfish/client.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/inventory_model.hpp"
#include "kora_installer/utils/redfish/reply_shape.hpp"

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& log() {
    static infrastructure::Logger& logger = infrastructure::get_logger(CLIENT_LOGGER);
    return logger;
}

// Closes the package file on every way out of the push.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

[[noreturn]] void throw_file_error(int error, const std::string& path) {
    throw core::OsError(error, path);
}

// A value as the program sends it or takes it as an address, so never masked.
std::string field_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : repr_as_received(value);
}

// Status.State of the update service: absent when missing; "Status" absent, null or empty counts as {}.
std::optional<Json> update_service_state(const Response& response) {
    const Json body = response.json_object();
    const Json* status = map_member(source_of(response), body, "Status");
    if (!status) return std::nullopt;
    const auto state = status->find("State");
    if (state == status->end()) return std::nullopt;
    return *state;
}

}  // namespace

Response RedfishClient::multipart(std::string_view path, const std::vector<FormField>& fields,
                                  const FilePart& file, const StatusList& ok) {
    MultipartBody form;
    Json preview = Json::object();
    for (const FormField& field : fields) {
        MultipartPart part;
        part.name = field.name;
        part.content_type = field.content_type;
        part.data = field_text(field.value);
        form.parts.push_back(std::move(part));
        if (field.content_type) {
            preview[field.name] = Json{{"value", field.value}, {"content_type", *field.content_type}};
        } else {
            preview[field.name] = field.value;
        }
    }
    preview[file.name] = Json{{"path", file.path}, {"mime", file.content_type}};

    OpenFile package;
    package.fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (package.fd < 0) throw_file_error(errno, file.path);
    struct stat info {};
    if (::fstat(package.fd, &info) != 0) throw_file_error(errno, file.path);
    if (!S_ISREG(info.st_mode)) throw_file_error(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, file.path);

    MultipartPart file_part;
    file_part.name = file.name;
    file_part.content_type = file.content_type;
    file_part.file_fd = package.fd;
    file_part.file_size = info.st_size;
    file_part.file_name = std::filesystem::path(file.path).filename().string();
    form.parts.push_back(std::move(file_part));

    return send("POST(multipart)", "POST", path, form, preview, ok);
}

std::optional<std::string> RedfishClient::extract_task_handle(const Response& response) {
    const std::optional<std::string> location = response.header("Location");
    const bool has_location = location && !location->empty();
    if (const std::optional<Json> body = response.try_json(); body && body->is_object()) {
        if (const auto it = body->find("@odata.id"); it != body->end() && !is_empty_json(*it)) {
            const std::string handle = field_text(*it);
            // U+FFFD is what the reading made of bytes or escapes it could not decode: not the address the
            // BMC meant, and a poll of it would find no task.
            if (!has_location || !core::contains(handle, core::REPLACEMENT_CHARACTER)) return handle;
        }
    }
    if (!has_location) return std::nullopt;
    std::string handle = *location;
    while (!handle.empty() && handle.back() == '/') handle.pop_back();
    if (core::ends_with(handle, "/Monitor")) handle.resize(handle.size() - 8);
    return handle;
}

std::string RedfishClient::probe_update_service_state() {
    try {
        const std::optional<Json> state = update_service_state(get(UPDATE_SERVICE_URI));
        if (!state || is_empty_json(*state)) return "<unknown>";
        return field_text(*state);
    } catch (const std::exception& error) {
        log().debug("UpdateService state probe failed: {}", error.what());
        return "<probe failed>";
    }
}

void RedfishClient::wait_update_service_ready(double timeout_s, double poll_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (true) {
        const std::optional<Json> state = update_service_state(get(UPDATE_SERVICE_URI));
        if (state && *state == "Enabled") return;
        if (std::chrono::steady_clock::now() >= deadline) {
            throw UpdateServiceBusy(
                "UpdateService.Status.State=" + (state ? repr(*state) : std::string("None")) + " after " +
                fmt::format("{:.0f}", timeout_s) + "s");
        }
        pause(poll_s);
    }
}

}  // namespace kora_installer::utils::redfish
