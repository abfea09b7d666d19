#include "kora_installer/utils/infrastructure/secret_registry.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "kora_installer/utils/core/utf8.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

// What the scrub looks for is a list of forms: each secret's, with its mask, then each mask, which
// stands for itself and so is copied as it is. The first form of a text wins.
using Needles = std::vector<SecretForm>;

void add_needle(Needles& needles, const std::string& text, const std::string& replacement) {
    const auto same = [&](const SecretForm& needle) { return needle.text == text; };
    if (text.empty() || std::any_of(needles.begin(), needles.end(), same)) return;
    needles.push_back({text, replacement});
}

// The masks come after the forms: a password that is itself a mask is still a secret.
Needles needles_of(const std::vector<const std::vector<SecretForm>*>& form_lists) {
    Needles needles;
    for (const auto* forms : form_lists)
        for (const SecretForm& form : *forms) add_needle(needles, form.text, form.mask);
    const std::string mask(REDACTION_MASK);
    add_needle(needles, mask, mask);
    for (const auto* forms : form_lists)
        for (const SecretForm& form : *forms) add_needle(needles, form.mask, form.mask);
    return needles;
}

// The next place at or after `from` where the text holds `needle` as whole characters. A form found by its
// bytes alone may start or end inside a character of the text ("\xE9", the one-byte reading of "é", is the
// first byte of "退"): a mask there would leave the rest of that character behind, and the text would no
// longer be UTF-8. Bytes that form no character are matched wherever they are.
std::size_t find_whole(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = text.find(needle, from); at != std::string_view::npos;
         at = text.find(needle, at + 1)) {
        if (!core::is_inside_utf8_character(text, at) &&
            !core::is_inside_utf8_character(text, at + needle.size()))
            return at;
    }
    return std::string_view::npos;
}

// One pass from left to right: at each step the needle that occurs first (the longest of those starting
// there) is replaced, and the search goes on after it. Each needle's next occurrence is kept, so a long
// text with many occurrences costs one search per occurrence, not one per needle and occurrence.
std::string scrub_with(std::string_view text, const Needles& needles) {
    std::vector<std::size_t> next(needles.size());
    bool any = false;
    for (std::size_t i = 0; i < needles.size(); ++i) {
        next[i] = find_whole(text, needles[i].text, 0);
        any = any || next[i] != std::string_view::npos;
    }
    if (!any) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t best = needles.size();
        for (std::size_t i = 0; i < needles.size(); ++i) {
            if (next[i] == std::string_view::npos) continue;
            if (best == needles.size() || next[i] < next[best] ||
                (next[i] == next[best] && needles[i].text.size() > needles[best].text.size()))
                best = i;
        }
        if (best == needles.size()) break;
        const SecretForm& found = needles[best];
        out.append(text.substr(pos, next[best] - pos));
        out.append(found.mask);
        pos = next[best] + found.text.size();
        for (std::size_t i = 0; i < needles.size(); ++i) {
            if (next[i] != std::string_view::npos && next[i] < pos)
                next[i] = find_whole(text, needles[i].text, pos);
        }
    }
    out.append(text.substr(pos));
    return out;
}

std::shared_mutex g_redactors_mutex;

// Never destroyed: threads and late statics may still write while the process ends.
std::vector<std::shared_ptr<const Redactor>>& redactors() {
    static auto* const list = new std::vector<std::shared_ptr<const Redactor>>();
    return *list;
}

// The needles of every registered redactor, made again whenever the list changes.
std::shared_ptr<const Needles>& registered_needles() {
    static auto* const needles = new std::shared_ptr<const Needles>(std::make_shared<Needles>());
    return *needles;
}

void rebuild_needles_locked() {
    std::vector<const std::vector<SecretForm>*> form_lists;
    for (const auto& redactor : redactors()) form_lists.push_back(&redactor->forms());
    registered_needles() = std::make_shared<const Needles>(needles_of(form_lists));
}

std::shared_ptr<const Needles> current_needles() {
    std::shared_lock lock(g_redactors_mutex);
    return registered_needles();
}

}  // namespace

Redactor::Redactor(const std::vector<SecretForm>& forms) {
    for (const SecretForm& form : forms) {
        const auto same = [&](const SecretForm& kept) { return kept.text == form.text; };
        if (!form.text.empty() && std::none_of(forms_.begin(), forms_.end(), same)) forms_.push_back(form);
    }
    needles_ = needles_of({&forms_});
}

std::string Redactor::scrub(std::string_view text) const {
    return scrub_with(text, needles_);
}

void register_redactor(std::shared_ptr<const Redactor> redactor) {
    if (!redactor) return;
    std::unique_lock lock(g_redactors_mutex);
    redactors().push_back(std::move(redactor));
    rebuild_needles_locked();
}

void unregister_redactor(const Redactor* redactor) {
    std::unique_lock lock(g_redactors_mutex);
    std::erase_if(redactors(), [&](const auto& r) { return r.get() == redactor; });
    rebuild_needles_locked();
}

std::string scrub_registered_secrets(std::string_view text) {
    return scrub_with(text, *current_needles());
}

bool holds_registered_secret(std::string_view text) {
    return scrub_registered_secrets(text) != text;
}

}  // namespace kora_installer::utils::infrastructure
