#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

using namespace airdeck;

// A file's whole content; empty when it cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Replaces a file's content (fails the test when it cannot be written). Call it from the test
// function itself: a failed check returns from writeFile only.
inline void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}
