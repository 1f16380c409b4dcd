#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the update tests: answers each path with a canned
// status and body, or with junk, a silent connection or a closed one, and counts the requests.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    enum class Behaviour { Answer, Junk, Silent, Close };
    struct Route {
        int status = 200;
        QByteArray body;
        Behaviour behaviour = Behaviour::Answer;
        int chunkSize = 0; // >0: the body goes out in pieces of this size, one every 10 ms
    };

    LocalHttpServer();
    quint16 port() const { return fServer.serverPort(); }
    QString url(const QString& path) const;
    void setRoute(const QString& path, Route route) { fRoutes.insert(path, std::move(route)); }
    void answer(const QString& path, const QByteArray& body, int status = 200) { setRoute(path, {status, body}); }
    int requests(const QString& path) const { return fRequestCounts.value(path); }
    QStringList requestLog() const { return fRequestLog; }

private:
    void handle(QTcpSocket* socket);

    QTcpServer fServer;
    QHash<QString, Route> fRoutes;
    QHash<QString, int> fRequestCounts;
    QStringList fRequestLog;
};
