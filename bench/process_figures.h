#pragma once
// What a benchmarked process measures of itself: its CPU time (all threads), its peak resident
// memory and where its resident memory lies (/proc/self/smaps). Shared by the bare window, the
// game driver and the game agent, so all count alike.

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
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

// /proc/self/smaps summed per mapping: a file's path, "[heap]", "[stack]", or "[anon]" for the
// nameless ones. {rssKb, privateKb, sharedKb, anonymousKb, mappings: [{mapping, rssKb,
// privateKb, sharedKb}]}, the mappings of at least `minKb` resident, largest first. Private
// pages are this process's own (heap, written data, file pages no other process maps); shared
// ones are also mapped by another process (libraries, fonts).
inline QJsonObject smapsSummary(qint64 minKb = 256)
{
    struct Sum {
        qint64 rss = 0, priv = 0, shared = 0;
    };
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, Sum> by;
    Sum total;
    qint64 anon = 0;
    QString current;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        if (raw.isEmpty())
            continue;
        const int colon = raw.indexOf(':');
        const QByteArray key = colon > 0 ? raw.left(colon) : QByteArray();
        if (key.isEmpty() || key.contains('-') || key.contains(' ')) {   // "start-end perms offset dev inode [name]"
            const QList<QByteArray> parts = raw.simplified().split(' ');
            current = parts.size() >= 6 ? QString::fromUtf8(parts.mid(5).join(' ')) : QStringLiteral("[anon]");
            continue;
        }
        const qint64 kb = raw.mid(colon + 1).trimmed().split(' ').first().toLongLong();
        Sum &s = by[current];
        if (key == "Rss") {
            s.rss += kb;
            total.rss += kb;
        } else if (key == "Private_Clean" || key == "Private_Dirty") {
            s.priv += kb;
            total.priv += kb;
        } else if (key == "Shared_Clean" || key == "Shared_Dirty") {
            s.shared += kb;
            total.shared += kb;
        } else if (key == "Anonymous") {
            anon += kb;
        }
    }
    QList<QString> names = by.keys();
    std::sort(names.begin(), names.end(), [&](const QString &a, const QString &b) { return by[a].rss > by[b].rss; });
    QJsonArray mappings;
    for (const QString &n : names) {
        const Sum &s = by[n];
        if (s.rss < minKb)
            break;
        mappings.append(QJsonObject{{QStringLiteral("mapping"), n},
                                    {QStringLiteral("rssKb"), s.rss},
                                    {QStringLiteral("privateKb"), s.priv},
                                    {QStringLiteral("sharedKb"), s.shared}});
    }
    return QJsonObject{{QStringLiteral("rssKb"), total.rss},
                       {QStringLiteral("privateKb"), total.priv},
                       {QStringLiteral("sharedKb"), total.shared},
                       {QStringLiteral("anonymousKb"), anon},
                       {QStringLiteral("mappings"), mappings}};
}

} // namespace zumbelo::bench
