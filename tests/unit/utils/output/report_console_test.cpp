#include "kora_installer/utils/output/report_console.hpp"

#include <gtest/gtest.h>

#include <sstream>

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

}  // namespace
}  // namespace kora_installer::utils::output
