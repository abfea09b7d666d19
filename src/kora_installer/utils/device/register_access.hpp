// The cards' firmware registers, read with the register tool (cvxreg) on the card's tools' device path.
// Every read composes one command line, runs it, keeps the command and its raw output in the card's log
// folder before judging the status, and turns every failure into a result: nothing here throws for a
// tool that fails or prints something unexpected.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kora_installer/utils/core/ordered_map.hpp"
#include "kora_installer/utils/device/device_types.hpp"

namespace kora_installer::utils::device {

class VTDevice;

// The card's component information: a JSON object, members in the order the register holds them.
using MidvDocument = nlohmann::ordered_json;

// Exactly one of the two is present: the document on success, else a one-line error fit for a report.
struct MidvReadResult {
    std::optional<MidvDocument> document;
    std::optional<std::string> error;
};

struct MisocComponent {
    int type;  // the selector's "type=" number
};

// Keyed by the upper-case names "ATF", "UEFI", "BMC", "CEC", matched exactly.
extern const core::OrderedMap<std::string, MisocComponent> COMPONENT_LOOKUP;

// Every part costs two tool runs, so a corrupt part count must not keep a card's read going for hours.
inline constexpr std::int64_t MAX_MIDV_PARTS = 1024;
// Deeper documents are refused before the reader's own recursion could exhaust the stack.
inline constexpr int MAX_MIDV_JSON_DEPTH = 200;

class RegisterOperations {
  public:
    // The running (or pending) ATF, UEFI, BMC or CEC version of a VT3 card; nullopt for another card type,
    // an unknown component name (printed), a failed running query or a register with nothing to give. An
    // empty text when the answer held no version word. Without a tools' device path nothing runs.
    static std::optional<std::string> get_misoc_version(
        const VTDevice& device, std::string_view required_component, bool query_pending = false,
        std::optional<InstallationPhase> installation_phase = std::nullopt);

    // The running (or pending) NIC firmware version; never an empty text. Without a tools' device path
    // nothing runs.
    static std::optional<std::string> get_mcqi_version(
        const VTDevice& device, bool query_pending = false,
        std::optional<InstallationPhase> installation_phase = std::nullopt);

    // The card's component information document, read part by part.
    static MidvReadResult get_midv_information(const VTDevice& device);

    // The JSON object inside a rebuilt register text: between the first "{" and the last "}", else from
    // the start through the last "}", else from the first "{" to the end. Throws MidvParseError for a
    // failure that is not a malformed candidate (a document nested too deeply).
    static MidvReadResult _parse_json_with_fallback_strategies(const std::string& ascii_string);

    // One line out of a failed register tool run: the ICMD error code (and syndrome number when it stands
    // on the same line), else the first "-E-" line; nullopt when neither is there.
    static std::optional<std::string> _extract_syndrome_number(std::string_view command_output);

    // Whether the card's MFRL register asks for a PCI rescan; nullopt when that cannot be read (printed).
    static std::optional<bool> get_mfrl_pci_rescan_required(const VTDevice& device);
};

// A failure of the JSON reader that is not malformed input.
class MidvParseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace kora_installer::utils::device
