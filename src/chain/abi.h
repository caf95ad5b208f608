#pragma once
// Contract ABI: the JSON interface description, call encoding, result and event log decoding.
//
// Values travel as AbiValue: numbers as u256 (intN as 256-bit two's complement), bool, address
// (20 bytes), fixed bytes (bytes1..bytes32), bytes, string, and lists for arrays (T[], T[k])
// and tuples. Decoding never trusts the data: offsets, lengths and counts are checked against
// the input before anything is allocated, and the number of decoded values is bounded by the
// size of the input.

#include "chain/u256.h"
#include "core/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace zumbelo::chain {

class AbiType {
public:
    enum class Kind { Uint, Int, Address, Bool, FixedBytes, Bytes, String, Array, FixedArray, Tuple };

    // "uint256", "address[]", "bytes32[2][]", "(uint256,string)[]", "tuple" with components...
    // `components` are used for a type that starts with "tuple".
    static Result<AbiType> parse(QStringView type, const QList<AbiType> &components = {});

    static AbiType uint(int bits = 256);
    static AbiType integer(int bits = 256);
    static AbiType address();
    static AbiType boolean();
    static AbiType fixedBytes(int size);
    static AbiType bytes();
    static AbiType string();
    static AbiType array(const AbiType &element);
    static AbiType fixedArray(const AbiType &element, int length);
    static AbiType tuple(const QList<AbiType> &components);

    Kind kind() const { return m_kind; }
    // Bits for Uint/Int, bytes for FixedBytes, length for FixedArray, 0 otherwise.
    int size() const { return m_size; }
    // The element of Array/FixedArray.
    const AbiType &element() const { return m_children.front(); }
    // The components of a Tuple.
    const QList<AbiType> &components() const { return m_children; }

    bool isDynamic() const { return m_dynamic; }
    // Bytes in the head of an enclosing tuple: 32 for dynamic types, the full size otherwise.
    quint64 headSize() const { return m_headSize; }
    // Canonical form used in signatures: "uint256", "(uint256,string)[]".
    QString canonical() const;

    bool operator==(const AbiType &o) const
    {
        return m_kind == o.m_kind && m_size == o.m_size && m_children == o.m_children;
    }

private:
    static AbiType make(Kind kind, int size, QList<AbiType> children = {});
    void finish();

    Kind m_kind = Kind::Uint;
    int m_size = 256;
    bool m_dynamic = false;
    quint64 m_headSize = 32;
    QList<AbiType> m_children;
};

class AbiValue {
public:
    enum class Kind { Number, Bool, Address, FixedBytes, Bytes, String, List };

    AbiValue() = default;  // the number 0
    static AbiValue number(const u256 &v);
    // Two's complement of a signed value, for intN.
    static AbiValue signedNumber(qint64 v);
    static AbiValue boolean(bool b);
    static AbiValue address(const QByteArray &bytes20);
    static AbiValue fixedBytes(const QByteArray &bytes);
    static AbiValue bytes(const QByteArray &bytes);
    static AbiValue string(const QString &text);
    static AbiValue list(const QList<AbiValue> &items);

    Kind kind() const { return m_kind; }
    // Each accessor gives an empty value when the kind differs.
    const u256 &toNumber() const { return m_number; }
    bool toBool() const { return m_kind == Kind::Bool && m_number != 0; }
    // Address, FixedBytes and Bytes.
    const QByteArray &toBytes() const { return m_bytes; }
    const QString &toString() const { return m_text; }
    const QList<AbiValue> &toList() const { return m_items; }

    bool operator==(const AbiValue &o) const
    {
        return m_kind == o.m_kind && m_number == o.m_number && m_bytes == o.m_bytes
            && m_text == o.m_text && m_items == o.m_items;
    }

private:
    Kind m_kind = Kind::Number;
    u256 m_number;
    QByteArray m_bytes;
    QString m_text;
    QList<AbiValue> m_items;
};

struct AbiParam {
    QString name;
    AbiType type;
    bool indexed = false;  // events only
};

struct AbiFunction {
    QString name;
    QList<AbiParam> inputs;
    QList<AbiParam> outputs;
    QString stateMutability;  // "view", "pure", "nonpayable", "payable"
    QString signature;        // "entrarCanasta(string,bytes,bytes32,uint256,uint256)"
    QByteArray selector;      // first 4 bytes of the Keccak-256 of the signature
};

struct AbiEvent {
    QString name;
    QList<AbiParam> inputs;
    bool anonymous = false;
    QString signature;  // "GanadorDeclarado(uint256,uint256,address,uint256)"
    QByteArray topic;   // Keccak-256 of the signature, 32 bytes
};

class Abi {
public:
    // A JSON array of entries as compilers write them. Functions and events are kept; the
    // constructor, errors, fallback and receive are accepted and ignored.
    static Result<Abi> fromJson(QByteArrayView json);

    // The first member of that name (overloads: see functions()).
    const AbiFunction *function(QStringView name) const;
    const AbiEvent *event(QStringView name) const;
    const QList<AbiFunction> &functions() const { return m_functions; }
    const QList<AbiEvent> &events() const { return m_events; }

private:
    QList<AbiFunction> m_functions;
    QList<AbiEvent> m_events;
};

// Head/tail encoding of values as a tuple of `types`.
Result<QByteArray> encode(const QList<AbiType> &types, const QList<AbiValue> &values);
// The reverse, for `data` holding exactly that tuple (trailing bytes are tolerated).
Result<QList<AbiValue>> decode(const QList<AbiType> &types, QByteArrayView data);

// Selector followed by the encoded arguments.
Result<QByteArray> encodeCall(const AbiFunction &f, const QList<AbiValue> &args);
// Arguments of a call's data (selector checked).
Result<QList<AbiValue>> decodeCall(const AbiFunction &f, QByteArrayView calldata);
// The result of eth_call.
Result<QList<AbiValue>> decodeOutputs(const AbiFunction &f, QByteArrayView data);
// Every input of the event in declaration order: indexed ones from topics[1..] (topics[0] is
// the signature, checked, unless the event is anonymous), the others from data. An indexed
// string, bytes, array or tuple is only its 32-byte Keccak-256 hash, given as FixedBytes.
Result<QList<AbiValue>> decodeLog(const AbiEvent &e, const QList<QByteArray> &topics,
                                  QByteArrayView data);
// Keccak-256 of the canonical signature.
QByteArray eventTopic(const AbiEvent &e);

// The reason text of a revert's data "Error(string)" (selector 0x08c379a0); none otherwise.
std::optional<QString> decodeRevertReason(QByteArrayView data);

} // namespace zumbelo::chain
