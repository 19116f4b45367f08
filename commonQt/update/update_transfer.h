// One GET from the update server, with the server held to the update
// policy's limits. Redirects are followed here, not by Qt: every hop must keep
// the origin of the address before it, no address may come twice, and at most
// maxRedirects hops are taken. The body of the last hop is handed out as it
// arrives and refused once it grows past maxBytes; bodies of redirects and
// error answers are dropped. The whole transfer has a deadline, and a hop that
// sends nothing for the inactivity time ends it.
//
// finished() reports only the last reply, the one not followed; failure()
// says why it failed, in words for the user.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "update/update_policy.h"

class QNetworkAccessManager;
class QNetworkReply;

class QvUpdateTransfer : public QObject {
    Q_OBJECT

public:
    QvUpdateTransfer(const qvupdate::TransferLimits& limits, QObject* parent);
    ~QvUpdateTransfer() override;

    void setLimits(const qvupdate::TransferLimits& limits);
    // Starts the transfer; the caller makes sure none is running.
    void start(const QUrl& url);
    // Ends the running transfer; finished() follows at once. A reason is
    // what failure() reports; without one the end is a plain cancel.
    void abort(const QString& reason = {});
    bool isRunning() const { return !reply.isNull(); }

    // Why a reply from finished() failed: the reason it was ended with, the
    // network error, or an HTTP status other than 2xx. Empty: it succeeded.
    static QString failure(QNetworkReply* reply);

signals:
    void dataReceived(const QByteArray& chunk);
    void progress(qint64 done, qint64 total);
    void finished(QNetworkReply* reply);

private:
    void request(const QUrl& url);
    void restartInactivity();
    void onMetaData();
    // Takes what the hop holds; false once its body is over the limit (the
    // reason is then stored on the hop).
    bool take(QNetworkReply* hop);
    void onFinished();
    // The address a finished redirect leads to, or an empty one with the
    // reason stored on the reply when it may not be followed.
    QUrl redirectTarget(QNetworkReply* done);

    QNetworkAccessManager* network;
    qvupdate::TransferLimits limits;
    QPointer<QNetworkReply> reply;
    QList<QUrl> visited;
    qint64 received = 0;  // body bytes of the current hop
    QTimer deadline;
    QTimer inactivity;
};
