// One changing flow's attempt on one BMC (PLDM staging, ISO install): the result record, the lines of
// the BMC's event log, the inventory once discovery captured it and the versions before and after.
// However the attempt ends, the event log and the results document are written; a Redfish failure
// ends it as "failed" with its one-line summary, and any other failure travels on after the writing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kora_installer/utils/redfish/inventory.hpp"
#include "kora_installer/utils/redfish/redfish_orchestration.hpp"

namespace kora_installer::utils::redfish {

// Writes a flow's results document: host, inventory, versions before and after, status, error, folder.
using ResultsExport = void (*)(const std::string&, const Inventory&, const Json&, const Json&,
                               const std::string&, const std::optional<std::string>&,
                               const std::optional<std::string>&);

struct BmcFlowKind {
    const char* event_log;  // the BMC's event log: "iso_install"
    const char* failure;    // how a failed attempt is logged: "ISO install"
    const char* document;   // the results document in the warning when there is none: "ISO"
    ResultsExport export_results;
};

class BmcAttempt {
  public:
    BmcAttempt(std::string host, const BmcFlowKind& kind, std::optional<std::string> export_dir);
    BmcAttempt(const BmcAttempt&) = delete;
    BmcAttempt& operator=(const BmcAttempt&) = delete;

    const std::string& host() const { return host_; }
    BmcRunResult& record() { return record_; }

    // A line of the BMC's event log.
    void event(const std::string& message);
    // The same text as an INFO line of the run, after the host, and as an event.
    void step(const std::string& message);

    // Keeps the inventory discovery returned: from now on a results document is written.
    const Inventory& capture(Inventory inventory);
    // Announces the connection and keeps the versions before the change, also as the pre-install snapshot.
    void connected();
    // Keeps the versions after the change, also as the post-install snapshot.
    void read_back(const Inventory& post);

    // Runs `attempt`, then `cleanup` and the writing, on every path; returns the record.
    BmcRunResult run(const std::function<void()>& attempt, const std::function<void()>& cleanup = {});

  private:
    void finish();

    std::string host_;
    const BmcFlowKind& kind_;
    std::optional<std::string> export_dir_;
    BmcRunResult record_;
    std::vector<std::string> events_;
    std::optional<Inventory> inventory_;
    Json pre_fw_ = Json::object();
    Json post_fw_ = Json::object();
};

}  // namespace kora_installer::utils::redfish
