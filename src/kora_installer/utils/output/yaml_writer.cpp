#include "kora_installer/utils/output/yaml_writer.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string_view>

#include "kora_installer/utils/core/code_points.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/core/yaml11_types.hpp"
#include "kora_installer/utils/infrastructure/secret_registry.hpp"

namespace kora_installer::utils::output {
namespace {

bool is_full_pci_address(std::string_view text) {
    static const core::Regex pattern("[0-9a-fA-F]{4}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\\.[0-9]");
    return pattern.fullmatch(text).has_value();
}

yaml_char_t* yaml_chars(const std::string& text) {
    return reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
}

// Called from C: an exception must not cross it, so running out of memory becomes libyaml's own
// write failure.
int append_output(void* data, unsigned char* buffer, size_t size) noexcept {
    try {
        static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
        return 1;
    } catch (...) {
        return 0;
    }
}

// libyaml counts the characters above U+FFFF as unprintable: it would double-quote a text holding one
// and write the character as an escape ("\U0001F600"). Each of them reaches libyaml as a private-use
// character that the document does not hold, which libyaml writes as it is, and is put back in the
// written text. Should the document hold all of those (6400), the rest are left to libyaml's escapes,
// which read back the same.
class AstralStandIns {
  public:
    explicit AstralStandIns(const YamlDocument& document) {
        std::set<char32_t> astral;
        std::set<char32_t> private_use;
        collect(document, astral, private_use);
        char32_t next = kFirstPrivateUse;
        for (const char32_t original : astral) {
            while (next <= kLastPrivateUse && private_use.contains(next)) ++next;
            if (next > kLastPrivateUse) break;
            stand_in_of_[original] = next;
            original_of_[next] = original;
            ++next;
        }
    }

    std::string hide(const std::string& text) const { return swapped(text, stand_in_of_); }
    std::string put_back(const std::string& yaml) const { return swapped(yaml, original_of_); }

  private:
    static constexpr char32_t kFirstPrivateUse = 0xE000;
    static constexpr char32_t kLastPrivateUse = 0xF8FF;

    static void collect(const YamlDocument& node, std::set<char32_t>& astral,
                        std::set<char32_t>& private_use) {
        const auto collect_text = [&](const std::string& text) {
            for (const char32_t c : core::to_code_points(text)) {
                if (c > 0xFFFF) astral.insert(c);
                if (c >= kFirstPrivateUse && c <= kLastPrivateUse) private_use.insert(c);
            }
        };
        if (node.is_string()) return collect_text(node.get_ref<const std::string&>());
        if (node.is_object()) {
            for (const auto& [key, value] : node.items()) {
                collect_text(key);
                collect(value, astral, private_use);
            }
        } else if (node.is_array()) {
            for (const auto& item : node) collect(item, astral, private_use);
        }
    }

    static std::string swapped(const std::string& text, const std::map<char32_t, char32_t>& swaps) {
        if (swaps.empty()) return text;
        std::u32string code_points = core::to_code_points(text);
        for (char32_t& c : code_points)
            if (const auto it = swaps.find(c); it != swaps.end()) c = it->second;
        return core::to_utf8(code_points);
    }

    std::map<char32_t, char32_t> stand_in_of_;
    std::map<char32_t, char32_t> original_of_;
};

// libyaml's event emitter set up for the documents' style: block collections, no line folding, UTF-8
// written as it is.
class Emitter {
  public:
    Emitter(YamlWriteStyle style, const AstralStandIns& stand_ins) : style_(style), stand_ins_(stand_ins) {
        if (!yaml_emitter_initialize(&emitter_)) throw YamlWriteError("cannot initialise the YAML emitter");
        yaml_emitter_set_output(&emitter_, append_output, &text_);
        yaml_emitter_set_unicode(&emitter_, 1);
        yaml_emitter_set_width(&emitter_, -1);
        yaml_emitter_set_indent(&emitter_, 2);
        yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
    }
    ~Emitter() { yaml_emitter_delete(&emitter_); }
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    std::string render(const YamlDocument& document) {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        emit(event);
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        emit(event);
        emit_node(document);
        yaml_document_end_event_initialize(&event, 1);
        emit(event);
        yaml_stream_end_event_initialize(&event);
        emit(event);
        return stand_ins_.put_back(text_);
    }

  private:
    void emit(yaml_event_t& event) {
        if (!yaml_emitter_emit(&emitter_, &event)) {
            const char* problem = emitter_.problem != nullptr ? emitter_.problem : "unknown failure";
            throw YamlWriteError(std::string("cannot write YAML: ") + problem);
        }
    }

