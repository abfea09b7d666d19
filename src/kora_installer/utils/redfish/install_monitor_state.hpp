// What the installation monitor makes of the BMC's answers, apart from the polling: the BootProgress
// state of a system body, the POST-code entries not yet reported, and the time-out text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kora_installer/utils/redfish/json_text.hpp"
#include "kora_installer/utils/redfish/reply_shape.hpp"

namespace kora_installer::utils::redfish {

// (boot index, code index) of an entry id "B<boot>-<code>"; absent for any other id.
std::optional<std::pair<long long, long long>> parse_entry_id(std::string_view entry_id);

// What has been reported of the POST codes: only the newest boot present in a read is reported, each
// entry once, in code order; a boot index that changes (either way) restarts at that boot's first entry.
class PostCodeCursor {
  public:
    // The entries of one read not reported yet, in report order (post_code_entries has checked that they
    // are maps; anything else has no id and is left out).
    std::vector<Json> new_entries(const Json& entries);

    std::optional<long long> boot() const { return boot_; }
    long long last_idx() const { return last_idx_; }

  private:
    std::optional<long long> boot_;
    long long last_idx_ = -1;
};

// BootProgress.LastState of a system body; absent when missing, null or empty ("BootProgress" absent,
// null or empty counts as {}). A "BootProgress" that is no map throws RedfishResponseError naming the
// reply.
std::optional<std::string> boot_progress_state(const Json& system_body, const ReplySource& source);

// The "Members" of a POST-code entries body (absent, null or empty: none). Members that are no list, or
// an entry that is no map, throw RedfishResponseError naming the reply.
Json post_code_entries(const Json& entries_body, const ReplySource& source);

// The first non-empty of the entry's "Message" and "Name", else "".
std::string post_code_message(const Json& entry);

// "install monitoring exceeded its 3600s wall-clock budget without completing (last BootProgress=...)".
std::string monitor_timeout_text(double max_wall_s, const std::optional<std::string>& last_state);

}  // namespace kora_installer::utils::redfish
