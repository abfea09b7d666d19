#include "kora_installer/utils/redfish/run_secrets.hpp"

#include <memory>

#include "kora_installer/utils/infrastructure/secret_registry.hpp"
#include "kora_installer/utils/redfish/request_trace.hpp"
#include "kora_installer/utils/redfish/url_credentials.hpp"

namespace kora_installer::utils::redfish {

void register_run_secrets(const cli::Args& args) {
    if (args.bmc_password) {
        infrastructure::register_redactor(std::make_shared<CredentialRedactor>(
            *args.bmc_password, build_basic_token(args.bmc_user, *args.bmc_password)));
    }
    // A local path carries no user information and registers nothing.
    if (args.iso) infrastructure::register_redactor(url_credential_redactor(*args.iso));
}

}  // namespace kora_installer::utils::redfish
