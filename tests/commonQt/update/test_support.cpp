/*
 * Supplies what the update tests share: the Qt application, a small HTTP server on the local
 * machine, and fakes that record calls and give preset answers. The application is set up once,
 * before the first test. The server looks up each request's path in its routes and sends the reply
 * at once, in a steady stream, byte by byte or partly delayed, noting paths and byte counts as it
 * goes. It runs in the same event loop as the code under test, so nothing moves until a test runs
 * that loop, as waitFor does.
 */
#include "test_support.h"

#include <QApplication>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// --- the Qt application of the test program ------------------------------------

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The tests never need a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // and not locals of this function.
        static int argc = 1;
        static char name[] = "update_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        // A plain QSettings() finds its store through these two names, so they are set before any
        // test makes one.
        QCoreApplication::setOrganizationName(QStringLiteral("QuorvelWorksTests"));
        QCoreApplication::setApplicationName(QStringLiteral("update_tests"));
        settingsDir = new QTemporaryDir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir->path());
        // Requests must reach the local server directly, whatever proxy the machine uses.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }
    void TearDown() override
    {
        delete app;
        delete settingsDir;
    }

private:
    QApplication* app = nullptr;
    QTemporaryDir* settingsDir = nullptr;
};

// Initialising this constant registers the environment before main runs. GoogleTest takes
// ownership of it, so it is not deleted here.
[[maybe_unused]] const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

// --- the HTTP server ---------------------------------------------------------

HttpResponse served(const QByteArray& body, int status)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

HttpResponse redirectTo(const QByteArray& location)
{
    HttpResponse response;
    response.status = 302;
    response.headers.append({"Location", location});
    return response;
}

TestHttpServer::TestHttpServer()
{
    // Port 0 lets the system choose a free port, which url() then reads back.
    if (!server.listen(QHostAddress::LocalHost, 0))
        ADD_FAILURE() << "the test server cannot listen: " << server.errorString().toStdString();
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
        }
    });
}

TestHttpServer::~TestHttpServer()
{
    server.close();
}

QUrl TestHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
}

// A second route for the same path replaces the first, also between requests, since serve looks
// the path up each time.
void TestHttpServer::route(const QByteArray& path, HttpResponse response)
{
    routes.insert(path, std::move(response));
}

void TestHttpServer::serve(QTcpSocket* socket)
{
    // One request per connection; wait for the whole header.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    // The header may arrive in pieces, which add up in the "head" property until the blank line is
    // there. The "answered" mark keeps later bytes from causing a second reply.
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);

    // "GET /a HTTP/1.1" splits into three parts and the second is the path. value() gives an empty
    // path for a malformed line, which normally ends as a 404.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray path = requestLine.value(1);
    requested << path;
    const bool known = routes.contains(path);
    const HttpResponse response = known ? routes.value(path) : served("not here", 404);

    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
                     + "\r\n";
    if (response.sendLength) {
        // A declared length overrides the real one: with 100 declared and a body of 10 bytes, the
        // client goes on waiting for 90 more.
        const qint64 length = response.declaredLength >= 0 ? response.declaredLength : response.body.size();
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    out += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n" + response.body;
    socket->write(out);
    // Counts bytes handed to the socket, not bytes the client has received.
    sentBytes[path] += response.body.size();
    if (response.streamed > 0) {
        stream(socket, path, response.streamed);
        return;
    }
    if (!response.trickled.isEmpty()) {
        trickle(socket, path, response.trickled, response.trickleMs);
        return;
    }
    if (!response.later.isEmpty()) {
        // With the socket as context, the delayed part is dropped if the connection is gone by
        // then.
        QTimer::singleShot(150, socket, [this, socket, path, later = response.later] {
            socket->write(later);
            sentBytes[path] += later.size();
        });
        return;
    }
    // With a declared length the connection stays open, so the client sees a stalled transfer and
    // not a closed one.
    if (response.declaredLength < 0)
        socket->disconnectFromHost();
}

