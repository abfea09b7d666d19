#include "kora_installer/kora_installer.hpp"

#include "kora_installer/utils/core/exit_request.hpp"

namespace kora_installer {

int entrypoint(int /*argc*/, char** /*argv*/) {
    try {
        utils::core::request_exit(1);
    } catch (const utils::core::ExitRequest& request) {
        return request.status;
    }
}

}  // namespace kora_installer
