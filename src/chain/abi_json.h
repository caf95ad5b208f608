#pragma once
// AbiValue <-> JSON, guided by the ABI type. Numbers are decimal texts ("-5" for intN), also
// accepted as "0x" hex texts or JSON integers; addresses, fixed bytes and bytes are "0x" hex
// texts; bools are JSON booleans; arrays and tuples are JSON arrays.

#include "chain/abi.h"

#include <QJsonValue>

namespace zumbelo::chain {

Result<AbiValue> abiValueFromJson(const AbiType &type, const QJsonValue &json);
QJsonValue abiValueToJson(const AbiType &type, const AbiValue &value);

} // namespace zumbelo::chain