void TestHttpServer::stream(QTcpSocket* socket, const QByteArray& path, qint64 left)
{
    // The count lives on the socket because the lambda is copied into the connection below; both
    // copies must see the same value. For 153600 bytes the pieces are 65536, 65536 and 22528.
    socket->setProperty("left", left);
    auto next = [this, socket, path] {
        // Only as fast as the client takes it: the socket's own buffer stays small.
        if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState)
            return;
        const qint64 remaining = socket->property("left").toLongLong();
        if (remaining == 0) {
            socket->disconnectFromHost();
            return;
        }
        static const QByteArray chunk(64 * 1024, 'x');
        const qint64 n = std::min<qint64>(remaining, chunk.size());
        socket->write(chunk.constData(), n);
        socket->setProperty("left", remaining - n);
        sentBytes[path] += n;
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, next);
    // Starts the stream if the socket has nothing waiting. If the header is still unsent this call
    // does nothing, and bytesWritten carries on from there.
    next();
}

void TestHttpServer::trickle(QTcpSocket* socket, const QByteArray& path, const QByteArray& bytes, int intervalMs)
{
    // As a child of the socket, the timer ends with it.
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [this, socket, path, bytes] {
        // The property is unset at first and reads as 0. Each tick sends one byte, and the tick
        // after the last one closes: three bytes take four ticks.
        const qsizetype next = socket->property("next").toLongLong();
        if (next == bytes.size()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(bytes.mid(next, 1));
        socket->setProperty("next", next + 1);
        sentBytes[path] += 1;
    });
    timer->start(intervalMs);
}

// --- fakes -------------------------------------------------------------------

QvButton FakePrompter::ask(const QvMessage& message)
{
    // Recorded before the callback runs, so the callback already finds this message in the list.
    asked << message;
    if (onAsk)
        onAsk(message);
    // Answers are looked up by message text; a message without one gets its default button.
    return answers.value(message.text, message.defaultButton);
}

QString FakePrompter::saveFileName(QWidget*, const QString&, const QString& defaultPath, const QString&)
{
    saveDefaults << defaultPath;
    return saveAnswer;
}

void FakePrompter::about(QWidget*, const QString& title, const QString& text)
{
    aboutBoxes << title << text;
}

QStringList FakePrompter::texts() const
{
    QStringList out;
    for (const QvMessage& m : asked)
        out << m.text;
    return out;
}

// Gives the first match or null. The pointer leads into the list, so it should not be kept across
// another ask().
const QvMessage* FakePrompter::find(const QString& text) const
{
    for (const QvMessage& m : asked) {
        if (m.text == text)
            return &m;
    }
    return nullptr;
}

void FakeInstallSystem::openDiskImage(const QString& path)
{
    images << path;
    // Checked during the call, because the file may be gone by the time the test looks.
    imageExisted << QFileInfo::exists(path);
}

bool FakeInstallSystem::volumeExists(const QString& folder)
{
    volumes << folder;
    // Every call counts, whatever the folder. With appearsAt at 3, two calls say no and the third
    // and later ones yes; at 0 the volume never appears.
    return appearsAt > 0 && volumes.size() >= appearsAt;
}

// The values go into the XML unescaped, so they must already be valid there. An empty digest
// leaves out the whole sha256 attribute. The final arg() fills its three places in one pass, so a
// percent sign in the link or notes is not taken for a place marker.
QByteArray descriptionFile(const QString& version, const QString& setupUrl, const QString& digest,
                           const QString& notes)
{
    QString link = QStringLiteral("<link tiger_setup=\"https://old.invalid/t.dmg\" leopard_setup=\"%1\"").arg(setupUrl);
    if (!digest.isEmpty())
        link += QStringLiteral(" sha256=\"%1\"").arg(digest);
    link += QStringLiteral("/>");
    return QStringLiteral("<?xml version=\"1.0\"?>\n<QuorvelTessora>\n  <version>%1</version>\n  %2\n"
                          "  <notes>%3</notes>\n</QuorvelTessora>\n")
        .arg(version, link, notes)
        .toUtf8();
}
