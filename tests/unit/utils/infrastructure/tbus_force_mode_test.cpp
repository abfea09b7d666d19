/*
 * Checks the text side of the FORCE_MODE edit without touching a file: scan_force_mode reports
 * which setting decides, and with_force_mode_enabled returns the edited text, or nullopt when
 * nothing needs writing. The table feeds whole configurations through one parameterised test, and
 * a separate test looks at the scan's three result fields. Both follow the same precedence, in
 * which an active setting outranks a commented one and the last of its kind decides.
 */
#include "kora_installer/utils/infrastructure/tbus_force_mode.hpp"

#include <gtest/gtest.h>

namespace kora_installer::utils::infrastructure {
namespace {

struct EditCase {
    const char* what;
    const char* config;
    std::optional<std::string> edited;  // nullopt: already in force mode, nothing to write
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EditCase. It makes a case show up by its description.
void PrintTo(const EditCase& c, std::ostream* out) {
    *out << c.what;
}

class ForceModeEdit : public ::testing::TestWithParam<EditCase> {};

// Comparing optionals keeps "nothing to write" (nullopt) apart from a text that was returned
// unchanged.
TEST_P(ForceModeEdit, TurnsForceModeOnWithTheSmallestChange) {
    EXPECT_EQ(with_force_mode_enabled(GetParam().config), GetParam().edited) << GetParam().what;
}

// A commented line counts as a setting only if nothing but blanks follows the digit, while an
// active line may carry more text. With commented 1, 0, 0 the last one decides, so both commented
// 0 lines become active and the commented 1 stays. When no setting is found, a line is appended,
// after a line break if the text lacks one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForceModeEdit,
    ::testing::Values(
        EditCase{"no setting", "TIMEOUT 5\n", "TIMEOUT 5\nFORCE_MODE 1\n"},
        EditCase{"no final line break", "TIMEOUT 5", "TIMEOUT 5\nFORCE_MODE 1\n"},
        EditCase{"empty file", "", "FORCE_MODE 1\n"},
        EditCase{"commented 0", "#FORCE_MODE 0\n", "FORCE_MODE 1\n"},
        EditCase{"active 0 keeps what follows", "FORCE_MODE\t0 # keep\n", "FORCE_MODE\t1 # keep\n"},
        EditCase{"commented 1 with blank", "# FORCE_MODE 1\n", "FORCE_MODE 1\n"},
        EditCase{"active 1", "A\nFORCE_MODE 1\nB\n", std::nullopt},
        EditCase{"only the first digit counts", "FORCE_MODE 10\n", std::nullopt},
        EditCase{"an active setting decides over later comments", "FORCE_MODE 1\n#FORCE_MODE 0\n",
                 std::nullopt},
        EditCase{"the last commented setting decides, every line in its state is edited",
                 "#FORCE_MODE 1\n#FORCE_MODE 0\n#FORCE_MODE 0\n",
                 "#FORCE_MODE 1\nFORCE_MODE 1\nFORCE_MODE 1\n"},
        EditCase{"the active setting is edited, a commented one stays", "FORCE_MODE 0\n#FORCE_MODE 1\n",
                 "FORCE_MODE 1\n#FORCE_MODE 1\n"},
        EditCase{"prose after an active 0 stays prose",
                 "FORCE_MODE 0\n# FORCE_MODE 1 lets the host own the boot channel.\n",
                 "FORCE_MODE 1\n# FORCE_MODE 1 lets the host own the boot channel.\n"},
        EditCase{"a commented setting with prose after it is no setting", "#FORCE_MODE 0 was the default\n",
                 "#FORCE_MODE 0 was the default\nFORCE_MODE 1\n"},
        EditCase{"blanks after a commented setting", "# FORCE_MODE 0 \t\n", "FORCE_MODE 1 \t\n"},
        EditCase{"indented comment is recognised and edited", "  # FORCE_MODE 0\n", "  FORCE_MODE 1\n"},
        EditCase{"prose mentioning the setting is no setting", "# Set FORCE_MODE 1 to force boot\n",
                 "# Set FORCE_MODE 1 to force boot\nFORCE_MODE 1\n"},
        EditCase{"prose stays while the setting is un-commented",
                 "# Set FORCE_MODE 1 to force boot\n#FORCE_MODE 1",
                 "# Set FORCE_MODE 1 to force boot\nFORCE_MODE 1"},
        EditCase{"other digits are no setting", "FORCE_MODE 2\n", "FORCE_MODE 2\nFORCE_MODE 1\n"}));

TEST(ScanForceMode, TheLastActiveSettingDecidesThenTheLastCommentedOne) {
    // Two active lines, 0 then 1, give mode 1. The commented 0 below them has no say.
    auto state = scan_force_mode("FORCE_MODE 0\nFORCE_MODE 1 # on\n\t#  FORCE_MODE   0\nOTHER 1\n");
    EXPECT_TRUE(state.found);
    EXPECT_FALSE(state.is_commented);
    EXPECT_EQ(state.mode, 1);
    // The third line has prose after its digit and is passed over, so the second line decides with
    // mode 0.
    state = scan_force_mode("#FORCE_MODE 1\n\t#  FORCE_MODE   0\n# FORCE_MODE 1 is the default\n");
    EXPECT_TRUE(state.found);
    EXPECT_TRUE(state.is_commented);
    EXPECT_EQ(state.mode, 0);
    // A setting needs a blank between name and digit, and it needs the digit.
    EXPECT_FALSE(scan_force_mode("FORCE_MODE1\n# FORCE_MODE\n").found);
}

}  // namespace
}  // namespace kora_installer::utils::infrastructure
