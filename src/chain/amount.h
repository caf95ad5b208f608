#pragma once
// Amounts: integers in wei on the chain, floating-point BNB on screen.

#include "chain/u256.h"

#include <QString>

namespace zumbelo::chain {

// The integer quotient by 10^18 plus the remainder divided by 10^18.
double weiToBnb(const u256 &wei);

// Fixed number of decimals: 4 for balances, 3 for prices, 5 for the gas need. "1.5000".
QString formatBnb(double bnb, int decimals);

// Refund display: 6 decimals, then the trailing zeros and a left-over point removed.
// 10^16 wei gives "0.01", 10^18 gives "1", 9 * 10^15 gives "0.009", below 5 * 10^11 gives "0".
QString formatearBnb(const u256 &wei);

} // namespace zumbelo::chain
