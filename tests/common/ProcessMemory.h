#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// This process's memory as Linux counts it in /proc/self, for tests and benches that bound
// what a decode may take.
namespace ProcessMemory {

// A "Vm…:" field of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:", "VmSize:"); 0 when
// it cannot be read.
inline qint64 statusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Forgets the peak resident size so far, so that VmHWM shows only what follows.
inline void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace ProcessMemory
