/*
 * Maps a failure text to a small rule number by searching it for known fragments. Both classifiers
 * test their groups from top to bottom and return at the first hit, so the order of the ifs
 * decides texts that fit several groups. They keep no state, and a text without a known fragment,
 * the empty one included, gets the highest number.
 */
#include "rpc/classify.h"

#include <initializer_list>

namespace zumbelo::rpc {

namespace {

bool containsAny(const QString &text, std::initializer_list<const char *> fragments)
{
    for (const char *f : fragments) {
        if (text.contains(QString::fromUtf8(f), Qt::CaseSensitive))
            return true;
    }
    return false;
}

} // namespace

int classifyPaymentFailure(const QString &errorText, bool fromSendingStage)
{
    // Skipped outside the sending stage, so "SocketException" gives 1 while sending and 4
    // otherwise.
    if (fromSendingStage
        && containsAny(errorText, {"insufficient funds", "is not available", "Unexpected character",
                                   "Error: ClientException: Connection closed before full header was received",
                                   "Too many requests", "rate limit", "Connection reset", "SocketException"}))
        return 1;
    if (containsAny(errorText, {"insufficient funds", "insufficient balance"}))
        return 2;
    if (containsAny(errorText, {"-32005", "limit exceeded"}))
        return 3;
    if (containsAny(errorText, {"SocketException", "Connection reset by peer"}))
        return 4;
    if (containsAny(errorText, {"TimeoutException"}))
        return 5;
    return 6;
}

int classifyEntryFailure(const QString &errorText)
{
    // Lower-casing once lets the case-sensitive containsAny() ignore case; the fragments below
    // must therefore be written in lower case.
    const QString t = errorText.toLower();
    if (containsAny(t, {"insufficient funds"}))
        return 1;
    if (containsAny(t, {"rate limit", "too many requests", "limit exceeded", "-32005"}))
        return 2;
    if (containsAny(t, {"hash ya utilizado"}))
        return 3;
    if (containsAny(t, {"hash no corresponde al nido"}))
        return 4;
    if (containsAny(t, {"hash no pertenece al remitente"}))
        return 5;
    if (containsAny(t, {"firma no validada"}))
        return 6;
    if (containsAny(t, {"connection reset", "socketexception", "connection closed", "network"}))
        return 7;
    if (containsAny(t, {"fue revertida"}))
        return 8;
    return 9;
}

} // namespace zumbelo::rpc
