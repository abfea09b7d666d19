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

// "%40" as "@", and so on: a BMC names the address it was given decoded. A "%" that starts no escape stays.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto high = i + 2 < text.size() ? core::hex_digit_value(text[i + 1]) : std::nullopt;
        const auto low = i + 2 < text.size() ? core::hex_digit_value(text[i + 2]) : std::nullopt;
        if (text[i] == '%' && high && low) {
            out.push_back(static_cast<char>(*high * 16 + *low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Each text as typed and percent-decoded, each of those as it is and JSON-escaped once and twice (a
// BMC's reply quoted in a trace line or in a JSON text inside one).
std::vector<std::string> written_forms(std::string_view text) {
    std::vector<std::string> forms;
    for (const std::string& form : {std::string(text), percent_decoded(text)}) {
        forms.push_back(form);
        forms.push_back(json_escaped(form));
        forms.push_back(json_escaped(json_escaped(form)));
    }
    return forms;
}

// The whole user information with its "@" reads "***@", so an address keeps its shape; the password
// alone, wherever a BMC or a tool put it, reads as any other secret.
std::vector<infrastructure::SecretForm> user_info_forms(std::string_view user_info) {
    std::vector<infrastructure::SecretForm> forms;
    for (const std::string& form : written_forms(user_info))
        forms.push_back({form + "@", std::string(kMask) + "@"});
    const std::size_t colon = user_info.find(':');
    if (colon != std::string_view::npos) {
        for (const std::string& form : written_forms(user_info.substr(colon + 1)))
            forms.push_back({form, std::string(infrastructure::REDACTION_MASK)});
    }
    return forms;
}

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
    return infrastructure::Redactor(user_info_forms(user_info)).scrub(text);
}

std::shared_ptr<const infrastructure::Redactor> url_credential_redactor(std::string_view url) {
    const std::string user_info = url_user_info(url);
    if (user_info.empty()) return nullptr;
    return std::make_shared<infrastructure::Redactor>(user_info_forms(user_info));
}

UrlCredentialScope::UrlCredentialScope(std::string_view url) : redactor_(url_credential_redactor(url)) {
    infrastructure::register_redactor(redactor_);
}

UrlCredentialScope::~UrlCredentialScope() {
    if (redactor_) infrastructure::unregister_redactor(redactor_.get());
}

}  // namespace kora_installer::utils::redfish
