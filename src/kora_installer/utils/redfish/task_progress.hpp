// What the operator watches while a BMC works on a long task: with one target a bar on the real terminal
// (never in the run log), with several one log line per new percent and a heartbeat line when nothing
// new came for a while.
#pragma once

#include <optional>
#include <string>

#include "kora_installer/utils/infrastructure/progress_bar.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::redfish {

struct TaskProgressTexts {
    const char* bar_suffix;      // " ISO upload"
    const char* percent_line;    // "[{}] ISO upload {}%"
    const char* heartbeat_line;  // "[{}] still uploading ISO… ({}s, {})"
    double heartbeat_s;
    bool finish_at_100;
};

class TaskProgressDisplay {
  public:
    TaskProgressDisplay(std::string host, bool single, const TaskProgressTexts& texts);
    void on_task_progress(const std::optional<Json>& percent, const std::optional<std::string>& state,
                          double elapsed_s);
    void close();

  private:
    void update_bar(std::optional<long long> percent, double elapsed_s);
    void update_lines(std::optional<long long> percent, double elapsed_s);

    std::string host_;
    bool single_;
    const TaskProgressTexts& texts_;
    std::optional<infrastructure::ProgressBar> bar_;
    std::optional<long long> last_pct_;
    double last_emit_s_ = 0.0;
};

class _UploadProgress : public TaskProgressDisplay {
  public:
    _UploadProgress(std::string host, bool single);
};

class _PldmTaskProgress : public TaskProgressDisplay {
  public:
    _PldmTaskProgress(std::string host, bool single);
};

}  // namespace kora_installer::utils::redfish
