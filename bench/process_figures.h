#pragma once
// What a benchmarked process measures of itself: its CPU time (all threads) and its peak
// resident memory. Shared by the bare window and the game driver, so both count alike.

#include <QFile>
#include <ctime>

namespace zumbelo::bench {

inline qint64 cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// VmHWM of /proc/self/status in KiB; -1 when it cannot be read.
inline qint64 peakRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &l : f.readAll().split('\n')) {
        if (l.startsWith("VmHWM:"))
            return l.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace zumbelo::bench
