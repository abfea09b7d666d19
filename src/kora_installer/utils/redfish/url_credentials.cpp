#include "kora_installer/utils/redfish/url_credentials.hpp"

#include <optional>
#include <vector>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::redfish {
namespace {

constexpr std::string_view kMask = "***";

// Where the user information lies: [begin, at) with the "@" at `at`.
struct UserInfoSpan {
    std::size_t begin;
    std::size_t at;
};

std::optional<UserInfoSpan> user_info_span(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const std::size_t begin = scheme_end + 3;
    std::size_t end = url.find_first_of("/?#", begin);
    if (end == std::string_view::npos) end = url.size();
    // A password may itself hold "@" unescaped; the authority's last one ends the user information.
    const std::size_t at = url.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < begin) return std::nullopt;
    return UserInfoSpan{begin, at};
}

class UserInfoRedactor final : public infrastructure::Redactor {
  public:
    explicit UserInfoRedactor(const std::string& user_info) {
        for (const std::string& form :
             {user_info + "@", json_escaped(user_info) + "@", json_escaped(json_escaped(user_info)) + "@"}) {
            if (forms_.empty() || forms_.back() != form) forms_.push_back(form);
        }
    }
    std::string scrub(std::string_view text) const override {
        std::string out(text);
        for (const auto& form : forms_) {
            if (core::contains(out, form)) out = core::replace_all(out, form, std::string(kMask) + "@");
        }
        return out;
    }

  private:
    std::vector<std::string> forms_;
};

}  // namespace

std::string url_user_info(std::string_view url) {
    const auto span = user_info_span(url);
    return span ? std::string(url.substr(span->begin, span->at - span->begin)) : std::string();
}

std::string masked_url(std::string_view url) {
    const auto span = user_info_span(url);
    if (!span) return std::string(url);
    return std::string(url.substr(0, span->begin)) + std::string(kMask) + std::string(url.substr(span->at));
}

std::string url_without_credentials(std::string_view url) {
    const auto span = user_info_span(url);
    if (!span) return std::string(url);
    return std::string(url.substr(0, span->begin)) + std::string(url.substr(span->at + 1));
}

std::string scrub_url_credentials(std::string_view text, std::string_view url) {
    const std::string user_info = url_user_info(url);
    if (user_info.empty()) return std::string(text);
    return UserInfoRedactor(user_info).scrub(text);
}

std::shared_ptr<const infrastructure::Redactor> url_credential_redactor(std::string_view url) {
    const std::string user_info = url_user_info(url);
    if (user_info.empty()) return nullptr;
    return std::make_shared<UserInfoRedactor>(user_info);
}

UrlCredentialScope::UrlCredentialScope(std::string_view url) : redactor_(url_credential_redactor(url)) {
    infrastructure::register_redactor(redactor_);
}

UrlCredentialScope::~UrlCredentialScope() {
    if (redactor_) infrastructure::unregister_redactor(redactor_.get());
}

}  // namespace kora_installer::utils::redfish
