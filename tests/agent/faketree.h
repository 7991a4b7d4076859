#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

// A small stand-in for /proc and /sys with one interface, for the agent's
// root prefix.
class FakeTree
{
public:
    FakeTree() { put("proc/uptime", "12345.67 20000.00\n"); }

    QString root() const { return dir.path(); }

    FakeTree &interface(const QString &name, quint64 rx, quint64 tx, const QString &flags = "0x1003",
                        const QString &carrier = "1", int ifindex = 2)
    {
        const QString base = "sys/class/net/" + name + "/";
        put(base + "statistics/rx_bytes", QByteArray::number(rx) + "\n");
        put(base + "statistics/tx_bytes", QByteArray::number(tx) + "\n");
        put(base + "flags", flags.toLatin1() + "\n");
        put(base + "carrier", carrier.toLatin1() + "\n");
        put(base + "ifindex", QByteArray::number(ifindex) + "\n");
        return *this;
    }

    void remove(const QString &path)
    {
        const QString full = dir.filePath(path);
        if (QFileInfo(full).isDir())
            QDir(full).removeRecursively();
        else
            QFile::remove(full);
    }

    FakeTree &put(const QString &path, const QByteArray &content)
    {
        const QString full = dir.filePath(path);
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
        return *this;
    }

private:
    QTemporaryDir dir;
};
