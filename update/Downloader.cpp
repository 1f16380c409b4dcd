/*
 * Fetches one URL at a time, either a local file or HTTP(S), and reports the bytes and a URLError
 * code through Callbacks. fGeneration goes up on every start and cancel, and each queued handler
 * compares it with the value it captured, so results of a cancelled or replaced transfer are
 * dropped. fBusy refuses a second start until finish or cancel. A local file is read at once but
 * reported on the next turn of the event loop. A start that returns false never calls a callback.
 */
#include "update/Downloader.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

namespace {

// True when some interface other than loopback is up with an address.
bool hasNetworkConnection()
{
    // An interface counts only if it is up, running, not loopback and has at least one address.
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        if (!interface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

NetworkDownloader::NetworkDownloader(std::chrono::milliseconds transferTimeout, QObject* parent)
    : QObject(parent), fTransferTimeout(transferTimeout), fManagerPtr(new QNetworkAccessManager(this))
{
}

NetworkDownloader::~NetworkDownloader()
{
    cancel();
}

int NetworkDownloader::readLocalFile(const QString& path, QByteArray* data)
{
    // Cleared first so that every error return leaves the data empty.
    data->clear();
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return URLError::kFileDoesNotExist;
    if (S_ISDIR(st.st_mode))
        return URLError::kFileIsDirectory;
    if (!S_ISREG(st.st_mode)) // symbolic links and devices are not followed or read
        return URLError::kNoPermissionsToReadFile;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return URLError::kNoPermissionsToReadFile;
    *data = file.readAll();
    // An empty regular file is reported as an error, not as empty data.
    if (data->isEmpty())
        return URLError::kZeroByteResource;
    return URLError::kNone;
}

int NetworkDownloader::urlErrorForReply(QNetworkReply* reply, bool timedOut)
{
    // An abort by the stall timer is reported as a time-out rather than as the cancellation that
    // the abort itself causes.
    if (timedOut)
        return URLError::kTimedOut;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The HTTP status is checked before Qt's error: 404 and 410 mean the file does not exist, and
    // any other code of 400 or more is a bad response. A 3xx that Qt reports without an error, so
    // a redirect left as the final answer such as 301, is also a bad response.
    if (status.isValid()) {
        const int code = status.toInt();
        if (code == 404 || code == 410)
            return URLError::kFileDoesNotExist;
        if (code >= 400 || (code >= 300 && reply->error() == QNetworkReply::NoError))
            return URLError::kBadServerResponse;
    }
    // A loopback host needs no network, so failures reaching it are never reported as not
    // connected.
    const bool loopback = isLoopbackHost(reply->url().host());
    switch (reply->error()) {
    case QNetworkReply::NoError:
        return URLError::kNone;
    case QNetworkReply::OperationCanceledError:
        return URLError::kCancelled;
    case QNetworkReply::TimeoutError:
        return URLError::kTimedOut;
    case QNetworkReply::HostNotFoundError:
        return (!loopback && !hasNetworkConnection()) ? URLError::kNotConnectedToInternet : URLError::kCannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
        return (!loopback && !hasNetworkConnection()) ? URLError::kNotConnectedToInternet
                                                      : URLError::kCannotConnectToHost;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return hasNetworkConnection() ? URLError::kNetworkConnectionLost : URLError::kNotConnectedToInternet;
    case QNetworkReply::RemoteHostClosedError:
        return URLError::kNetworkConnectionLost;
    case QNetworkReply::SslHandshakeFailedError:
        return URLError::kSecureConnectionFailed;
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentGoneError:
        return URLError::kFileDoesNotExist;
    case QNetworkReply::ProtocolUnknownError:
        return URLError::kUnsupportedURL;
    default:
        return URLError::kBadServerResponse;
    }
}

bool NetworkDownloader::start(const QString& urlText, Callbacks callbacks)
{
    if (fBusy)
        return false;
    // StrictMode rejects malformed URL text instead of trying to repair it.
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    const quint64 generation = ++fGeneration;

    if (scheme == QLatin1String("file")) {
        QByteArray data;
        const int error = readLocalFile(url.toLocalFile(), &data);
        fBusy = true;
        fCallbacks = std::move(callbacks);
        // The data and error are captured by value. If cancel or another start changes fGeneration
        // before the timer fires, nothing is reported. Progress is reported once, as the complete
        // size.
        QTimer::singleShot(0, this, [this, generation, data, error] {
            if (generation == fGeneration && fBusy) {
                if (fCallbacks.progress)
                    fCallbacks.progress(data.size(), data.size());
                finish(data, error);
            }
        });
        return true;
    }
    // Any scheme other than file, http or https is refused.
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;

    QNetworkRequest request(url);
    // The cache is skipped for both loading and saving, so every request goes to the network.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply* reply = fManagerPtr->get(request);
    if (!reply)
        return false;
    fBusy = true;
    fReplyPtr = reply;
    fCallbacks = std::move(callbacks);

    // A transfer that receives nothing for the time-out is given up.
    auto* stallTimer = new QTimer(reply);
    stallTimer->setSingleShot(true);
    stallTimer->setInterval(fTransferTimeout);
    // Shared because the timer lambda sets the flag and the finished lambda reads it later.
    auto timedOut = std::make_shared<bool>(false);
    connect(stallTimer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    stallTimer->start();

    connect(
        reply, &QNetworkReply::downloadProgress, this, [this, generation, stallTimer](qint64 received, qint64 total) {
            if (generation != fGeneration)
                return;
            // Each burst of data restarts the timer, so the time-out limits silence, not the whole
            // transfer.
            stallTimer->start();
            if (fCallbacks.progress)
                fCallbacks.progress(received, total > 0 ? total : 0);
        });
    connect(reply, &QNetworkReply::finished, this, [this, generation, reply, timedOut] {
        // Every finished reply is deleted, including stale ones whose results are dropped below.
        reply->deleteLater();
        if (generation != fGeneration || reply != fReplyPtr)
            return;
        fReplyPtr = nullptr;
        const int error = urlErrorForReply(reply, *timedOut);
        // The body is handed over only on success; errors get empty data.
        finish(error == URLError::kNone ? reply->readAll() : QByteArray(), error);
    });
    return true;
}

void NetworkDownloader::finish(const QByteArray& data, int urlError)
{
    fBusy = false;
    // fBusy is cleared and the callbacks are moved out before the call, so the finished callback
    // may start a new transfer.
    Callbacks callbacks = std::move(fCallbacks);
    fCallbacks = {};
    if (callbacks.finished)
        callbacks.finished(data, urlError);
}

void NetworkDownloader::cancel()
{
    // The generation is raised and fReplyPtr cleared before abort, so the finished signal from the
    // aborted reply is ignored and no callback runs.
    ++fGeneration;
    fBusy = false;
    fCallbacks = {};
    if (QNetworkReply* reply = fReplyPtr) {
        fReplyPtr = nullptr;
        reply->abort();
        reply->deleteLater();
    }
}
