#include "kora_installer/utils/infrastructure/progress_bar.hpp"

#include <gtest/gtest.h>

#include "support/captured_fds.hpp"
#include "support/captured_stdout.hpp"
#include "support/registered_secret.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

TEST(ProgressLineTest, LayoutFillsTheWidthAndShowsCountsAsGiven) {
    const ProgressBarSettings burn{100, "  [0000:21:00.0] Burning NIC FW", "%",
                                   ProgressRight::count_with_unit};
    const ProgressBarSettings cards{3, "   3 activation(s)"};
    struct Case {
        const ProgressBarSettings* settings;
        double count;
        double elapsed;
        std::size_t width;
        std::string line;
        const char* postfix = "";
    };
    for (const Case& c : std::vector<Case>{
             {&burn, 0, 0, 50, "  [0000:21:00.0] Burning NIC FW:   0%|    | 0/100%"},
             {&burn, 50, 0, 52, "  [0000:21:00.0] Burning NIC FW:  50%|██▌  | 50/100%"},
             {&burn, 104, 0, 53, "  [0000:21:00.0] Burning NIC FW: 104%|█████| 104/100%"},
             {&burn, 100, 0, 60, "  [0000:21:00.0] Burning NIC FW: 100%|█████| 100/100% [done]", "done"},
             {&cards, 0, 0, 40, "   3 activation(s):   0%|| 0/3 [00:00<?]"},
             {&cards, 1, 2, 52, "   3 activation(s):  33%|██▋     | 1/3 [00:02<00:04]"},
             {&cards, 2, 0, 48, "   3 activation(s):  67%|██▋ | 2/3 [00:00<00:00]"},
         }) {
        EXPECT_EQ(render_progress_line(*c.settings, c.count, c.elapsed, c.width, c.postfix), c.line);
    }
}

TEST(ProgressBarTest, LinesAboveTheBarGoThroughStandardOutputAndTheBarOnlyToTheTerminal) {
    const testing::CapturedFds terminal;
    testing::CapturedStdout out;
    {
        ProgressBar bar({2, "   2 activation(s)"});
        bar.print_above("1/2 done: Device 0000:03:00.0 - SUCCESS");
        bar.update(1);
        bar.close();
        bar.update(1);  // after close nothing more is drawn
    }
    EXPECT_EQ(out.text(), "1/2 done: Device 0000:03:00.0 - SUCCESS\n");
    const std::string drawn = terminal.out();
    EXPECT_EQ(drawn.rfind("\r\x1b[K"), drawn.find("\r\x1b[K"))
        << "the bar line is cleared once, for the line";
    EXPECT_NE(drawn.find(" 1/2 ["), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find(" 2/2 ["), std::string::npos) << drawn;
    EXPECT_EQ(drawn.back(), '\n');
}

// A description or postfix may carry a card's or a BMC's text: on the terminal its control characters are
// spelled out, and the line still keeps to the terminal's width. The bar's own redraw controls stay.
TEST(ProgressBarTest, ForeignTextInTheBarIsSpelledOutAndMeasuredAsShown) {
    const std::string hostile = "VT\x1b[2J\r\n\t";
    const std::string shown = "VT\\x1b[2J\\r\\n\\t";
    EXPECT_EQ(render_progress_line({1, hostile}, 0, 0, 40, hostile),
              shown + ":   0%|| 0/1 [00:00<?] [" + shown + "]");

    const testing::CapturedFds terminal;
    testing::CapturedStdout out;
    {
        ProgressBar bar({1, hostile});
        bar.set_postfix(hostile);
        bar.print_above("a line");
        bar.close();
    }
    const std::string drawn = terminal.out();
    std::string controls;
    for (const char c : drawn)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) controls.push_back(c);
    EXPECT_EQ(controls, "\r\r\x1b\r\r\n") << "draw, erase, draw, final draw, end of line";
    EXPECT_NE(drawn.find(shown + ": "), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("[" + shown + "]"), std::string::npos) << drawn;
}

// The bar scrubs the texts it is given, before it lays them out: a one-digit password leaves the bar's own
// counts and percentages alone.
TEST(ProgressBarTest, ASecretInTheBarsTextsIsMaskedAndItsOwnDigitsStay) {
    const testing::RegisteredSecret secret("1");
    EXPECT_EQ(render_progress_line({1, "BMC 10.0.0.1"}, 1, 0, 60, "try 1"),
              "BMC ***0.0.0.***: 100%|████████| 1/1 [00:00<00:00] [try ***]");
}

}  // namespace
}  // namespace kora_installer::utils::infrastructure
