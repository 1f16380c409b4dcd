// Encodings used on the wire: subject words, display names, quoted-printable body, dot-stuffing.
#include "notify/MailFormat.h"

#include <QTimeZone>

#include <gtest/gtest.h>

TEST(MailFormat, QEncodingFollowsTheSizeRuleAndEncodesSpecials)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Disk = failed?", "=?utf-8?Q?Disk_=3D_failed=3F?="},
        {"a_b", "=?utf-8?Q?a=5Fb?="},
        {"Disque d\xC3\xA9" "faillant", "=?utf-8?Q?Disque_d=C3=A9faillant?="},
    };
    for (const Case& c : cases) {
        const size_t size = ConvertStringToQ_EncodedAscii(c.in, nullptr, 0);
        EXPECT_EQ(size, std::strlen(c.out) + 1) << c.in;
        std::string buffer(size, 'x');
        EXPECT_EQ(ConvertStringToQ_EncodedAscii(c.in, buffer.data(), size), size);
        EXPECT_STREQ(buffer.c_str(), c.out);
        // One byte short: nothing is written.
        std::string small(size - 1, 'x');
        ConvertStringToQ_EncodedAscii(c.in, small.data(), size - 1);
        EXPECT_EQ(small, std::string(size - 1, 'x'));
    }
    EXPECT_EQ(ConvertStringToQ_EncodedAscii("", nullptr, 0), 0u);
}

TEST(MailFormat, MailboxesCannotBreakTheHeaderBlock)
{
    EXPECT_EQ(FormatMailbox(QStringLiteral("Bob"), QStringLiteral("bob@example.com"), false), "\"Bob\" <bob@example.com>");
    EXPECT_EQ(FormatMailbox(QString(), QStringLiteral("bob@example.com"), false), "<bob@example.com>");
    EXPECT_EQ(FormatMailbox(QString(), QStringLiteral("m@example.com"), true), "\"\" <m@example.com>");
    EXPECT_EQ(FormatMailbox(QStringLiteral("A \"B\" \\C"), QStringLiteral("x@y"), false), "\"A \\\"B\\\" \\\\C\" <x@y>");
    const QByteArray injected = FormatMailbox(QStringLiteral("Eve\r\nBcc: victim@example.com"), QStringLiteral("e@x\r\n"), false);
    EXPECT_FALSE(injected.contains('\r'));
    EXPECT_FALSE(injected.contains('\n'));
    const QByteArray encoded = FormatMailbox(QStringLiteral("Jos\u00e9 M\u00fcller"), QStringLiteral("j@x"), false);
    EXPECT_EQ(encoded, "=?utf-8?B?" + QStringLiteral("Jos\u00e9 M\u00fcller").toUtf8().toBase64() + "?= <j@x>");
}

TEST(MailFormat, QuotedPrintableKeepsLinesShortAndEndsThemInCRLF)
{
    const QByteArray longLine(3000, 'a');
    const QByteArray text = "<p>caf\xC3\xA9 = ok</p>  \n" + longLine + "\rlast";
    const QByteArray encoded = EncodeQuotedPrintable(text);
    for (const QByteArray& line : encoded.split('\n')) {
        EXPECT_LE(line.size(), 77) << line.constData(); // 76 plus the CR
    }
    EXPECT_FALSE(encoded.contains("\n\n"));
    EXPECT_TRUE(encoded.startsWith("<p>caf=C3=A9 =3D ok</p> =20\r\n"));
    EXPECT_TRUE(encoded.endsWith("\r\nlast"));
    // Every LF is part of a CRLF.
    EXPECT_EQ(encoded.count('\n'), encoded.count("\r\n"));
}

TEST(MailFormat, DotStuffingDoublesLeadingDotsOnly)
{
    EXPECT_EQ(DotStuff(".\r\na.b\r\n..x\r\n"), "..\r\na.b\r\n...x\r\n");
    EXPECT_EQ(DotStuff("no dots\r\n"), "no dots\r\n");
}

TEST(MailFormat, DateIsUSEnglishWithNumericZone)
{
    const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9), QTimeZone(3600));
    EXPECT_EQ(SMTP_DateString(when), QStringLiteral("5 Mar 2024 07:08:09 +0100"));
    const QDateTime west(QDate(2024, 12, 25), QTime(23, 0, 0), QTimeZone(-(5 * 3600 + 30 * 60)));
    EXPECT_EQ(SMTP_DateString(west), QStringLiteral("25 Dec 2024 23:00:00 -0530"));
}

TEST(MailFormat, MessageIDsAreUniqueAndWellFormed)
{
    const QByteArray a = MakeMessageID();
    EXPECT_TRUE(a.startsWith('<') && a.endsWith('>') && a.contains('@'));
    EXPECT_NE(a, MakeMessageID());
}
