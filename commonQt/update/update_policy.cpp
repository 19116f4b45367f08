#include "update/update_policy.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QVersionNumber>

namespace qvupdate {

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const int defaultPort = a.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(defaultPort) == b.port(defaultPort);
}

QVersionNumber parseVersion(const QString& text)
{
    qsizetype suffix = 0;
    const QVersionNumber version = QVersionNumber::fromString(text, &suffix);
    // A segment too large for the number type stops the parse early.
    return suffix == text.size() ? version.normalized() : QVersionNumber();
}

}  // namespace

bool isValidVersionText(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return pattern.match(text).hasMatch() && !parseVersion(text).isNull();
}

bool isNewerVersion(const QString& latest, const QString& current)
{
    return isValidVersionText(latest) && isValidVersionText(current)
           && parseVersion(latest) > parseVersion(current);
}

bool isAllowedAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QUrl descriptionFileUrl(const QUrl& server)
{
    if (!isAllowedAddress(server))
        return {};
    QUrl url = server.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
    url.setPath(url.path() + QLatin1String(kDescriptionPath));
    return url;
}

bool isAllowedInstallerAddress(const QUrl& installer, const QUrl& server)
{
    return isAllowedAddress(installer) && isAllowedAddress(server) && sameOrigin(installer, server);
}

bool isAllowedRedirect(const QUrl& from, const QUrl& to)
{
    if (!isAllowedAddress(to))
        return false;
    if (from.scheme().toLower() == QLatin1String("https") && to.scheme().toLower() != QLatin1String("https"))
        return false;
    return from.host().compare(to.host(), Qt::CaseInsensitive) == 0;
}

QString downloadFileName(const QUrl& url)
{
    QString name = url.path(QUrl::FullyDecoded);
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = name.mid(cut + 1);
    if (name.isEmpty())
        return QStringLiteral("download");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    // A control character (a NUL above all) would make the file on disk
    // differ from the name shown.
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return {};
    }
    return name;
}

QByteArray parseSha256(const QString& hex)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!pattern.match(hex).hasMatch())
        return {};
    return QByteArray::fromHex(hex.toLatin1());
}

}  // namespace qvupdate
