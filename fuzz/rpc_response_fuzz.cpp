// libFuzzer target: the JSON-RPC answer parser and the typed readers of its result.

#include "rpc/client.h"

#include <QJsonValue>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zumbelo::rpc;
    const QByteArrayView body(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto result = parseResponse(body, 1);
    if (!result)
        return 0;
    const QJsonValue &v = *result;
    (void)readQuantity(v, QStringLiteral("result"));
    (void)readData(v, QStringLiteral("result"));
    (void)readLog(v);
    (void)readLogs(v);
    (void)readReceipt(v);
    return 0;
}
