/*
 * Shows the progress of a long BMC task either as a terminal bar or as log lines, chosen once by
 * the single-target flag. Each report is first reduced to a whole percent or to nothing, then
 * passed to one of the two displays. The bar is opened by the first report and lives until it is
 * finished or closed; the line display instead remembers the last percent and the time of its last
 * line. The two derived classes differ only in their texts, heartbeat interval and whether a
 * reported 100 finishes the bar.
 */
#include "kora_installer/utils/redfish/task_progress.hpp"

#include <algorithm>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/redfish_orchestration.hpp"

namespace kora_installer::utils::redfish {
namespace {

// At namespace scope because the display keeps a reference to its texts, not a copy.
const TaskProgressTexts kUploadTexts{" ISO upload", "[{}] ISO upload {}%",
                                     "[{}] still uploading ISO\u2026 ({}s, {})",
                                     core::REDFISH_UPLOAD_HEARTBEAT_S, false};
const TaskProgressTexts kPldmTexts{" staging", "[{}] PLDM staging {}%", "[{}] still staging\u2026 ({}s, {})",
                                   core::REDFISH_PLDM_STAGING_HEARTBEAT_S, true};

// The percent as the BMC sent it; only a JSON integer counts as reported.
std::optional<long long> whole_percent(const std::optional<Json>& percent) {
    // 40 is reported as 40, but 40.0 is a JSON float and counts as no percent, so the display
    // falls back to elapsed time.
    if (!percent || !percent->is_number_integer()) return std::nullopt;
    return percent->get<long long>();
}

}  // namespace

TaskProgressDisplay::TaskProgressDisplay(std::string host, bool single, const TaskProgressTexts& texts)
    : host_(std::move(host)), single_(single), texts_(texts) {}

void TaskProgressDisplay::on_task_progress(const std::optional<Json>& percent,
                                           const std::optional<std::string>& /*state*/, double elapsed_s) {
    if (single_)
        update_bar(whole_percent(percent), elapsed_s);
    else
        update_lines(whole_percent(percent), elapsed_s);
}

void TaskProgressDisplay::update_bar(std::optional<long long> percent, double elapsed_s) {
    if (!bar_)
        bar_.emplace(infrastructure::ProgressBarSettings{100, host_ + texts_.bar_suffix, "%",
                                                         infrastructure::ProgressRight::count_with_unit});
    if (percent) {
        const bool finished = texts_.finish_at_100 && *percent >= 100;
        bar_->set_postfix(finished ? "done" : "");
        // The bar runs from 0 to 100, so a reported 120 is drawn as 100 and -5 as 0.
        bar_->set_count(static_cast<double>(std::clamp<long long>(*percent, 0, 100)));
        if (finished) {
            bar_->close();
            bar_.reset();
        }
        return;
    }
    // Without a percent the count stays where it was and only the elapsed time moves: 12.7 s shows
    // as "12s, BMC % n/a".
    bar_->set_postfix(std::to_string(static_cast<long long>(elapsed_s)) + "s, BMC % n/a");
    bar_->refresh();
}

void TaskProgressDisplay::update_lines(std::optional<long long> percent, double elapsed_s) {
    auto& log = infrastructure::get_logger(ORCHESTRATION_LOGGER);
    // Any change is logged, a drop included. Each such line also restarts the heartbeat interval.
    if (percent && percent != last_pct_) {
        // The format is picked at run time, so its placeholders are not checked at compile time:
        // this line must suit a host and a number, the heartbeat line a host, seconds and a text.
        log.info(fmt::runtime(texts_.percent_line), host_, *percent);
        last_pct_ = percent;
        last_emit_s_ = elapsed_s;
        return;
    }
    // With an interval of 30 s and the last line at 50 s, the next heartbeat comes with the first
    // report at 80 s or later.
    if (elapsed_s - last_emit_s_ >= texts_.heartbeat_s) {
        const std::string progress = last_pct_ ? std::to_string(*last_pct_) + "%" : std::string("BMC % n/a");
        log.info(fmt::runtime(texts_.heartbeat_line), host_, static_cast<long long>(elapsed_s), progress);
        last_emit_s_ = elapsed_s;
    }
}

// Does nothing when no bar is open, as in line mode or after a reported 100 has finished it, so a
// repeated call is harmless.
void TaskProgressDisplay::close() {
    if (!bar_) return;
    bar_->set_postfix("done");
    bar_->set_count(100);
    bar_->close();
    bar_.reset();
}

_UploadProgress::_UploadProgress(std::string host, bool single)
    : TaskProgressDisplay(std::move(host), single, kUploadTexts) {}
_PldmTaskProgress::_PldmTaskProgress(std::string host, bool single)
    : TaskProgressDisplay(std::move(host), single, kPldmTexts) {}

}  // namespace kora_installer::utils::redfish
