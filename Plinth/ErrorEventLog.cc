/*
 * Keeps one process-wide atomic logger pointer that starts out at the bridge's function, so
 * logging needs no earlier install call.
 */
#include "Plinth/ErrorEventLog.h"

#include <atomic>

#include "Plinth/CCWEventLogBridge.h"

namespace Brenmoor::CoreLibrary {

namespace {
std::atomic<ErrorEventLogger> g_logger{&LogErrorEventThroughBridge};
}

ErrorEventLogger SetErrorEventLogger(ErrorEventLogger logger) { return g_logger.exchange(logger); }

ErrorEventLogger GetErrorEventLogger() { return g_logger.load(); }

}  // namespace Brenmoor::CoreLibrary
