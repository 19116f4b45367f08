// Shared pieces of the update tests: a small HTTP server on 127.0.0.1 that
// the tests start themselves, and fakes for the window, the user's answers
// and the installer system.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <ostream>

#include "update/install_system.h"
#include "commonQt/prompter.h"
#include "update/update_host.h"

struct HttpResponse {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Declares more bytes than the body has and keeps the connection open:
    // a download that stalls part way.
    qint64 declaredLength = -1;
    // Sent 150 ms after the body: Qt reports download progress at most every
    // 100 ms, so a reply that arrives at once reports none.
    QByteArray later;
    // After the body, this many filler bytes, written only as fast as the
    // client reads them: a huge reply that costs the test no memory.
    qint64 streamed = 0;
    // After the body, one byte of this every trickleMs milliseconds.
    QByteArray trickled;
    int trickleMs = 10;
    // Without a Content-Length the body ends when the connection closes.
    bool sendLength = true;
};

HttpResponse served(const QByteArray& body, int status = 200);
HttpResponse redirectTo(const QByteArray& location);

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();

    QUrl url(const QString& path = {}) const;
    void route(const QByteArray& path, HttpResponse response);
    // The paths requested so far, in order.
    const QList<QByteArray>& requests() const { return requested; }
    int count(const QByteArray& path) const { return int(requested.count(path)); }
    // Bytes of body written for a path so far, over all its requests.
    qint64 sent(const QByteArray& path) const { return sentBytes.value(path); }

private:
    void serve(QTcpSocket* socket);
    void stream(QTcpSocket* socket, const QByteArray& path, qint64 left);
    void trickle(QTcpSocket* socket, const QByteArray& path, const QByteArray& bytes, int intervalMs);

    QTcpServer server;
    QMap<QByteArray, HttpResponse> routes;
    QList<QByteArray> requested;
    QMap<QByteArray, qint64> sentBytes;
};

class FakeHost : public QvUpdateHost {
public:
    void setProgressMsgText(const QString& text) override { progressTexts << text; }
    void doProgressProc(long done, long total) override { progress << qMakePair(done, total); }
    void cancelClicked() override { ++cancels; }
    QWidget* dialogParent() override { return nullptr; }

    QStringList progressTexts;
    QList<QPair<long, long>> progress;
    int cancels = 0;
};

// Answers every message with the button given for its text, or with its
// default button; records what was asked.
class FakePrompter : public QvPrompter {
public:
    QvButton ask(const QvMessage& message) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& defaultPath,
                         const QString& filter = QString()) override;
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void about(QWidget* parent, const QString& title, const QString& text) override;

    QStringList texts() const;
    const QvMessage* find(const QString& text) const;

    QMap<QString, QvButton> answers;
    QList<QvMessage> asked;
    // What the save-file dialog answers, and what it was offered.
    QString saveAnswer;
    QStringList saveDefaults;
    // Called while a message is up, before it is answered.
    std::function<void(const QvMessage&)> onAsk;
    QStringList aboutBoxes;
};

// A system on which the installer volume appears at the n-th look (never
// when n is 0).
class FakeInstallSystem : public QvInstallSystem {
public:
    explicit FakeInstallSystem(int appearsAtLook) : appearsAt(appearsAtLook) {}
    void openDiskImage(const QString& path) override;
    bool volumeExists(const QString& folder) override;
    void openInstaller(const QString& path) override { installers << path; }

    int appearsAt;
    QStringList images;
    QList<bool> imageExisted;  // whether each image was on disk when opened
    QStringList volumes;  // every look, in order
    QStringList installers;
};

// The update description file as the update server serves it.
QByteArray descriptionFile(const QString& version, const QString& setupUrl = {}, const QString& digest = {},
                           const QString& notes = QStringLiteral("Faster previews."));

// Runs the event loop until done() holds; false after the time-out, which is
// generous: a loaded machine only makes the wait longer, never the test fail.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// Readable test output for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
