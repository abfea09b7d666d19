/*
 * Runs the register tool for MISOC, MCQI, MIDV and MFRL and turns its printed tables into
 * versions, a JSON document or a flag. The reads share one path: find the device path, compose the
 * command, run it, then hand the text to the decoders in register_fields. MIDV is the long one: a
 * first query gives the part count, the parts are read in order, and their words are joined into
 * one text before JSON parsing. Pending version queries are decoded even when the tool reports
 * failure, whereas running ones are not.
 */
#include "kora_installer/utils/device/register_access.hpp"

#include <exception>
#include <stdexcept>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/register_fields.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::device {

// The number goes into the MISOC selector as it stands, so "BMC" asks for type=2. A changed number
// would silently return another component's version.
const core::OrderedMap<std::string, MisocComponent> COMPONENT_LOOKUP{
    {"ATF", {0}},
    {"UEFI", {1}},
    {"BMC", {2}},
    {"CEC", {3}},
};

namespace {

using infrastructure::print;

// Stands in for the tool's own error when _extract_syndrome_number finds nothing in the output of
// the first query.
constexpr const char* kMidvUnsupported =
    "MIDV register access failed - device may not support MIDV or PDT tools unavailable";
constexpr const char* kMidvNotAvailable =
    "Kora information is currently not available. Please try again in a couple of minutes.";

// The card's tools' device path, or nullopt when there is none to run a tool against.
std::optional<std::string> tools_device_path(const VTDevice& device) {
    const auto& path = device.pdt_address();
    if (!path || path->empty()) return std::nullopt;
    return path;
}

// The common stem of the log names below; each read appends its own suffix to it.
std::string device_id(const VTDevice& device) {
    return card_log_name(device.vt_pci_address(), "");
}

// Only the device path is quoted for the shell. The register name and the options go in unchanged,
// because the MCQI options carry quotes of their own that the shell has to see; callers must
// therefore pass only text they compose themselves.
std::string register_command(const std::string& pdt_address, std::string_view register_name,
                             std::string_view access_options) {
    return "cvxreg -d " + core::shell_quote(pdt_address) + " --reg_name " + std::string(register_name) + " " +
           std::string(access_options);
}

// Runs the line once and keeps its output in the card's folder before anyone looks at the status.
core::CommandResult run_logged(const VTDevice& device, const std::string& command,
                               const std::string& log_name) {
    auto result = core::run_command(command);
    write_to_file(log_name, command, result.output, &device);
    return result;
}

// A read made outside an installation phase still gets a complete log name, with the text for
// UNKNOWN in the phase's place.
std::string phase_text(std::optional<InstallationPhase> phase) {
    return std::string(value(phase.value_or(InstallationPhase::UNKNOWN)));
}

// Ends the log name, so the running and the pending query of one component do not share a log.
const char* query_kind(bool query_pending) {
    return query_pending ? "pending" : "running";
}

// Fills only the error, which keeps the rule that a result holds either a document or an error.
MidvReadResult midv_failure(std::string error) {
    return {std::nullopt, std::move(error)};
}

// Reports a failure whose console line is the error text followed by the card's address.
MidvReadResult midv_failure_for(const std::string& error, const std::string& address) {
    print("ERROR: " + error + " for " + address);
    return midv_failure(error);
}

// Parses the rebuilt text and logs what is useful afterwards: the formatted document on success,
// the raw text on failure. Exceptions are caught here so that the raw text is still logged when
// parsing throws, as it does for a document nested too deeply.
MidvReadResult parse_midv_text(const VTDevice& device, const std::string& text) {
    const std::string address = device.vt_pci_address();
    const std::string id = device_id(device);
    try {
        auto parsed = RegisterOperations::_parse_json_with_fallback_strategies(text);
        if (!parsed.document) {
            // The error may be dereferenced without a test, since a result without a document has
            // one.
            auto failure = midv_failure_for(*parsed.error, address);
            write_to_file(id + "_midv_raw_ascii", "MIDV Raw ASCII Data", text, &device);
            return failure;
        }
        // Indents by two spaces and escapes non-ASCII characters, so the log is plain ASCII
        // whatever the register held.
        write_to_file(id + "_midv_parsed_json", "MIDV JSON Data", parsed.document->dump(2, ' ', true),
                      &device);
        return parsed;
    } catch (const std::exception& error) {
        auto failure =
            midv_failure_for(std::string("Exception during JSON parsing: ") + error.what(), address);
        write_to_file(id + "_midv_raw_ascii", "MIDV Raw ASCII Data", text, &device);
        return failure;
    }
}

// Reads the part count, then the parts, then parses the joined text. It may throw;
// get_midv_information turns that into a failure result.
MidvReadResult read_midv(const VTDevice& device, const std::string& pdt_address) {
    const std::string address = device.vt_pci_address();
    const std::string id = device_id(device);
    const std::string plain_query = register_command(pdt_address, "MIDV", "--get");

    const auto initial = run_logged(device, plain_query, id + "_midv_initial_query");
    if (initial.status != 0) {
        const auto condensed = RegisterOperations::_extract_syndrome_number(initial.output);
        print("ERROR: Failed to query MIDV register for " + address);
        print("       " + condensed.value_or(kMidvUnsupported));
        return midv_failure(condensed.value_or(kMidvUnsupported));
    }

    // The count comes from the first query's output, so that query must succeed before a part can
    // be asked for.
    const auto count_text = register_row_value(core::split(initial.output, "\n"), "number_of_parts");
    if (!count_text) {
        print("ERROR: Could not determine number_of_parts from MIDV register for " + address);
        return midv_failure("Could not determine number_of_parts from MIDV register");
    }
    // The count is hexadecimal: a value of 10 means sixteen parts.
    const auto number_of_parts = parse_register_number(*count_text);
    if (!number_of_parts)
        throw std::runtime_error("number_of_parts value '" + *count_text + "' is not a hexadecimal number");
    // A count of exactly 1024 is still accepted. A count of zero passes too: the loop does not
    // run, the text stays empty, and parsing reports that no JSON boundaries were found.
    if (*number_of_parts > MAX_MIDV_PARTS) {
        return midv_failure_for("MIDV register reports " + std::to_string(*number_of_parts) +
                                    " parts, more than the " + std::to_string(MAX_MIDV_PARTS) + " accepted",
                                address);
    }

    std::vector<std::int64_t> words;
    for (std::int64_t part = 0; part < *number_of_parts; ++part) {
        // The plain query is repeated before each part because the card can become busy midway. If
        // it does, the words gathered so far are dropped and no partial document is returned. This
        // run is not logged, unlike the part query below.
        const auto check = core::run_command(plain_query);
        if (check.status != 0) {
            if (const auto condensed = RegisterOperations::_extract_syndrome_number(check.output))
                return midv_failure_for("Failed to check MIDV availability: " + *condensed, address);
            print("ERROR: Failed to check MIDV register availability for " + address);
            return midv_failure("Failed to check MIDV register availability");
        }
        const auto flag = register_row_value(core::split(check.output, "\n"), "info_not_available");
        // Only a flag that is present, readable and nonzero stops the read; a missing row or an
        // unreadable value counts as available.
        if (const auto busy = flag ? parse_register_number(*flag) : std::nullopt; busy && *busy != 0) {
            print(std::string("INFO: ") + kMidvNotAvailable);
            print("      Device " + address + " may be initializing or updating internal data.");
            return midv_failure(kMidvNotAvailable);
        }

        const std::string part_query =
            register_command(pdt_address, "MIDV", "--get --index part_number=" + std::to_string(part));
        const auto answer = run_logged(device, part_query, id + "_midv_part_" + std::to_string(part));
        // A failed part query does not end the read. The part is reported and left out, and the
        // JSON parser decides whether the remaining text still holds a document.
        if (answer.status != 0) {
            print("ERROR: Failed to query MIDV part " + std::to_string(part) + " for " + address);
            continue;
        }
        const auto part_words = midv_part_words(core::split(answer.output, "\n"));
        // Appending in part order rebuilds the text, since a part holds only a stretch of it and a
        // JSON token may run across the border between two.
        words.insert(words.end(), part_words.begin(), part_words.end());
    }
    return parse_midv_text(device, midv_text_from_words(words));
}

}  // namespace

