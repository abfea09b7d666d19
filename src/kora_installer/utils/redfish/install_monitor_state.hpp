// What the installation monitor makes of the BMC's answers, apart from the polling: the BootProgress
// state of a system body, the POST-code entries not yet reported, and the time-out text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::redfish {

// (boot index, code index) of an entry id "B<boot>-<code>"; absent for any other id.
std::optional<std::pair<long long, long long>> parse_entry_id(std::string_view entry_id);

// What has been reported of the POST codes: only the newest boot present in a read is reported, each
// entry once, in code order; a boot index that changes (either way) restarts at that boot's first entry.
class PostCodeCursor {
  public:
    // The entries of one read not reported yet, in report order; entries that are not maps throw
    // std::invalid_argument.
    std::vector<Json> new_entries(const Json& entries);

    std::optional<long long> boot() const { return boot_; }
    long long last_idx() const { return last_idx_; }

  private:
    std::optional<long long> boot_;
    long long last_idx_ = -1;
};

// BootProgress.LastState of a system body; absent when missing, null or empty ("BootProgress" absent,
// null or empty counts as {}). A "BootProgress" that is no map throws std::invalid_argument.
std::optional<std::string> boot_progress_state(const Json& system_body);

// The first non-empty of the entry's "Message" and "Name", else "".
std::string post_code_message(const Json& entry);

// "install monitoring exceeded its 3600s wall-clock budget without completing (last BootProgress=...)".
std::string monitor_timeout_text(double max_wall_s, const std::optional<std::string>& last_state);

}  // namespace kora_installer::utils::redfish
