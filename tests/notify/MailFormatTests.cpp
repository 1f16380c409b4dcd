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
        {"Disque d\xC3\xA9"
         "faillant",
            "=?utf-8?Q?Disque_d=C3=A9faillant?="},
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
    EXPECT_EQ(
        FormatMailbox(QStringLiteral("Bob"), QStringLiteral("bob@example.com"), false), "\"Bob\" <bob@example.com>");
    EXPECT_EQ(FormatMailbox(QString(), QStringLiteral("bob@example.com"), false), "<bob@example.com>");
    EXPECT_EQ(FormatMailbox(QString(), QStringLiteral("m@example.com"), true), "\"\" <m@example.com>");
    EXPECT_EQ(
        FormatMailbox(QStringLiteral("A \"B\" \\C"), QStringLiteral("x@y"), false), "\"A \\\"B\\\" \\\\C\" <x@y>");
    const QByteArray injected =
        FormatMailbox(QStringLiteral("Eve\r\nBcc: victim@example.com"), QStringLiteral("e@x\r\n"), false);
    EXPECT_FALSE(injected.contains('\r'));
    EXPECT_FALSE(injected.contains('\n'));
    const QByteArray encoded = FormatMailbox(QStringLiteral("Jos\u00e9 M\u00fcller"), QStringLiteral("j@x"), false);
    EXPECT_EQ(encoded, "=?utf-8?B?" + QStringLiteral("Jos\u00e9 M\u00fcller").toUtf8().toBase64() + "?= <j@x>");
}

namespace {

QByteArray unfold(QByteArray field)
{
    return field.replace("\r\n", "");
}

QList<QByteArray> lines(const QByteArray& field)
{
    return field.split('\n');
}

} // namespace

TEST(MailFormat, LongHeaderFieldsAreFoldedAtSpacesAndNeverPassTheAbsoluteLimit)
{
    QByteArrayList mailboxes;
    for (int i = 0; i < 17; ++i)
        mailboxes << "\"Storage Administrator " + QByteArray::number(i) + "\" <storage.administrator" +
                QByteArray::number(i) + "@example.com>";
    const QByteArray to = mailboxes.join(", ");
    ASSERT_GT(to.size(), 998);
    struct Case {
        QByteArray value;
        qsizetype longestLine;
        bool unfoldsToTheValue; // false where only a cut inside a word keeps the line under 998
    } cases[] = {
        {to, 78, true}, {"short", 78, true}, {QByteArray(70, 'a') + " " + QByteArray(70, 'b'), 78, true},
        {"two  spaces " + QByteArray(80, 'c') + "   end", 998, true}, // the word alone is longer than 78
        {QByteArray(2500, 'x'), 998, false},                          // nowhere to fold: cut at 998
    };
    for (const Case& c : cases) {
        const QByteArray field = FoldHeaderField("To", c.value);
        SCOPED_TRACE(field.left(120).constData());
        if (c.unfoldsToTheValue)
            EXPECT_EQ(unfold(field), "To: " + c.value);
        else
            EXPECT_EQ(unfold(field).replace(' ', ""), "To:" + c.value);
        for (const QByteArray& line : lines(field)) {
            EXPECT_LE(line.size() - (line.endsWith('\r') ? 1 : 0), c.longestLine);
            EXPECT_FALSE(line.trimmed().isEmpty());
        }
        EXPECT_EQ(field.count('\n'), field.count("\r\n"));
        EXPECT_FALSE(field.endsWith("\r\n"));
    }
    // Folding of the mailbox list happens only between words, so each continuation starts with a space.
    const QList<QByteArray> toLines = lines(FoldHeaderField("To", to));
    EXPECT_GE(toLines.size(), 17);
    for (qsizetype i = 1; i < toLines.size(); ++i)
        EXPECT_TRUE(toLines[i].startsWith(' '));
}

TEST(MailFormat, LongSubjectsBecomeSeveralEncodedWordsOfAtMost75Characters)
{
    const QString subject = QStringLiteral("Disque d\u00e9faillant sur le serveur de fichiers \u201cArchive\u201d: ") +
        QString(40, QChar(0x00e9)) + QStringLiteral(" \U0001F4BE = fin?");
    const QByteArray words = EncodeSubjectWords(subject);
    QString decoded;
    for (const QByteArray& word : words.split(' ')) {
        EXPECT_LE(word.size(), 75) << word.constData();
        ASSERT_TRUE(word.startsWith("=?utf-8?Q?") && word.endsWith("?=")) << word.constData();
        QByteArray payload = word.mid(10, word.size() - 12).replace('_', ' ');
        // Each word decodes to whole characters on its own.
        const QByteArray bytes = QByteArray::fromPercentEncoding(payload, '=');
        EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes);
        decoded += QString::fromUtf8(bytes);
    }
    EXPECT_EQ(decoded, subject);
    EXPECT_GT(words.count(' '), 2);
    EXPECT_EQ(EncodeSubjectWords(QStringLiteral("a_b")), "=?utf-8?Q?a=5Fb?=");
    EXPECT_TRUE(EncodeSubjectWords(QString()).isEmpty());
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
