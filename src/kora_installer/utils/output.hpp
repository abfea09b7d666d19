// The output package in one include: every console report and YAML result document of the in-band modes.
// The colour escapes, the comparison collector and the document builders stay with their modules.
#pragma once

#include "kora_installer/utils/output/device_tables.hpp"
#include "kora_installer/utils/output/display.hpp"
#include "kora_installer/utils/output/firmware_comparison_report.hpp"
#include "kora_installer/utils/output/firmware_documents.hpp"
#include "kora_installer/utils/output/host_info_report.hpp"
#include "kora_installer/utils/output/hw_fault_warning.hpp"
#include "kora_installer/utils/output/info_documents.hpp"
#include "kora_installer/utils/output/kora_info_report.hpp"
#include "kora_installer/utils/output/nic_fw_update_report.hpp"
#include "kora_installer/utils/output/running_firmware_report.hpp"
#include "kora_installer/utils/output/upgrade_results_document.hpp"
#include "kora_installer/utils/output/upgrade_summary_report.hpp"
#include "kora_installer/utils/output/verification_tables.hpp"