std::optional<std::string> RegisterOperations::get_misoc_version(
    const VTDevice& device, std::string_view required_component, bool query_pending,
    std::optional<InstallationPhase> installation_phase) {
    // Tested before the component name, so another card type returns quietly even when the name is
    // unknown.
    if (device.device_type() != DeviceType::VT3) return std::nullopt;
    const auto* component = COMPONENT_LOOKUP.get(std::string(required_component));
    if (component == nullptr) {
        print("ERROR: Unknown version type: " + std::string(required_component));
        return std::nullopt;
    }
    // With no device to ask, the answer is what a failed query of that kind gives.
    const auto pdt_address = tools_device_path(device);
    if (!pdt_address) return query_pending ? std::optional<std::string>("") : std::nullopt;

    // For the pending BMC version the options read "--get --index type=2,query_pending=1".
    const std::string command = register_command(*pdt_address, "MISOC",
                                                 "--get --index type=" + std::to_string(component->type) +
                                                     ",query_pending=" + (query_pending ? "1" : "0"));
    const auto result =
        run_logged(device, command,
                   device_id(device) + "_misoc_" + core::to_lower_ascii(required_component) + "_" +
                       phase_text(installation_phase) + "_" + query_kind(query_pending));
    // A failed pending query is decoded all the same. Output without version words then gives an
    // empty text, the same answer as for a missing device path above.
    if (result.status != 0 && !query_pending) return std::nullopt;
    return decode_misoc_version(result.output);
}