    void emit_node(const YamlDocument& node) {
        switch (node.type()) {
            case YamlDocument::value_t::object:
                return emit_mapping(node);
            case YamlDocument::value_t::array:
                return emit_sequence(node);
            case YamlDocument::value_t::string:
                return emit_text(node.get_ref<const std::string&>());
            case YamlDocument::value_t::null:
                return emit_plain("null");
            case YamlDocument::value_t::boolean:
                return emit_plain(node.get<bool>() ? "true" : "false");
            case YamlDocument::value_t::number_integer:
                return emit_plain(std::to_string(node.get<std::int64_t>()));
            case YamlDocument::value_t::number_unsigned:
                return emit_plain(std::to_string(node.get<std::uint64_t>()));
            case YamlDocument::value_t::number_float:
                return emit_plain(yaml_float_text(node.get<double>()));
            case YamlDocument::value_t::binary:
            case YamlDocument::value_t::discarded:
                break;
        }
        throw YamlWriteError(std::string("cannot write a ") + node.type_name() + " value as YAML");
    }

    void emit_mapping(const YamlDocument& mapping) {
        yaml_event_t event;
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        emit(event);
        for (const auto& [key, value] : mapping.items()) {
            emit_text(key);
            emit_node(value);
        }
        yaml_mapping_end_event_initialize(&event);
        emit(event);
    }

    void emit_sequence(const YamlDocument& sequence) {
        yaml_event_t event;
        yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
        emit(event);
        for (const auto& item : sequence) emit_node(item);
        yaml_sequence_end_event_initialize(&event);
        emit(event);
    }

    // Null, booleans and numbers: their canonical form, which a reader resolves to their own type. A form
    // that holds one of the run's secrets (a one-digit password) is written as the mask, quoted: a mask
    // put into the plain form would read as an alias.
    void emit_plain(const std::string& text) {
        if (infrastructure::holds_registered_secret(text))
            return emit_text(std::string(infrastructure::REDACTION_MASK));
        emit_scalar(text, true, false);
    }

    // libyaml picks the style: plain when allowed and `plain_implicit`, else single quotes, else double.
    // A quoted scalar must be marked implicit too, or libyaml adds a "!" tag.
    // Each text is scrubbed before the emitter quotes or escapes it, so a secret is found in the form it was
    // registered in, not only in the form the document would show it.
    void emit_text(const std::string& raw) {
        const std::string text = infrastructure::scrub_registered_secrets(core::decode_utf8_replace(raw));
        const bool plain_reads_back =
            core::plain_scalar_is_text(text) || (style_.bare_pci_addresses && is_full_pci_address(text));
        emit_scalar(stand_ins_.hide(text), plain_reads_back, true);
    }

    void emit_scalar(const std::string& text, bool plain_implicit, bool quoted_implicit) {
        if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            throw YamlWriteError("cannot write YAML: a text is too long");
        }
        // libyaml fails the same way on a text that is not UTF-8 as on memory it could not get: the first is
        // told apart here, so the failure names its cause.
        if (const auto bad = core::first_invalid_utf8(text)) {
            throw YamlWriteError(fmt::format("cannot write YAML: a text is not valid UTF-8 (byte {} of {})",
                                             *bad + 1, text.size()));
        }
        yaml_event_t event;
        if (!yaml_scalar_event_initialize(&event, nullptr, nullptr, yaml_chars(text),
                                          static_cast<int>(text.size()), plain_implicit, quoted_implicit,
                                          YAML_ANY_SCALAR_STYLE)) {
            throw YamlWriteError("cannot write YAML: out of memory");
        }
        emit(event);
    }

    YamlWriteStyle style_;
    const AstralStandIns& stand_ins_;
    yaml_emitter_t emitter_;
    std::string text_;
};

}  // namespace

std::string yaml_float_text(double value) {
    if (std::isnan(value)) return ".nan";
    if (std::isinf(value)) return value < 0 ? "-.inf" : ".inf";
    std::string text = core::python_float_repr(value);
    // The shortest form of 1e16 is "1e+16", which YAML 1.1 reads as text: a float needs its ".".
    if (const auto e = text.find('e'); e != std::string::npos && text.find('.') == std::string::npos) {
        text.insert(e, ".0");
    }
    return text;
}

std::string write_yaml(const YamlDocument& document, YamlWriteStyle style) {
    const AstralStandIns stand_ins(document);
    return Emitter(style, stand_ins).render(document);
}

}  // namespace kora_installer::utils::output
