/*
 * Runs a GET as a chain of hops, with one reply current at a time. request() opens a hop, take()
 * counts and passes on its body, and onFinished() either opens the next hop or stops the timers
 * and emits finished(). Whatever ends a transfer early for a stated reason stores that reason as a
 * property on the reply itself, so the static failure() can read it back after the transfer has
 * let go of the reply.
 */
#include "update/update_transfer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Why the transfer itself ended a reply; read back by failure().
const char kRefusalProperty[] = "qvRefusal";
// What Qt may hold of a reply before it stops reading from the network. The
// body is taken as it arrives, so this only bounds a burst.
const qint64 kReadBufferBytes = 256 * 1024;

int httpStatus(QNetworkReply* reply)
{
    // Without an HTTP answer, as after a failed connection, the attribute is missing and this
    // gives 0, which counts neither as success nor as a redirect.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccess(QNetworkReply* reply)
{
    const int status = httpStatus(reply);
    return status >= 200 && status < 300;
}

bool isRedirect(QNetworkReply* reply)
{
    switch (httpStatus(reply)) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return true;
    default:
        return false;
    }
}

QString seconds(int milliseconds)
{
    return QString::number(milliseconds / 1000.0);
}

}  // namespace

QvUpdateTransfer::QvUpdateTransfer(const qvupdate::TransferLimits& limits, QObject* parent)
    : QObject(parent), network(new QNetworkAccessManager(this)), limits(limits)
{
    deadline.setSingleShot(true);
    inactivity.setSingleShot(true);
    // Both handlers read the limits when the timer fires, through the member and not the
    // constructor's parameter, so values from setLimits() show up in the message.
    connect(&deadline, &QTimer::timeout, this, [this] {
        abort(tr("The update server did not finish within %1 seconds").arg(seconds(this->limits.deadlineMs)));
    });
    connect(&inactivity, &QTimer::timeout, this, [this] {
        abort(tr("The update server sent nothing for %1 seconds").arg(seconds(this->limits.inactivityMs)));
    });
}

QvUpdateTransfer::~QvUpdateTransfer()
{
    // Nothing of a reply that goes with the network manager may reach the
    // half-destroyed transfer.
    if (reply)
        reply->disconnect(this);
}

void QvUpdateTransfer::setLimits(const qvupdate::TransferLimits& l)
{
    limits = l;
}

void QvUpdateTransfer::start(const QUrl& url)
{
    // The start address counts as visited, so a redirect back to it is caught as a loop.
    visited = {url};
    // Started once here and not in request(), so all hops share one deadline. A limit of 0 must
    // skip the start, since a zero timer would fire at once.
    if (limits.deadlineMs > 0)
        deadline.start(limits.deadlineMs);
    request(url);
}

void QvUpdateTransfer::abort(const QString& reason)
{
    if (!reply)
        return;
    // Stored before the abort, because finished() is emitted from within it and its receivers may
    // already ask failure().
    if (!reason.isEmpty())
        reply->setProperty(kRefusalProperty, reason);
    reply->abort();
}

QString QvUpdateTransfer::failure(QNetworkReply* reply)
{
    // Comes first because an aborted reply also carries a network error, whose general text would
    // hide the stored reason.
    const QString refusal = reply->property(kRefusalProperty).toString();
    if (!refusal.isEmpty())
        return refusal;
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    if (!isSuccess(reply))
        return tr("The update server answered with HTTP status %1").arg(httpStatus(reply));
    return {};
}

void QvUpdateTransfer::request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The byte limit applies to each hop separately.
    received = 0;
    QNetworkReply* hop = network->get(request);
    reply = hop;
    hop->setReadBufferSize(kReadBufferBytes);
    connect(hop, &QNetworkReply::metaDataChanged, this, &QvUpdateTransfer::onMetaData);
    connect(hop, &QNetworkReply::readyRead, this, [this, hop] {
        if (!take(hop))
            hop->abort();
    });
    connect(hop, &QNetworkReply::downloadProgress, this, [this, hop](qint64 done, qint64 total) {
        if (isSuccess(hop))
            emit progress(done, total);
    });
    connect(hop, &QNetworkReply::finished, this, &QvUpdateTransfer::onFinished);
    restartInactivity();
}

void QvUpdateTransfer::restartInactivity()
{
    if (limits.inactivityMs > 0)
        inactivity.start(limits.inactivityMs);
}

void QvUpdateTransfer::onMetaData()
{
    restartInactivity();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Refuses early on the announced length; with a limit of 65536, 65537 is refused and 65536
    // passes. take() still counts the bytes that arrive, as the header may be absent.
    if (isSuccess(reply) && length.isValid() && length.toLongLong() > limits.maxBytes)
        abort(tr("The update server offers %1 bytes, more than the %2 allowed")
                  .arg(length.toLongLong())
                  .arg(limits.maxBytes));
}

bool QvUpdateTransfer::take(QNetworkReply* hop)
{
    restartInactivity();
    const QByteArray chunk = hop->readAll();
    received += chunk.size();
    // Bodies of redirects and error answers count here too, although they are not passed on.
    if (received > limits.maxBytes) {
        hop->setProperty(kRefusalProperty,
                         tr("The update server sent more than the %1 bytes allowed").arg(limits.maxBytes));
        return false;
    }
    // Only the answer itself is data; a redirect's or an error page's body
    // is not.
    if (isSuccess(hop))
        emit dataReceived(chunk);
    return true;
}

void QvUpdateTransfer::onFinished()
{
    QNetworkReply* done = reply;
    reply = nullptr;  // from here on abort() leaves it alone
    done->disconnect(this);
    // take() restarts the inactivity timer, so the timers are stopped only after this. Its result
    // can be ignored: an overrun has stored its reason on the reply, which the check below finds.
    if (done->error() == QNetworkReply::NoError)
        take(done);  // what arrived with the end

    const bool refused = done->property(kRefusalProperty).isValid();
    if (!refused && done->error() == QNetworkReply::NoError && isRedirect(done)) {
        const QUrl target = redirectTarget(done);
        if (!target.isEmpty()) {
            // Deletion is deferred because this runs inside the reply's own signal. The last reply
            // is not deleted here but handed on through finished().
            done->deleteLater();
            request(target);
            return;
        }
    }
    deadline.stop();
    inactivity.stop();
    emit finished(done);
}

QUrl QvUpdateTransfer::redirectTarget(QNetworkReply* done)
{
    const QUrl location = done->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // Without a Location the redirect ends here, as a failed answer.
    if (location.isEmpty())
        return {};
    const QUrl target = done->url().resolved(location);
    QString reason;
    if (!qvupdate::isAllowedRedirect(done->url(), target))
        reason = tr("The server redirected to %1, which is not allowed").arg(target.toDisplayString());
    else if (visited.contains(target))
        reason = tr("The server redirected in a loop back to %1").arg(target.toDisplayString());
    else if (visited.size() > limits.maxRedirects)
        reason = tr("The server redirected more than %1 times").arg(limits.maxRedirects);
    if (!reason.isEmpty()) {
        done->setProperty(kRefusalProperty, reason);
        return {};
    }
    visited << target;
    return target;
}
