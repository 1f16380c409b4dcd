// Fuzz target: the server's CRAM-MD5 challenge reply of any shape.
//
// A delivery with CRAM-MD5 log-in runs in memory (MemorySmtpPeer); the input is the
// whole reply to "AUTH CRAM-MD5", every other reply is a plain success. When the client answers
// the challenge, its answer must be the Base64 of the user name, a space and the lower-case hex
// HMAC-MD5 (RFC 2104, computed here on its own) of the decoded challenge, keyed with the password.
#include "fuzz/smtp_session/MemorySmtpPeer.h"
#include "notify/PostOffice.h"

#include <QCryptographicHash>

#include <cstdlib>

namespace {

const QString kUser = QStringLiteral("monitor@example.net");
const QString kPassword = QStringLiteral("tanstaaftanstaaf");

QByteArray hmacMd5(const QByteArray& message, QByteArray key)
{
    if (key.size() > 64)
        key = QCryptographicHash::hash(key, QCryptographicHash::Md5);
    key.resize(64, '\0');
    QByteArray inner(64, '\0'), outer(64, '\0');
    for (int i = 0; i < 64; ++i) {
        inner[i] = char(key[i] ^ 0x36);
        outer[i] = char(key[i] ^ 0x5C);
    }
    return QCryptographicHash::hash(
        outer + QCryptographicHash::hash(inner + message, QCryptographicHash::Md5), QCryptographicHash::Md5);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray challenge(reinterpret_cast<const char*>(data), qsizetype(size));
    if (challenge.isEmpty() || challenge.size() > 8192)
        return 0;
    const QVariantMap server{{QString::fromLatin1(kOutgoingServerName), QStringLiteral("127.0.0.1")},
        {QString::fromLatin1(kOutgoingServerPort), 25},
        {QString::fromLatin1(kOutgoingServerAuthenticationMethod), QStringLiteral("CRAM-MD5")},
        {QString::fromLatin1(kOutgoingServerUsername), kUser},
        {QString::fromLatin1(kOutgoingServerPassword), kPassword}};
    const QVariantMap addressee{{QString::fromLatin1(kAddresseeAddress), QStringLiteral("ops@example.net")}};
    const QVariantMap message{{QString::fromLatin1(kOutgoingMessageSubject), QStringLiteral("Disk error")},
        {QString::fromLatin1(kOutgoingMessageBody), QStringLiteral("\r\n<html></html>")},
        {QString::fromLatin1(kOutgoingMessageAddresseeArray), QVariantList{addressee}}};

    auto connection = SMTP_Connection::create(nullptr, server, message);
    connection->setSendersName(QStringLiteral("RAID Monitor"), kUser);
    const MemorySmtpPeer::Transcript transcript = MemorySmtpPeer::run(*connection,
        {"220 scripted ESMTP\r\n", "250-scripted\r\n250 AUTH CRAM-MD5\r\n", challenge, "235 2.7.0 ok\r\n", "250 ok\r\n",
            "250 ok\r\n", "354 go ahead\r\n", "250 queued\r\n", "221 bye\r\n"});

    // The line after "AUTH CRAM-MD5", if the client sent one, is its answer to the challenge.
    const QList<QByteArray>& lines = transcript.commandLines;
    const qsizetype auth = lines.indexOf(QByteArray("AUTH CRAM-MD5"));
    if (auth < 0 || auth + 1 >= lines.size())
        return 0;
    const QByteArray answer = QByteArray::fromBase64(lines[auth + 1]);
    // The client judges the reply once it is whole, which may take the replies sent after the
    // challenge as well: the answer must fit the challenge with some of those appended.
    const QList<QByteArray> later = {"235 2.7.0 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go ahead\r\n"};
    QByteArray reply = challenge;
    for (qsizetype k = 0; k <= later.size(); ++k) {
        if (k > 0)
            reply += later[k - 1];
        // The challenge is the last space-separated piece, without line ends around it (a bare
        // CR or LF inside a reply line stays part of the line).
        QString piece = QString::fromUtf8(reply).split(QLatin1Char(' ')).last();
        while (piece.endsWith(QLatin1Char('\r')) || piece.endsWith(QLatin1Char('\n')))
            piece.chop(1);
        while (piece.startsWith(QLatin1Char('\r')) || piece.startsWith(QLatin1Char('\n')))
            piece.remove(0, 1);
        const auto decoded = QByteArray::fromBase64Encoding(piece.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && answer == kUser.toUtf8() + ' ' + hmacMd5(*decoded, kPassword.toUtf8()).toHex())
            return 0;
    }
    std::abort(); // an answer that fits no challenge
}
