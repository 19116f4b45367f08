// What the update check accepts from its settings and from the update server,
// before any of it reaches a request, a path or a message.
#pragma once

#include <QString>
#include <QUrl>

namespace qvupdate {

// Path of the update description file on the update server.
inline constexpr char kDescriptionPath[] = "/updates/quorveltessora3_mac.txt";

// A version text is digits separated by single dots ("3", "3.0.10").
bool isValidVersionText(const QString& text);

// True when latest is a higher version number than current (3.0.10 is higher
// than 3.0.2; 3.0 and 3.0.0 are the same). Both must be valid version texts.
bool isNewerVersion(const QString& latest, const QString& current);

// The update server and everything fetched from it: https, or plain http only
// for a loopback host (127.0.0.0/8, ::1, "localhost"), never with user info.
bool isAllowedAddress(const QUrl& url);

// The address of the description file on a server, or an empty URL when the
// server address is not allowed.
QUrl descriptionFileUrl(const QUrl& server);

// An installer address must be allowed and lie on the update server itself:
// same scheme, host and port.
bool isAllowedInstallerAddress(const QUrl& installer, const QUrl& server);

// A redirect must stay on the host it came from and never go from https to
// http; its target must itself be allowed.
bool isAllowedRedirect(const QUrl& from, const QUrl& to);

// The local file name of a download: the last segment of the address's path
// with any folder part (either slash) stripped; an empty name gives
// "download"; ".", ".." and names with control characters are refused with
// an empty result.
QString downloadFileName(const QUrl& url);

// The SHA-256 digest as 32 bytes from 64 hexadecimal digits, or an empty
// array when the text is not such a digest.
QByteArray parseSha256(const QString& hex);

}  // namespace qvupdate
