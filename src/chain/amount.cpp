#include "chain/amount.h"

#include <QRegularExpression>

namespace zumbelo::chain {

double weiToBnb(const u256 &wei)
{
    static const u256 kWeiPerBnb("1000000000000000000");
    const u256 whole = wei / kWeiPerBnb;
    const u256 rest = wei % kWeiPerBnb;
    return whole.convert_to<double>() + rest.convert_to<double>() / 1e18;
}

QString formatBnb(double bnb, int decimals)
{
    return QString::number(bnb, 'f', decimals);
}

QString formatearBnb(const u256 &wei)
{
    static const QRegularExpression trailingZeros(QStringLiteral("0+$"));
    static const QRegularExpression trailingPoint(QStringLiteral("\\.$"));
    QString text = formatBnb(weiToBnb(wei), 6);
    // Each pattern is anchored at the end, so replacing "once" and "all" are the same.
    text.remove(trailingZeros);
    text.remove(trailingPoint);
    return text;
}

} // namespace zumbelo::chain
