#pragma once

#include <memory>
#include <string>
#include <vector>

#include "installer/Backlog.h"
#include "installer/HardwareDetection.h"
#include "installer/Printer.h"

namespace velko::installer::application {

struct EnvironmentAnalysisResult {
    HardwareDetection hardware;
    // Chains first, then drivers, then Java.
    std::vector<std::shared_ptr<BacklogItem>> items;
    // Titles of the sections that failed and were skipped; the analysis went on.
    std::vector<std::wstring> failedSections;
    // True when the token section failed, so "no device" in hardware is not
    // an answer.
    bool hardwareSectionFailed = false;
};

// Probes the computer section by section, printing the report through the
// printer from the calling thread.
EnvironmentAnalysisResult runEnvironmentAnalysis(Printer& printer);

}  // namespace velko::installer::application
