#pragma once
// The HTTP endpoint Prometheus scrapes: GET /metrics answers the current metrics text; other
// paths get 404 and other methods on /metrics 405. Served by Qt's HTTP server on the main
// thread's event loop, so a slow or silent client never holds up the agent's work: the server
// only reacts when bytes arrive. A connection that stays silent for the idle limit is closed,
// and at most a fixed number of connections are open at once.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QHttpServer;
class MetricsTcpServer;

class MetricsEndpoint : public QObject {
    Q_OBJECT
public:
    struct Limits {
        std::chrono::milliseconds idleTimeout{30000};
        int maxConnections = 16;
    };

    // render: the metrics text at the time of the request (main thread).
    explicit MetricsEndpoint(std::function<QByteArray()> render, Limits limits, QObject* parent = nullptr);
    explicit MetricsEndpoint(std::function<QByteArray()> render, QObject* parent = nullptr)
        : MetricsEndpoint(std::move(render), Limits{}, parent)
    {
    }
    ~MetricsEndpoint() override;

    // Port 0 picks a free port. False with a reason when the address cannot be bound.
    bool listen(const QHostAddress& address, uint16_t port, QString* error);
    uint16_t port() const;
    int openConnections() const;

private:
    std::function<QByteArray()> fRender;
    Limits fLimits;
    std::unique_ptr<QHttpServer> fServer;
    MetricsTcpServer* fTcpServer = nullptr; // owned by fServer once bound
};
