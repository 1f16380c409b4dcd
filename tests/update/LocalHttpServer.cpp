/*
 * Serves canned answers on a localhost port chosen by the system: each connection is buffered
 * until a blank line ends the request head, then handle() logs and counts the path and answers as
 * its route says. Request bodies are never read, and every answered connection is closed after the
 * body. Chunked routes send the body piece by piece from a timer owned by the socket, so the
 * client sees slow progress.
 */
#include "LocalHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

LocalHttpServer::LocalHttpServer()
{
    // Port 0 lets the system pick a free port; port() and url() read it back.
    fServer.listen(QHostAddress::LocalHost, 0);
    connect(&fServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = fServer.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // Waits for the blank line that ends the head; anything after it is ignored.
                if (!buffer->contains("\r\n\r\n"))
                    return;
                socket->setProperty("request", *buffer);
                buffer->clear();
                handle(socket);
            });
        }
    });
}

QString LocalHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void LocalHttpServer::handle(QTcpSocket* socket)
{
    const QByteArray request = socket->property("request").toByteArray();
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = QString::fromLatin1(requestLine.value(1));
    fRequestCounts[path] += 1;
    fRequestLog << path;

    const auto it = fRoutes.constFind(path);
    // An unknown path is answered 404 with a short body, which the update tests treat as a missing
    // file.
    const Route route = it == fRoutes.constEnd() ? Route{404, QByteArray("not here")} : *it;
    switch (route.behaviour) {
    case Behaviour::Silent:
        return;
    case Behaviour::Close:
        socket->disconnectFromHost();
        return;
    case Behaviour::Junk:
        socket->write("this is not HTTP at all\r\n\r\n");
        socket->disconnectFromHost();
        return;
    case Behaviour::Answer:
        break;
    }
    // Content-Length is the whole body even for chunked routes, so the client can work out a
    // percentage while pieces arrive.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) +
        " X\r\nContent-Type: application/octet-stream\r\n" +
        "Content-Length: " + QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head);
    if (route.chunkSize <= 0) {
        socket->write(route.body);
        socket->disconnectFromHost();
        return;
    }
    // The offset lives in a shared pointer because the timer lambda holds its own copy; the timer
    // is the socket's child, so it is deleted with the socket.
    auto offset = std::make_shared<qsizetype>(0);
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, [socket, timer, offset, route] {
        socket->write(route.body.mid(*offset, route.chunkSize));
        socket->flush();
        *offset += route.chunkSize;
        if (*offset >= route.body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(10);
}
