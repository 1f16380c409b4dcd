#include "metrics/MetricsEndpoint.h"

#include "metrics/MetricsText.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// Hands each accepted socket to the HTTP server with an idle timer of its own, and refuses
// connections beyond the limit at once. The timers exist only while connections are open, so
// an endpoint nobody scrapes never wakes the agent.
class MetricsTcpServer : public QTcpServer {
public:
    MetricsTcpServer(MetricsEndpoint::Limits limits, QObject* parent) : QTcpServer(parent), fLimits(limits) { }
    int openConnections() const { return fOpen; }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (fOpen >= fLimits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++fOpen;
        connect(socket, &QObject::destroyed, this, [this] { --fOpen; });
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(fLimits.idleTimeout);
        connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, idle, qOverload<>(&QTimer::start));
        connect(socket, &QTcpSocket::bytesWritten, idle, qOverload<>(&QTimer::start));
        // The HTTP server deletes sockets it has finished with, but not one that was aborted
        // before it sent a request.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        idle->start();
        addPendingConnection(socket);
    }

private:
    MetricsEndpoint::Limits fLimits;
    int fOpen = 0;
};

MetricsEndpoint::MetricsEndpoint(std::function<QByteArray()> render, Limits limits, QObject* parent)
    : QObject(parent), fRender(std::move(render)), fLimits(limits), fServer(std::make_unique<QHttpServer>())
{
    fServer->route(QStringLiteral("/metrics"), [this](const QHttpServerRequest& request) {
        if (request.method() != QHttpServerRequest::Method::Get) {
            QHttpServerResponse response(QByteArrayLiteral("text/plain"), QByteArrayLiteral("Only GET is allowed.\n"),
                QHttpServerResponse::StatusCode::MethodNotAllowed);
            response.setHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET"));
            return response;
        }
        return QHttpServerResponse(QByteArray(kMetricsContentType), fRender(), QHttpServerResponse::StatusCode::Ok);
    });
}

MetricsEndpoint::~MetricsEndpoint() = default;

bool MetricsEndpoint::listen(const QHostAddress& address, uint16_t port, QString* error)
{
    auto* tcp = new MetricsTcpServer(fLimits, fServer.get());
    if (!tcp->listen(address, port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1 port %2: %3")
                         .arg(address.toString())
                         .arg(port)
                         .arg(tcp->errorString());
        delete tcp;
        return false;
    }
    fServer->bind(tcp);
    fTcpServer = tcp;
    return true;
}

uint16_t MetricsEndpoint::port() const
{
    return fTcpServer ? fTcpServer->serverPort() : 0;
}

int MetricsEndpoint::openConnections() const
{
    return fTcpServer ? fTcpServer->openConnections() : 0;
}
