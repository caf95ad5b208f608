/*
 * Loads a JSON object by file name from the vectors directory below the compile-time path
 * ZUMBELO_SHARED, ending the process through qFatal when the file does not open or its top level
 * is not an object.
 */
#pragma once
// The reference vector files kept beside the repository (ZUMBELO_SHARED/vectors).

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace zumbelo::chain::testing {

inline QJsonObject loadVectors(const QString &name)
{
    QFile f(QStringLiteral(ZUMBELO_SHARED "/vectors/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot open vector file %s", qPrintable(f.fileName()));
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        qFatal("bad vector file %s", qPrintable(f.fileName()));
    return doc.object();
}

} // namespace zumbelo::chain::testing
