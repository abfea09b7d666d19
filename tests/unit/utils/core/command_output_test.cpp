/*
 * Checks the text for a timed-out command and the decoding of its two output streams.
 */
#include "kora_installer/utils/core/command_output.hpp"

#include <gtest/gtest.h>

namespace kora_installer::utils::core {
namespace {

TEST(TimedOutMessage, TheLimitReadsAsGivenIntegersWithoutAPoint) {
    // The type of the number matters, not just its value: the integer 120 prints without a point,
    // the double 60.0 keeps its ".0".
    const std::pair<Timeout, const char*> cases[] = {
        {120, "Command timed out after 120 seconds"},    {300, "Command timed out after 300 seconds"},
        {60.0, "Command timed out after 60.0 seconds"},  {60.5, "Command timed out after 60.5 seconds"},
        {0.25, "Command timed out after 0.25 seconds"},  {0, "Command timed out after 0 seconds"},
        {1e16, "Command timed out after 1e+16 seconds"},
    };
    for (const auto& [timeout, text] : cases) EXPECT_EQ(timed_out_message(timeout), text) << text;
}

TEST(DecodeCommandOutput, OneInvalidStreamTurnsOffLineEndTranslationForBoth) {
    // Both "\r\n" and a lone "\r" become "\n", so "\r\n\r\r\n" gives three.
    EXPECT_EQ(decode_command_output("a\r\n\r\r\n", "b\r"), "a\n\n\nb\n");
    EXPECT_EQ(decode_command_output("a\r\n", "\xff\r"), "a\r\n\xEF\xBF\xBD\r");
}

}  // namespace
}  // namespace kora_installer::utils::core
