#pragma once
// Fetches one URL at a time for the update monitor. Results and progress arrive on the thread
// that owns the downloader (the main thread), never from inside start().
#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Failure codes of a finished download, in the numbering of the platform's URL loading errors,
// so that the monitor's mapping to its own error codes is one table.
namespace URLError {
enum : int {
    kNone = 0,
    kCancelled = -999,
    kBadURL = -1000,
    kTimedOut = -1001,
    kUnsupportedURL = -1002,
    kCannotFindHost = -1003,
    kCannotConnectToHost = -1004,
    kNetworkConnectionLost = -1005,
    kNotConnectedToInternet = -1009,
    kBadServerResponse = -1011,
    kZeroByteResource = -1014,
    kSecureConnectionFailed = -1200,
    kFileDoesNotExist = -1100,
    kFileIsDirectory = -1101,
    kNoPermissionsToReadFile = -1102,
    kDataLengthExceedsMaximum = -1103,
};
}

class Downloader {
public:
    struct Callbacks {
        // Bytes received so far and expected in total (0 when unknown).
        std::function<void(qint64 received, qint64 expected)> progress;
        // urlError is 0 when the data arrived; the data may still be empty.
        std::function<void(const QByteArray& data, int urlError)> finished;
    };

    virtual ~Downloader() = default;
    // False when the URL cannot be fetched or another download is running.
    virtual bool start(const QString& url, Callbacks callbacks) = 0;
    // Stops the running download; its callbacks are not called any more.
    virtual void cancel() = 0;
    virtual bool busy() const = 0;
};

// Downloads over QNetworkAccessManager without the cache, with a time-out on a stalled transfer;
// "file:" URLs are read directly from the local file.
class NetworkDownloader : public QObject, public Downloader {
    Q_OBJECT
public:
    explicit NetworkDownloader(
        std::chrono::milliseconds transferTimeout = std::chrono::seconds(15), QObject* parent = nullptr);
    ~NetworkDownloader() override;

    bool start(const QString& url, Callbacks callbacks) override;
    void cancel() override;
    bool busy() const override { return fBusy; }

    // Result of reading a local file: its data and 0, or the URL error for what is wrong with it.
    static int readLocalFile(const QString& path, QByteArray* data);
    // URL error for a finished reply; also looks at the HTTP status.
    static int urlErrorForReply(QNetworkReply* reply, bool timedOut);

private:
    void finish(const QByteArray& data, int urlError);

    std::chrono::milliseconds fTransferTimeout;
    QNetworkAccessManager* fManagerPtr;
    QNetworkReply* fReplyPtr = nullptr;
    Callbacks fCallbacks;
    quint64 fGeneration = 0; // a cancelled download's late events carry an older number
    bool fBusy = false;
};