std::optional<std::string> RegisterOperations::get_mcqi_version(
    const VTDevice& device, bool query_pending, std::optional<InstallationPhase> installation_phase) {
    const auto pdt_address = tools_device_path(device);
    if (!pdt_address) return std::nullopt;

    // The tool asks a question on its standard input before it reads the register; "n" declines it.
    const std::string command =
        "printf \"n\" | " +
        register_command(
            *pdt_address, "MCQI",
            std::string("--set \"info_type=1,data_size=0x34,offset=0\" --indexes=\"component_index=0,"
                        "device_index=1,read_pending_component=") +
                (query_pending ? "1" : "0") + ",device_type=0\"");
    const auto result = run_logged(device, command,
                                   device_id(device) + "_mcqi_nic_fw_" + phase_text(installation_phase) +
                                       "_" + query_kind(query_pending));
    // As with MISOC, only a failed running query stops here. A failed pending query goes to the
    // decoder, which gives nullopt when the output has no version words.
    if (result.status != 0 && !query_pending) return std::nullopt;
    return decode_mcqi_version(result.output);
}

MidvReadResult RegisterOperations::get_midv_information(const VTDevice& device) {
    const std::string address = device.vt_pci_address();
    const auto pdt_address = tools_device_path(device);
    if (!pdt_address) {
        print("ERROR: No PDT address available for device " + address);
        return midv_failure("No PDT address available");
    }
    // Catches what read_midv throws, such as a part count that is not a number, so callers get a
    // result in that case too. Parsing exceptions are already handled in parse_midv_text.
    try {
        return read_midv(device, *pdt_address);
    } catch (const std::exception& error) {
        return midv_failure_for(std::string("Exception during MIDV extraction: ") + error.what(), address);
    }
}

