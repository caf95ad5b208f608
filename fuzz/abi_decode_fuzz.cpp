// libFuzzer target: the ABI decoder on hostile data. The first input byte picks a list of
// types (the game's results and events, and nested dynamic types); the rest is the data.
// Whatever decodes must encode again and decode back to the same values.

#include "chain/abi.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace zumbelo::chain;

namespace {

const QList<QList<AbiType>> &typeSets()
{
    static const QList<QList<AbiType>> sets = [] {
        const char *const tuples[] = {
            "(uint256)",
            "(bool)",
            "(address[])",
            "(uint256,bool,uint256)",
            "(string,bytes,bytes32,uint256,uint256)",
            "(address,uint256,bytes32)",
            "(uint256[][])",
            "(string[])",
            "(bytes[2],uint8,int16)",
            "((uint256,string)[],address)",
            "(uint256[][][])",
            "(bytes4,int256,(bool,bytes)[3])",
        };
        QList<QList<AbiType>> out;
        for (const char *t : tuples)
            out.append(AbiType::parse(QString::fromLatin1(t))->components());
        return out;
    }();
    return sets;
}

const AbiEvent &winnerEvent()
{
    static const Abi abi = *Abi::fromJson(R"([{"type":"event","name":"GanadorDeclarado","inputs":[
        {"name":"nido","type":"uint256","indexed":true},{"name":"canasta","type":"uint256","indexed":true},
        {"name":"ganador","type":"address","indexed":true},{"name":"numero","type":"uint256","indexed":false}]},
        {"type":"event","name":"Dicho","inputs":[{"name":"t","type":"string","indexed":true},
        {"name":"x","type":"int8","indexed":true},{"name":"y","type":"bytes","indexed":false}]}])");
    return abi.events().front();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const auto &sets = typeSets();
    const unsigned pick = data[0];
    const QByteArrayView body(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    if (pick >= 0xf0) {
        // Event log: topics are the first 32-byte words, the rest is the data.
        const AbiEvent &e = winnerEvent();
        const qsizetype topicCount = qMin<qsizetype>(pick - 0xf0, body.size() / 32);
        QList<QByteArray> topics;
        for (qsizetype i = 0; i < topicCount; ++i)
            topics.append(body.sliced(32 * i, 32).toByteArray());
        if (!topics.isEmpty() && (pick & 1))
            topics[0] = e.topic;
        (void)decodeLog(e, topics, body.sliced(32 * topicCount));
        (void)decodeRevertReason(body);
        return 0;
    }

    const QList<AbiType> &types = sets[pick % sets.size()];
    const auto values = decode(types, body);
    if (!values)
        return 0;
    const auto again = encode(types, *values);
    if (!again)
        std::abort();  // a decoded value the encoder refuses
    const auto back = decode(types, *again);
    if (!back || !(*back == *values))
        std::abort();  // the round trip changed the values
    return 0;
}
