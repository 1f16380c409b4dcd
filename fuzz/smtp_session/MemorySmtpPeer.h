#pragma once
// Runs a whole delivery by SMTP_Connection in memory, for the fuzz targets: no socket, no timer,
// no thread. The connection starts as if connected; whenever it waits, the next reply is handed
// to it (the greeting first), a STARTTLS that the server accepted is answered as secured at once,
// and when the replies run out the connection is closed as a server would. Everything the client
// wrote is then checked line by line: command lines must be one of the commands a mail client
// sends here with nothing smuggled in, and the header block of the message must hold only the
// client's own header fields (folded continuation lines included).
#include "notify/SMTP_Connection.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

class MemorySmtpPeer {
public:
    struct Transcript {
        QList<QByteArray> commandLines; // without their line ends
        bool sawDataEnd = false;
    };

    static Transcript run(SMTP_Connection& connection, const QList<QByteArray>& replies)
    {
        connection.startWithoutSocketForTesting();
        qsizetype next = 0;
        // Each reply either ends in a wait for the next or brings the machine to rest; a bounded
        // number of steps guards against a machine that never waits.
        for (int steps = 0; connection.state() != SMTP_State::kIdle; ++steps) {
            check(steps < 4 * int(replies.size()) + 16);
            if (connection.state() == SMTP_State::kStartTLS &&
                lastCommand(connection.writtenWithoutSocket()) == "STARTTLS") {
                connection.socketDidSecure(nullptr);
                continue;
            }
            if (next >= replies.size()) {
                connection.cancel(); // the server closes the connection
                continue;
            }
            connection.socketDidReadData(nullptr, replies[next++], 0);
        }
        return check(connection.writtenWithoutSocket());
    }

private:
    static void check(bool condition)
    {
        if (!condition)
            std::abort();
    }

    static QByteArray lastCommand(const QByteArray& written)
    {
        QByteArray text = written;
        if (text.endsWith("\r\n"))
            text.chop(2);
        return text.mid(text.lastIndexOf('\n') + 1);
    }

    static void checkCommandLine(const QByteArray& line)
    {
        static const QRegularExpression allowed(QStringLiteral(
            "^(?:(?:EHLO|HELO) localhost\\.localnet|STARTTLS|AUTH (?:PLAIN [A-Za-z0-9+/]+=*|LOGIN|CRAM-MD5)"
            "|MAIL FROM:<[^<>\\r\\n\\x00]*>|RCPT TO:<[^<>\\r\\n\\x00]*>|DATA|QUIT|[A-Za-z0-9+/]*=*)$"));
        if (!allowed.match(QString::fromLatin1(line)).hasMatch()) {
            std::fprintf(stderr, "unexpected command line from the client: \"%s\"\n",
                line.toPercentEncoding(" <>:@.").constData());
            std::abort();
        }
    }

    static void checkHeaderLine(const QByteArray& line)
    {
        static const QRegularExpression allowed(QStringLiteral(
            "^(?:(?:From|To|MIME-Version|Content-Type|Content-Transfer-Encoding|Date|Message-ID|Subject): | +[^ ])"));
        if (line.size() > 998 || !allowed.match(QString::fromLatin1(line)).hasMatch()) {
            std::fprintf(stderr, "unexpected header line from the client: \"%s\"\n",
                line.toPercentEncoding(" <>:@.").constData());
            std::abort();
        }
    }

    static Transcript check(const QByteArray& written)
    {
        Transcript transcript;
        enum class Mode { Command, Headers, Body } mode = Mode::Command;
        QByteArray lastCommand;
        check(written.isEmpty() || written.endsWith("\r\n")); // every line ends with CRLF
        QList<QByteArray> lines = written.split('\n');
        lines.removeLast();
        for (QByteArray line : lines) {
            check(line.endsWith('\r'));
            line.chop(1);
            check(!line.contains('\r'));
            if (mode == Mode::Headers) {
                if (line.isEmpty()) {
                    mode = Mode::Body;
                    continue;
                }
                if (line != ".") {
                    checkHeaderLine(line);
                    continue;
                }
            }
            if (mode == Mode::Command && lastCommand == "DATA" && line.startsWith("From: ")) {
                mode = Mode::Headers;
                checkHeaderLine(line);
                continue;
            }
            if (mode != Mode::Command) {
                if (line == ".") {
                    mode = Mode::Command;
                    transcript.sawDataEnd = true;
                }
                continue;
            }
            checkCommandLine(line);
            transcript.commandLines << line;
            lastCommand = line;
        }
        return transcript;
    }
};
