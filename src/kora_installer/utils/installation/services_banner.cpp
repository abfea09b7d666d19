/*
 * Shows the tool's version on the console as a one-row grid, then lays out a fuller grid of
 * service versions as text and passes that to write_to_file rather than printing it.
 */
#include <string>

#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"
#include "kora_installer/utils/output/report_console.hpp"
#include "kora_installer/utils/output/text_table.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::installation {

void print_services(std::string_view tool_version) {
    const std::string version(tool_version);
    infrastructure::print();
    // Its cells are scrubbed before the layout, so a one-letter secret cannot push a row out of its frame.
    output::print_report_grid(std::vector<output::TableRow>{{"Tool version", version}});

    const std::vector<output::TableRow> services = {
        {"Tool version", version},
        {"tbus", core::get_tbus_version()},
        {"kvl", core::get_pdt_version()},
        {core::get_runtime_name(), core::get_runtime_version()},
    };
    // format_grid returns the layout as a string instead of printing it, so the heading can be put
    // in front; the versions above are asked for on each call.
    const std::string table =
        output::format_grid(services, std::vector<std::string>{"Service name", "Version"});
    write_to_file("system_services", "print_services", "System Services Information:\n" + table);
}

}  // namespace kora_installer::utils::installation
