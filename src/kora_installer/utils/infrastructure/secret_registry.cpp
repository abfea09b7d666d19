#include "kora_installer/utils/infrastructure/secret_registry.hpp"

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace kora_installer::utils::infrastructure {
namespace {

std::shared_mutex g_redactors_mutex;

// Never destroyed: threads and late statics may still write while the process ends.
std::vector<std::shared_ptr<const Redactor>>& redactors() {
    static auto* const list = new std::vector<std::shared_ptr<const Redactor>>();
    return *list;
}

}  // namespace

void register_redactor(std::shared_ptr<const Redactor> redactor) {
    if (!redactor) return;
    std::unique_lock lock(g_redactors_mutex);
    redactors().push_back(std::move(redactor));
}

void unregister_redactor(const Redactor* redactor) {
    std::unique_lock lock(g_redactors_mutex);
    std::erase_if(redactors(), [&](const auto& r) { return r.get() == redactor; });
}

std::string scrub_registered_secrets(std::string_view text) {
    std::shared_lock lock(g_redactors_mutex);
    std::string out(text);
    for (const auto& redactor : redactors()) out = redactor->scrub(out);
    return out;
}

}  // namespace kora_installer::utils::infrastructure
