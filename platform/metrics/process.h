#pragma once
// Figures of the running process, read from /proc at scrape time.
#include "platform/metrics/registry.h"

namespace platform::metrics {

// Writes process_cpu_seconds_total, process_resident_memory_bytes, process_virtual_memory_bytes,
// process_open_fds, process_max_fds and process_start_time_seconds: the standard names, so register
// it with Registry::Names::kStandard.
void CollectProcess(Exposition& out);

}  // namespace platform::metrics
