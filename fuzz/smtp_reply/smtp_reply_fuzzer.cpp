// Server replies and message text of any shape through the reply interpretation and the
// encodings written to the server.
#include "notify/MailFormat.h"
#include "notify/SMTP_Connection.h"

#include <QVariantMap>

#include <cstdint>
#include <string>

// Feeds one input both as an SMTP server reply and as message text: the reply is split into code,
// enhanced code and description and then interpreted by a connection in a state picked from the
// input size, while the bytes go through the Q-encoder, quoted-printable encoding and
// dot-stuffing, trapping on a bad result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    int code = 0;
    QString enhanced, description;
    SplitSMTP_Reply(text, &code, &enhanced, &description);

    // The size picks the server (size % 5) and the state (size % 22), so inputs of different
    // lengths reach different cases; size 7 gives "smtp.mail.yahoo.com" and state 7.
    static const char* const servers[] = {
        "smtp.gmail.com", "smtp.mail.me.com", "smtp.mail.yahoo.com", "smtp-mail.outlook.com", "mx.example.net"};
    const QVariantMap server{{QStringLiteral("OutgoingServerName"), QString::fromLatin1(servers[size % 5])},
        {QStringLiteral("OutgoingServerPort"), 587}};
    auto connection = SMTP_Connection::create(nullptr, server, QVariantMap());
    connection->setServerResponseForTesting(SMTP_State(size % 22), text);
    connection->convertResponseStringToNumberAndError();

    // The encoder takes a C string, so the text stops at the first zero byte; with no buffer it
    // answers the size to allocate, terminator included.
    const std::string nul(bytes.constData(), strnlen(bytes.constData(), size_t(bytes.size())));
    const size_t needed = ConvertStringToQ_EncodedAscii(nul.c_str(), nullptr, 0);
    if (needed > 0) {
        std::string out(needed, '\0');
        ConvertStringToQ_EncodedAscii(nul.c_str(), out.data(), needed);
        if (out.size() != needed || out[needed - 1] != '\0')
            __builtin_trap();
    }
    const QByteArray encoded = EncodeQuotedPrintable(bytes);
    for (const QByteArray& line : encoded.split('\n'))
        if (line.size() > 77)
            __builtin_trap();
    // A line holding only a dot would end the DATA section early, so none may survive stuffing.
    const QByteArray stuffed = DotStuff(encoded);
    if (stuffed.contains("\n.\r\n") || stuffed.startsWith(".\r\n"))
        __builtin_trap();
    FormatMailbox(text, text, true);
    return 0;
}
