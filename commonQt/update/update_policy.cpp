#include "update/update_policy.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QVersionNumber>

#include <algorithm>

namespace qvupdate {

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

int effectivePort(const QUrl& url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool isHttps(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Same host and port; the scheme the same or raised from http to https.
bool keepsOrigin(const QUrl& from, const QUrl& to)
{
    const bool schemeKept = from.scheme().compare(to.scheme(), Qt::CaseInsensitive) == 0 || isHttps(to);
    return schemeKept && from.host().compare(to.host(), Qt::CaseInsensitive) == 0
           && effectivePort(from) == effectivePort(to);
}

// Characters that show differently from what they are, or not at all: a
// name holding one could pass for another name in a message or a dialog.
bool isHiddenCharacter(uint c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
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
    return isAllowedAddress(server) && isAllowedRedirect(server, installer);
}

bool isAllowedRedirect(const QUrl& from, const QUrl& to)
{
    return isAllowedAddress(to) && keepsOrigin(from, to);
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
    // differ from the name shown; a format character such as a right-to-left
    // override would show the name mirrored. Whole code points, so that
    // characters outside the basic plane are judged too.
    const QList<uint> codePoints = name.toUcs4();
    if (std::any_of(codePoints.begin(), codePoints.end(), isHiddenCharacter))
        return {};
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
