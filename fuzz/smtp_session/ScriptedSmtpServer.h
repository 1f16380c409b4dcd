#pragma once
// A scripted SMTP server for the fuzz targets that run a whole delivery: one connection at a
// time on a loopback port, answering with replies taken from the fuzz input.
//
// The server sends the first reply as the greeting, then one reply for every command line and for
// the end of the message data. When the client stays silent for a moment (briefly after an
// unfinished reply, longer after a whole one) the next reply goes out anyway, so a client waiting
// for more of a reply gets it; when the replies run out, or after a successful reply to STARTTLS
// (this server speaks no TLS), it closes the connection. Every line the client sends is checked: command lines must be one of the commands
// a mail client sends here with nothing smuggled in, and the header block of the message must
// hold only the client's own header fields.
#include <QByteArray>
#include <QList>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class ScriptedSmtpServer {
public:
    ScriptedSmtpServer()
    {
        fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fListener < 0 || ::bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(fListener, 4) != 0
            || ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        fPort = ntohs(address.sin_port);
    }

    quint16 port() const { return fPort; }

    // Serves one connection with these replies on a thread of its own.
    void start(QList<QByteArray> replies)
    {
        fReplies = std::move(replies);
        fSawDataEnd = false;
        fClientLines.clear();
        fThread = std::thread([this] { serve(); });
    }

    // Waits for the connection to end.
    void finish()
    {
        if (fThread.joinable())
            fThread.join();
    }

    bool sawDataEnd() const { return fSawDataEnd; }
    // Command lines (not message data) received, without their line ends.
    const QList<QByteArray>& clientLines() const { return fClientLines; }

private:
    static void check(bool condition)
    {
        if (!condition)
            std::abort();
    }

    static void checkCommandLine(const QByteArray& line)
    {
        static const QRegularExpression allowed(QStringLiteral(
            "^(?:(?:EHLO|HELO) localhost\\.localnet|STARTTLS|AUTH (?:PLAIN [A-Za-z0-9+/]+=*|LOGIN|CRAM-MD5)"
            "|MAIL FROM:<[^<>\\r\\n\\x00]*>|RCPT TO:<[^<>\\r\\n\\x00]*>|DATA|QUIT|[A-Za-z0-9+/]*=*)$"));
        if (!allowed.match(QString::fromLatin1(line)).hasMatch()) {
            std::fprintf(stderr, "unexpected command line from the client: \"%s\"\n", line.toPercentEncoding(" <>:@.").constData());
            std::abort();
        }
    }

    static void checkHeaderLine(const QByteArray& line)
    {
        static const QRegularExpression allowed(QStringLiteral(
            "^(?:From|To|MIME-Version|Content-Type|Content-Transfer-Encoding|Date|Message-ID|Subject): "));
        if (!allowed.match(QString::fromLatin1(line)).hasMatch()) {
            std::fprintf(stderr, "unexpected header line from the client: \"%s\"\n", line.toPercentEncoding(" <>:@.").constData());
            std::abort();
        }
    }

    // Whether the text ends with a line that is not a continuation line ("250-...").
    static bool isWholeReply(const QByteArray& reply)
    {
        if (!reply.endsWith('\n'))
            return false;
        const QByteArray body = reply.chopped(reply.endsWith("\r\n") ? 2 : 1);
        const QByteArray last = body.mid(body.lastIndexOf('\n') + 1);
        return !(last.size() >= 4 && last[3] == '-');
    }

    bool sendNext()
    {
        if (fNextReply >= fReplies.size())
            return false;
        const QByteArray& reply = fReplies[fNextReply++];
        fLastReply = reply;
        qsizetype done = 0;
        while (done < reply.size()) {
            const ssize_t n = ::send(fClient, reply.constData() + done, size_t(reply.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // Handles one line from the client; false closes the connection.
    bool onLine(const QByteArray& rawLine)
    {
        check(rawLine.endsWith("\r\n")); // the client ends every line it sends with CRLF
        const QByteArray line = rawLine.chopped(2);
        if (fMode == Mode::Headers) {
            if (line.isEmpty()) {
                fMode = Mode::Body;
                return true;
            }
            if (line != ".") {
                checkHeaderLine(line);
                return true;
            }
        }
        if (fMode == Mode::Command && fLastCommand == "DATA" && line.startsWith("From: ")) {
            // The client took the reply to DATA as a go-ahead: the message header begins.
            fMode = Mode::Headers;
            checkHeaderLine(line);
            return true;
        }
        if (fMode != Mode::Command) {
            if (line != ".")
                return true;
            fMode = Mode::Command;
            fSawDataEnd = true;
            return sendNext();
        }
        checkCommandLine(line);
        fClientLines << line;
        fLastCommand = line;
        if (!sendNext())
            return false;
        if (line == "STARTTLS" && fLastReply.startsWith('2'))
            return false;
        return true;
    }

    void serve()
    {
        pollfd listening{fListener, POLLIN, 0};
        if (::poll(&listening, 1, 5000) != 1)
            return; // the client never connected
        fClient = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fClient < 0)
            return;
        fNextReply = 0;
        fMode = Mode::Command;
        fLastReply.clear();
        fLastCommand.clear();
        QByteArray pending;
        bool open = sendNext();
        while (open) {
            pollfd client{fClient, POLLIN, 0};
            // A client silent after an unfinished reply waits for the rest of it; after a whole
            // reply it may still wait for more lines, or be done.
            const int ready = ::poll(&client, 1, isWholeReply(fLastReply) ? 60 : 15);
            if (ready == 0) {
                open = sendNext();
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fClient, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending.append(buffer, n);
            qsizetype end;
            while (open && (end = pending.indexOf('\n')) >= 0) {
                open = onLine(pending.left(end + 1));
                pending.remove(0, end + 1);
            }
        }
        ::shutdown(fClient, SHUT_RDWR);
        ::close(fClient);
        fClient = -1;
    }

    enum class Mode { Command, Headers, Body };

    int fListener = -1;
    int fClient = -1;
    quint16 fPort = 0;
    std::thread fThread;
    QList<QByteArray> fReplies;
    qsizetype fNextReply = 0;
    QByteArray fLastReply;
    QByteArray fLastCommand;
    Mode fMode = Mode::Command;
    std::atomic<bool> fSawDataEnd{false};
    QList<QByteArray> fClientLines;
};
