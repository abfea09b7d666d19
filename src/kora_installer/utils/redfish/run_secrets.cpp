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
    // A target given with credentials is refused by the option checks, whose message quotes it.
    if (args.dpu_bmc)
        for (const std::string& target : *args.dpu_bmc)
            infrastructure::register_redactor(host_credential_redactor(target));
}

}  // namespace kora_installer::utils::redfish
