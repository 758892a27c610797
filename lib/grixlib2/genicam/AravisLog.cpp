// Aravis's own log messages: never on the program's console.
#include <cstdio>
#include <mutex>

#include "CameraDevice.h"
#include "LibraryLog.h"

static void WriteLogToStandardError(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    std::fprintf(stderr, "%s: %s\n", domain ? domain : "camera", message);
}

static void DropLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void QuietAravisLog() {
    static std::once_flag once;
    // The handler is process-wide, so it is installed once however many opens and discoveries come
    // here. LibraryLogWanted is asked only on that first call; its answer then holds.
    std::call_once(once,
                   [] { g_log_set_default_handler(LibraryLogWanted() ? WriteLogToStandardError : DropLog, nullptr); });
}
