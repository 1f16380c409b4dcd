#pragma once
// Encodings used when a message is written to an SMTP server.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>

// Encodes a NUL-terminated byte string as one RFC 2047 "Q" encoded word (=?utf-8?Q?...?=).
// With out == nullptr answers the space needed, including the terminating zero: the input length,
// plus two for every "=", "_", "?" or byte of 0x80 or more, plus 13; 0 for empty input. With a
// buffer of at least that size fills it; a smaller buffer is left untouched. Answers the size.
size_t ConvertStringToQ_EncodedAscii(const char* in, char* out, size_t outSize);

// The subject as RFC 2047 "Q" encoded words of at most 66 characters each (the limit is 75), separated by single
// spaces and never splitting a UTF-8 sequence; empty for an empty subject.
QByteArray EncodeSubjectWords(const QString& subject);

// "Name: value" as one header field of at most 78 octets a line: folded (CRLF and a space) at the
// white space nearest before the limit. A run without white space longer than a line stays whole
// up to 998 octets and is cut there, so no line ever exceeds 998. Ends without CRLF.
QByteArray FoldHeaderField(const QByteArray& name, const QByteArray& value);

// Replaces every run of carriage returns and line feeds by one space, so that a value taken from
// settings cannot end a header line or start a new header.
QString StripLineBreaks(const QString& value);

// A mailbox for a From or To header: the display name as a quoted string (ASCII) or as RFC 2047
// "B" encoded words (other text), a space and the address in angle brackets; just the address
// in brackets when the name is empty and quoteEmptyName is false.
QByteArray FormatMailbox(const QString& name, const QString& address, bool quoteEmptyName);

// Quoted-printable (RFC 2045) with CRLF line ends; any LF, CR or CRLF in the input is a line end.
QByteArray EncodeQuotedPrintable(const QByteArray& text);

// Doubles the "." at the start of every line (RFC 5321 section 4.5.2); lines end in CRLF.
QByteArray DotStuff(const QByteArray& text);

// "d MMM yyyy HH:mm:ss +hhmm" in US English.
QString SMTP_DateString(const QDateTime& when);

// "<random@host>" for the Message-ID header.
QByteArray MakeMessageID();
