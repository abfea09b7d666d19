// A user name and password written into an image address ("https://user:secret@host/os.iso") must not
// reach the terminal, the run log or the request trace: every place that shows such an address shows it
// masked, and while an install uses it a redactor keeps it out of every log handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kora_installer/utils/infrastructure/log_tree.hpp"

namespace kora_installer::utils::redfish {

// The user information of an address's authority ("user:secret" of "https://user:secret@host/"), empty
// when there is none.
std::string url_user_info(std::string_view url);
// The address with its user information replaced by "***"; unchanged when it carries none.
std::string masked_url(std::string_view url);
// The address with its user information (and its "@") removed.
std::string url_without_credentials(std::string_view url);

// A redactor that shows the user information of `url` as "***" and its password, alone, as any other
// secret, in every form of secret_forms; null for an address without one.
std::shared_ptr<const infrastructure::Redactor> url_credential_redactor(std::string_view url);
// The same for a BMC target, whose user information ("user:secret@host") may stand without a scheme.
std::shared_ptr<const infrastructure::Redactor> host_credential_redactor(std::string_view target);

// Registers, for its lifetime, a redactor that shows the user information of `url` as "***" in every
// log handler; does nothing for an address without one.
class UrlCredentialScope {
  public:
    explicit UrlCredentialScope(std::string_view url);
    ~UrlCredentialScope();
    UrlCredentialScope(const UrlCredentialScope&) = delete;
    UrlCredentialScope& operator=(const UrlCredentialScope&) = delete;

  private:
    std::shared_ptr<const infrastructure::Redactor> redactor_;
};

}  // namespace kora_installer::utils::redfish
