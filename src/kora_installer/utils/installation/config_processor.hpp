// The user's configuration file (-c) turned into one configuration file per card for the install tool:
// the settings for every card merged with those meant for the card alone. Two forms are read, chosen by
// the file name's extension: a YAML document (.yaml, .yml) and the older line-based text form (.cfg).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/utils/core/yaml11_document.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::installation {

// An extension that is not accepted, a YAML document whose structure breaks the form's rules, a value
// that has no form in a per-card file, an unusable boot-channel name, or a file that cannot be read or
// written. The text is one line.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes "/tmp/" + boot-channel name + "-vt.cfg" for each card and records it as the card's
// `device_config_file`, only once the file is complete. The install tool runs the file's content as
// root, so the file is always made anew by this run, mode 0600, and whatever stood at its path before
// (a file, a symbolic link) is removed first, never written through. A card without a boot-channel name
// is reported ("ERROR: Device <address> is missing a 'tbus_device' attribute.") and gets no file; a name
// that is not "tbus" and digits throws. The YAML document is read once, before any card; the text form
// afresh for every card. Errors are not caught: files written for earlier cards stay.
void generate_device_cfg(const device::VTDeviceList& vt_devices, const std::string& config_file_path);

// The document of a YAML configuration file, read with YAML 1.1 safe-loading rules. Throws
// core::YamlReadError or ConfigError (file not readable), naming the file.
core::YamlNodePtr _load_yaml_config(const std::string& config_file_path);

// One card's configuration text from the YAML document: its variables as NAME=value lines, an empty line,
// then its methods as name() { ... } blocks; the card's own entries override the global ones in place.
// Pure; throws ConfigError for a structure the form does not allow.
std::string _generate_ini_content_from_yaml(const core::YamlNode& config_yaml, const std::string& tbus_id);

// One card's configuration text from a file of the text form: the card's own settings (lines with its
// "TBUS<N>_" prefix) and wrappers for its functions, a marker line, then the file without the lines that
// set an overridden name. A missing file prints "ERROR: File '<path>' not found." and ends the run with
// status 1; other read failures throw ConfigError.
std::string _legacy_config_processor(const std::string& config_file_path, const std::string& tbus);

// The lines of a configuration text: only line feeds, carriage returns and the two together end a line,
// and a break at the very end adds no empty line.
std::vector<std::string> _split_config_lines(std::string_view text);

// "/tmp/tbus0-vt.cfg" for "tbus0".
std::string device_config_path(const std::string& tbus_device);

// For tests: the directory in place of "/tmp".
void set_device_config_dir_for_tests(const std::string& dir);

}  // namespace kora_installer::utils::installation
