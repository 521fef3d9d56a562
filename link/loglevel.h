// The levels of log lines, syslog's numbers: the layers below the collector
// report through callbacks taking an int, the collector's log writes them as
// its LogLevel.
#pragma once

namespace qta::loglevel {

constexpr int kError = 3, kWarning = 4, kNotice = 5, kInfo = 6;

} // namespace qta::loglevel