MidvReadResult RegisterOperations::_parse_json_with_fallback_strategies(const std::string& ascii_string) {
    // Both braces must occur somewhere, though not in order: if the last "}" stands before the
    // first "{", the first candidate below is left empty and skipped.
    const auto first_open = ascii_string.find('{');
    const auto last_close = ascii_string.rfind('}');
    if (first_open == std::string::npos || last_close == std::string::npos)
        return midv_failure("No JSON boundaries found in MIDV data");

    // The candidates are views into the argument and copy nothing. In xx{"a":1}yy the braces stand
    // at 2 and 8, so the first candidate is the 7 characters from position 2.
    const std::string_view text = ascii_string;
    const std::string_view candidates[] = {
        last_close >= first_open ? text.substr(first_open, last_close - first_open + 1) : std::string_view(),
        text.substr(0, last_close + 1),
        text.substr(first_open),
    };
    const auto limit_depth = [](int depth, nlohmann::ordered_json::parse_event_t event,
                                nlohmann::ordered_json&) {
        using Event = nlohmann::ordered_json::parse_event_t;
        // The depth is 0 for the outermost container, so 200 nested levels pass and the next one
        // throws. MidvParseError is not one of the JSON library's exceptions, so it escapes the
        // catch in the loop below and ends the attempt without trying another candidate.
        if ((event == Event::object_start || event == Event::array_start) && depth >= MAX_MIDV_JSON_DEPTH)
            throw MidvParseError("JSON document nested deeper than " + std::to_string(MAX_MIDV_JSON_DEPTH) +
                                 " levels");
        return true;
    };
    // The first candidate that parses wins, so the tightest cut is tried before the two that keep
    // text outside the braces.
    for (const auto candidate : candidates) {
        const std::string trimmed = core::strip(candidate);
        // The reader would stop at a NUL as at the end of the text; no JSON text holds one.
        if (trimmed.empty() || core::contains(trimmed, std::string_view("\0", 1))) continue;
        try {
            return {nlohmann::ordered_json::parse(trimmed, limit_depth), std::nullopt};
        } catch (const nlohmann::ordered_json::exception&) {
            // A candidate the reader refuses; the next one may still hold the document.
        }
    }
    return midv_failure("All JSON parsing strategies failed");
}

// Tries the most informative form first. "ICMD error 0x5: failed, syndrome number is: 0x1a2b"
// becomes "ICMD error 0x5, syndrome: 0x1a2b"; without the syndrome only the code is given.
std::optional<std::string> RegisterOperations::_extract_syndrome_number(std::string_view command_output) {
    static const core::Regex with_syndrome(
        R"(ICMD error (0x[0-9a-fA-F]+):.*syndrome number is: (0x[0-9a-fA-F]+))");
    static const core::Regex code_only(R"(ICMD error (0x[0-9a-fA-F]+))");
    if (const auto match = with_syndrome.search(command_output))
        return "ICMD error " + *match->group(1) + ", syndrome: " + *match->group(2);
    if (const auto match = code_only.search(command_output)) return "ICMD error " + *match->group(1);
    for (const auto& line : core::split(command_output, "\n")) {
        // Stripping before the test lets an indented "-E-" line count as well.
        std::string trimmed = core::strip(line);
        if (core::starts_with(trimmed, "-E-")) return trimmed;
    }
    return std::nullopt;
}

// Keeps "cannot tell" apart from "not required": a failed run, a missing row or an unreadable
// value gives nullopt, and false comes only from a number that was read.
std::optional<bool> RegisterOperations::get_mfrl_pci_rescan_required(const VTDevice& device) {
    const auto pdt_address = tools_device_path(device);
    if (!pdt_address) return std::nullopt;
    const std::string address = device.vt_pci_address();

    const std::string command = register_command(*pdt_address, "MFRL", "--get");
    const auto result = run_logged(device, command, device_id(device) + "_mfrl_pci_rescan_check");
    if (result.status != 0) {
        const auto summary = _extract_syndrome_number(result.output);
        print("WARN: Failed to query MFRL register for " + address + (summary ? ": " + *summary : ""));
        return std::nullopt;
    }
    const auto value_text = register_row_value(core::splitlines(result.output), "pci_rescan_required");
    if (!value_text) {
        print("WARN: pci_rescan_required field not found in MFRL register for " + address);
        return std::nullopt;
    }
    const auto number = parse_register_number(*value_text);
    if (!number) {
        print("WARN: Could not parse pci_rescan_required value '" + *value_text + "' for " + address);
        return std::nullopt;
    }
    // Only the value 1 asks for a rescan; any other number gives false.
    return *number == 1;
}

}  // namespace kora_installer::utils::device
