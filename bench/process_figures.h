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

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when it cannot be read.
inline qint64 statusKb(const QByteArray &field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray head = field + ':';
    for (const QByteArray &l : f.readAll().split('\n')) {
        if (l.startsWith(head))
            return l.mid(head.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Peak resident memory in KiB.
inline qint64 peakRssKb() { return statusKb("VmHWM"); }
// Resident memory now, in KiB.
inline qint64 rssKb() { return statusKb("VmRSS"); }

} // namespace zumbelo::bench
