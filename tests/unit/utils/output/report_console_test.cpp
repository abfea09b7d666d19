#include "kora_installer/utils/output/report_console.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "kora_installer/utils/infrastructure/secret_registry.hpp"
#include "support/captured_stdout.hpp"

namespace kora_installer::utils::output {
namespace {

// A report table's cells keep the program's colours; whatever a cell read from outside holds is spelled out
// on the terminal, one line per cell so the columns still line up, while the log keeps the cells as read.
TEST(ReportConsole, TablesSpellOutEachCellAndKeepTheProgramsColours) {
    const std::string hostile = "SN\r\nFAKE\x1b[2J\x07";
    const std::vector<ReportRow> rows = {
        {"serial", hostile}, {"version", ReportCell(std::string("1.0\x1b]0;t\x07"), Colour::GREEN_BG)}};
    for (const bool grid : {true, false}) {
        SCOPED_TRACE(grid ? "grid" : "simple");
        kora_installer::testing::CapturedStdout out;
        grid ? print_report_grid(rows, {"Field", "Value"}) : print_report_table(rows, {"Field", "Value"});

        const std::string terminal = out.text();
        EXPECT_NE(terminal.find("SN\\r\\nFAKE\\x1b[2J\\x07"), std::string::npos) << terminal;
        EXPECT_NE(terminal.find("\x1b[42m1.0\\x1b]0;t\\x07\x1b[0m"), std::string::npos) << terminal;
        std::string without_colours = terminal;
        for (const std::string colour : {"\x1b[42m", "\x1b[0m"})
            for (auto at = without_colours.find(colour); at != std::string::npos;
                 at = without_colours.find(colour))
                without_colours.erase(at, colour.size());
        EXPECT_EQ(without_colours.find_first_of("\x1b\r\x07"), std::string::npos) << terminal;
        std::istringstream lines(without_colours);
        std::size_t count = 0;
        std::size_t width = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            if (count == 0) width = visible_width(line);
            EXPECT_EQ(visible_width(line), width) << line;
        }
        EXPECT_EQ(count, grid ? 7u : 4u) << terminal;

        EXPECT_NE(out.log_text().find("SN\r"), std::string::npos) << out.log_text();
        EXPECT_NE(out.log_text().find("\x1b[42m1.0\x1b]0;t\x07\x1b[0m"), std::string::npos) << out.log_text();
    }
}

// The cells are scrubbed before they are coloured and laid out: a password that is a digit of the colour
// reset or a letter of the mask leaves the colours whole, one mask per occurrence and the columns lined
// up, on the terminal and in the run log alike.
TEST(ReportConsole, ASecretInACellLeavesTheColoursTheBordersAndTheMasksWhole) {
    for (const std::string password : {"0", "E", "-", "|"}) {
        SCOPED_TRACE(password);
        const auto secret = std::make_shared<infrastructure::Redactor>(
            std::vector<infrastructure::SecretForm>{{password, std::string(infrastructure::REDACTION_MASK)}});
        infrastructure::register_redactor(secret);
        kora_installer::testing::CapturedStdout out;
        print_report_grid({{"BMC", ReportCell(std::string("VT4-26.04-0 E"), Colour::GREEN_BG)},
                           {"NIC", ReportCell(std::string("32.40.1000"), Colour::RED_BG)}},
                          {"Component", "Running"});
        infrastructure::unregister_redactor(secret.get());
        for (const std::string& copy : {out.text(), out.log_text()}) {
            EXPECT_NE(copy.find("\x1b[42m"), std::string::npos) << copy;
            EXPECT_NE(copy.find("\x1b[0m"), std::string::npos) << copy;
            EXPECT_EQ(copy.find("\x1b[***"), std::string::npos) << copy;
            std::string unmasked = copy;
            for (auto at = unmasked.find(infrastructure::REDACTION_MASK); at != std::string::npos;
                 at = unmasked.find(infrastructure::REDACTION_MASK))
                unmasked.erase(at, infrastructure::REDACTION_MASK.size());
            EXPECT_EQ(unmasked.find("***"), std::string::npos) << "no mask in a mask: " << copy;
            std::istringstream lines(copy);
            std::size_t width = 0;
            for (std::string line; std::getline(lines, line);) {
                if (line.empty()) continue;
                for (const std::string colour : {"\x1b[42m", "\x1b[41m", "\x1b[0m"})
                    for (auto at = line.find(colour); at != std::string::npos; at = line.find(colour))
                        line.erase(at, colour.size());
                if (width == 0) width = visible_width(line);
                EXPECT_EQ(visible_width(line), width) << copy;
            }
        }
    }
}

}  // namespace
}  // namespace kora_installer::utils::output
