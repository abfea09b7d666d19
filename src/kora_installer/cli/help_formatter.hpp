// The usage line, the help page and the version text of a command line, in the usual layout of such
// pages: "usage: " and the options wrapped under the program name, the description, then one section per
// group with the invocations on the left and the wrapped help texts in a column on the right.
#pragma once

#include <string>

#include "kora_installer/cli/option_spec.hpp"

namespace kora_installer::cli {

// "usage: prog [-h] [-b IMAGE_BUNDLE] ...\n".
std::string format_usage(const ParserSpec& spec);
std::string format_help(const ParserSpec& spec);
// The version text, wrapped to the layout width, with one final "\n".
std::string format_version(const ParserSpec& spec);

}  // namespace kora_installer::cli
