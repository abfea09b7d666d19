// How a finished command's raw streams and a time-out become the runner's text. Pure functions, kept
// apart from the process handling so that they can be checked without running anything.
#pragma once

#include <string>
#include <string_view>

#include "kora_installer/utils/core/timeout.hpp"

namespace kora_installer::utils::core {

// Standard output followed by standard error. When both are valid UTF-8 they are taken as text with
// "\r\n" and lone "\r" turned into "\n"; otherwise both are decoded with U+FFFD for every ill-formed
// sequence and their line ends are left as they are.
std::string decode_command_output(std::string_view standard_output, std::string_view standard_error);

// "Command timed out after 120 seconds", the value as str() prints it: an integer as such, a
// floating-point value as a float ("60.0", "60.5").
std::string timed_out_message(Timeout timeout);

}  // namespace kora_installer::utils::core
