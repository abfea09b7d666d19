#include "kora_installer/utils/redfish/task_progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/redfish_orchestration.hpp"

namespace kora_installer::utils::redfish {
namespace {

const TaskProgressTexts kUploadTexts{" ISO upload", "[{}] ISO upload {}%",
                                     "[{}] still uploading ISO\u2026 ({}s, {})",
                                     core::REDFISH_UPLOAD_HEARTBEAT_S, false};
const TaskProgressTexts kPldmTexts{" staging", "[{}] PLDM staging {}%", "[{}] still staging\u2026 ({}s, {})",
                                   core::REDFISH_PLDM_STAGING_HEARTBEAT_S, true};

// The percent as the BMC sent it; only a JSON integer counts as reported.
std::optional<long long> whole_percent(const std::optional<Json>& percent) {
    if (!percent || !percent->is_number_integer()) return std::nullopt;
    return percent->get<long long>();
}

}  // namespace

std::size_t terminal_columns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

TerminalBar::TerminalBar(int total, std::string description, std::string unit)
    : total_(total), description_(std::move(description)), unit_(std::move(unit)) {}

std::string TerminalBar::render(std::size_t width) const {
    const int pct = total_ > 0 ? static_cast<int>(100.0 * position_ / total_) : 0;
    std::string right = " ";
    right += std::to_string(position_);
    right += '/';
    right += std::to_string(total_);
    right += unit_;
    if (!suffix_.empty()) right += " [" + suffix_ + "]";
    const std::string left = description_ + ": " +
                             (pct < 10    ? "  "
                              : pct < 100 ? " "
                                          : "") +
                             std::to_string(pct) + "%|";
    const std::size_t used = left.size() + right.size() + 1;
    const std::size_t cells = width > used + 10 ? width - used : 10;
    const std::size_t filled = total_ > 0
                                   ? cells * static_cast<std::size_t>(std::clamp(position_, 0, total_)) /
                                         static_cast<std::size_t>(total_)
                                   : 0;
    return left + std::string(filled, '#') + std::string(cells - filled, ' ') + "|" + right;
}

void TerminalBar::redraw() {
    if (closed_) return;
    std::string line = "\r";
    line += render(terminal_columns() - 1);
    line += "\x1b[K";
    infrastructure::write_terminal(line);
}

void TerminalBar::close() {
    if (closed_) return;
    redraw();
    closed_ = true;
    infrastructure::write_terminal("\n");
}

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
    if (!bar_) bar_ = std::make_unique<TerminalBar>(100, host_ + texts_.bar_suffix, "%");
    if (percent) {
        bar_->set_position(static_cast<int>(std::clamp<long long>(*percent, 0, 100)));
        if (texts_.finish_at_100 && *percent >= 100) {
            bar_->set_suffix("done");
            bar_->close();
            bar_.reset();
            return;
        }
        bar_->set_suffix("");
    } else {
        bar_->set_suffix(std::to_string(static_cast<long long>(elapsed_s)) + "s, BMC % n/a");
    }
    bar_->redraw();
}

void TaskProgressDisplay::update_lines(std::optional<long long> percent, double elapsed_s) {
    auto& log = infrastructure::get_logger(ORCHESTRATION_LOGGER);
    if (percent && percent != last_pct_) {
        log.info(fmt::runtime(texts_.percent_line), host_, *percent);
        last_pct_ = percent;
        last_emit_s_ = elapsed_s;
        return;
    }
    if (elapsed_s - last_emit_s_ >= texts_.heartbeat_s) {
        const std::string progress = last_pct_ ? std::to_string(*last_pct_) + "%" : std::string("BMC % n/a");
        log.info(fmt::runtime(texts_.heartbeat_line), host_, static_cast<long long>(elapsed_s), progress);
        last_emit_s_ = elapsed_s;
    }
}

void TaskProgressDisplay::close() {
    if (!bar_) return;
    bar_->set_position(100);
    bar_->set_suffix("done");
    bar_->close();
    bar_.reset();
}

_UploadProgress::_UploadProgress(std::string host, bool single)
    : TaskProgressDisplay(std::move(host), single, kUploadTexts) {}
_PldmTaskProgress::_PldmTaskProgress(std::string host, bool single)
    : TaskProgressDisplay(std::move(host), single, kPldmTexts) {}

}  // namespace kora_installer::utils::redfish
