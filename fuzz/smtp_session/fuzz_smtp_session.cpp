// Fuzz target: whole deliveries by SMTP_Connection, in memory (MemorySmtpPeer: no socket, no
// timer), so that thousands of sessions run each second.
//
// Input: one byte of options, then fields separated by zero bytes: the sender's address, the
// addressee's address, the subject, and the server's replies in order (the greeting first).
// Options: bits 0-1 connection type (plain, SSL, TLS), bits 2-3 log-in method (none, PLAIN,
// LOGIN, CRAM-MD5), bit 4 ASCII-only subject, bit 5 no user name, bit 6 no password.
//
// Whatever the replies, the connection must come to rest, never send a command line with
// anything smuggled into it nor a header line of its own making (checked by the peer), and
// report the message sent only when it sent the whole message data.
#include "fuzz/smtp_session/MemorySmtpPeer.h"
#include "notify/PostOffice.h"

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t options = data[0];
    const QList<QByteArray> fields =
        QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)).split('\0');
    if (fields.size() < 4)
        return 0;
    QList<QByteArray> replies;
    for (qsizetype i = 3; i < fields.size() && replies.size() < 40; ++i)
        if (!fields[i].isEmpty())
            replies << fields[i];

    static const char* const types[] = {"", "SSL", "TLS", "none"};
    static const char* const methods[] = {"", "PLAIN", "LOGIN", "CRAM-MD5"};
    QVariantMap server{{QString::fromLatin1(kOutgoingServerName), QStringLiteral("127.0.0.1")},
        {QString::fromLatin1(kOutgoingServerPort), 25},
        {QString::fromLatin1(kOutgoingServerConnectionType), QString::fromLatin1(types[options & 3])},
        {QString::fromLatin1(kOutgoingServerAuthenticationMethod), QString::fromLatin1(methods[(options >> 2) & 3])},
        {QString::fromLatin1(kRequiresASCII_Subject), bool(options & 0x10)}};
    if (!(options & 0x20))
        server.insert(QString::fromLatin1(kOutgoingServerUsername), QStringLiteral("monitor@example.net"));
    if (!(options & 0x40))
        server.insert(QString::fromLatin1(kOutgoingServerPassword), QStringLiteral("pa ss\u00e9"));
    const QVariantMap addressee{{QString::fromLatin1(kAddresseeName), QStringLiteral("Ops \"desk\"")},
        {QString::fromLatin1(kAddresseeAddress), QString::fromUtf8(fields[1])}};
    const QVariantMap message{{QString::fromLatin1(kOutgoingMessageSubject), QString::fromUtf8(fields[2])},
        {QString::fromLatin1(kOutgoingMessageBody), QStringLiteral("\r\n<html>\r\n.hidden dot\r\n.\r\n</html>")},
        {QString::fromLatin1(kOutgoingMessageAddresseeArray), QVariantList{addressee}}};

    auto connection = SMTP_Connection::create(nullptr, server, message);
    connection->setSendersName(QStringLiteral("RAID Monitor"), QString::fromUtf8(fields[0]));
    const MemorySmtpPeer::Transcript transcript = MemorySmtpPeer::run(*connection, replies);
    if (connection->messageSent())
        check(transcript.sawDataEnd);
    return 0;
}
