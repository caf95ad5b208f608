#pragma once
// Reads the reference vector files in tests/vectors (ZUMBELO_VECTORS; sources in its README).

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTest>

namespace zumbelo::wallet::testing {

inline QJsonObject loadVectors(const QString &name)
{
    QFile f(QStringLiteral(ZUMBELO_VECTORS "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot open vector file %s", qPrintable(f.fileName()));
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (!doc.isObject())
        qFatal("bad vector file %s: %s", qPrintable(f.fileName()), qPrintable(err.errorString()));
    return doc.object();
}

// "0x"-prefixed or bare hex to bytes.
inline QByteArray hexBytes(QString text)
{
    if (text.startsWith(QLatin1String("0x")))
        text = text.mid(2);
    return QByteArray::fromHex(text.toLatin1());
}

} // namespace zumbelo::wallet::testing

// QVERIFY2 builds its message even on success, so the error text is only read on failure.
#define WALLET_VERIFY_OK(result) \
    QVERIFY2((result).ok(), (result).ok() ? "" : qPrintable((result).errorText()))
