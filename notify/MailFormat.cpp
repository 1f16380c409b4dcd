#include "notify/MailFormat.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include <cstring>

size_t ConvertStringToQ_EncodedAscii(const char* in, char* out, size_t outSize)
{
    if (!in || !*in)
        return 0;
    const size_t inLen = std::strlen(in);
    size_t needed = inLen + 13;
    for (size_t i = 0; i < inLen; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '=' || c == '_' || c == '?' || c >= 0x80)
            needed += 2;
    }
    if (!out || outSize < needed)
        return needed;
    static const char hex[] = "0123456789ABCDEF";
    char* p = out;
    std::memcpy(p, "=?utf-8?Q?", 10);
    p += 10;
    for (size_t i = 0; i < inLen; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == ' ') {
            *p++ = '_';
        } else if (c == '=' || c == '_' || c == '?' || c >= 0x80) {
            *p++ = '=';
            *p++ = hex[c >> 4];
            *p++ = hex[c & 0xF];
        } else {
            *p++ = static_cast<char>(c);
        }
    }
    *p++ = '?';
    *p++ = '=';
    *p = '\0';
    return needed;
}

QString StripLineBreaks(const QString& value)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    QString result = value;
    result.replace(breaks, QStringLiteral(" "));
    return result;
}

namespace {

bool isPrintableAscii(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

// RFC 2047 "B" words of at most 75 characters, never splitting a UTF-8 sequence.
QByteArray encodedWords(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray result;
    qsizetype start = 0;
    while (start < utf8.size()) {
        qsizetype end = std::min<qsizetype>(start + 45, utf8.size());
        while (end < utf8.size() && end > start && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        if (!result.isEmpty())
            result += ' ';
        result += "=?utf-8?B?" + utf8.mid(start, end - start).toBase64() + "?=";
        start = end;
    }
    return result;
}

} // namespace

QByteArray FormatMailbox(const QString& name, const QString& address, bool quoteEmptyName)
{
    const QByteArray angleAddress = '<' + StripLineBreaks(address).toUtf8() + '>';
    const QString cleanName = StripLineBreaks(name);
    if (cleanName.isEmpty() && !quoteEmptyName)
        return angleAddress;
    QByteArray display;
    if (isPrintableAscii(cleanName)) {
        QString escaped = cleanName;
        escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
        display = '"' + escaped.toLatin1() + '"';
    } else {
        display = encodedWords(cleanName);
    }
    return display + ' ' + angleAddress;
}

QByteArray EncodeQuotedPrintable(const QByteArray& text)
{
    static const char hex[] = "0123456789ABCDEF";
    // One buffer for the whole result, written in place: a byte becomes at most three
    // characters, a line end two, and each soft break ("=" CRLF, three characters) follows at
    // least 72 others.
    const qsizetype bound = 4 * text.size() + 8;
    QByteArray out(bound, Qt::Uninitialized);
    char* const begin = out.data();
    char* o = begin;
    char* lineStart = begin; // the current output line, without its end
    auto lineLength = [&] { return o - lineStart; };
    auto put = [&](const char* piece, qsizetype length) {
        std::memcpy(o, piece, size_t(length));
        o += length;
    };
    auto putEncoded = [&](unsigned char c) {
        o[0] = '=';
        o[1] = hex[c >> 4];
        o[2] = hex[c & 0xF];
        o += 3;
    };
    // White space at the end of an encoded line would be lost in transit: encode it.
    auto encodeTrailingSpace = [&]() {
        if (lineLength() == 0 || (o[-1] != ' ' && o[-1] != '\t'))
            return;
        const unsigned char c = static_cast<unsigned char>(o[-1]);
        --o;
        if (lineLength() + 3 > 76) {
            put("=\r\n", 3);
            lineStart = o;
        }
        putEncoded(c);
    };
    auto endLine = [&](bool hardBreak) {
        if (hardBreak) {
            encodeTrailingSpace();
            put("\r\n", 2);
        } else {
            put("=\r\n", 3);
        }
        lineStart = o;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            endLine(true);
            continue;
        }
        const bool literal = (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
        // Hard lines stay within 76 characters, the soft break "=" included.
        if (lineLength() + (literal ? 1 : 3) > 75)
            endLine(false);
        if (literal)
            *o++ = char(c);
        else
            putEncoded(c);
    }
    encodeTrailingSpace();
    Q_ASSERT(o - begin <= bound);
    out.truncate(o - begin);
    return out;
}

QByteArray DotStuff(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = (c == '\n');
    }
    return out;
}

QString SMTP_DateString(const QDateTime& when)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const int offset = when.offsetFromUtc();
    const int absolute = std::abs(offset) / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(absolute / 60, 2, 10, QLatin1Char('0'))
                             .arg(absolute % 60, 2, 10, QLatin1Char('0'));
    return english.toString(when, QStringLiteral("d MMM yyyy HH:mm:ss")) + QLatin1Char(' ') + zone;
}

QByteArray MakeMessageID()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray random;
    for (quint32 w : words)
        random += QByteArray::number(w, 16).rightJustified(8, '0');
    QByteArray host = QSysInfo::machineHostName().toLatin1();
    static const QRegularExpression validHost(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    if (host.isEmpty() || !validHost.match(QString::fromLatin1(host)).hasMatch())
        host = "localhost";
    return '<' + random + '@' + host + '>';
}
