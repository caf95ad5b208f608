#pragma once
// Classification of chain failures by fragments of their text, first match wins.

#include <QString>

namespace zumbelo::rpc {

// The payment flow's rules, case-sensitive:
//   1  sending stage and a transport, funds or rate fragment (shown as rule 6's message)
//   2  "insufficient funds" / "insufficient balance"
//   3  "-32005" / "limit exceeded"
//   4  "SocketException" / "Connection reset by peer"
//   5  "TimeoutException" (a time-out of the wait for the payment's event counts too: the
//      caller reports it with a text containing "TimeoutException" or picks 5 itself)
//   6  anything else
int classifyPaymentFailure(const QString &errorText, bool fromSendingStage);

// The basket entry's rows, on the lower-cased text:
//   1 insufficient funds, 2 rate limit, 3 hash ya utilizado, 4 hash no corresponde al nido,
//   5 hash no pertenece al remitente, 6 firma no validada, 7 connection, 8 fue revertida,
//   9 anything else
int classifyEntryFailure(const QString &errorText);

} // namespace zumbelo::rpc
