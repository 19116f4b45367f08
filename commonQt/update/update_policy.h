// What the update check accepts from its settings and from the update server,
// before any of it reaches a request, a path or a message.
#pragma once

#include <QString>
#include <QUrl>

namespace qvupdate {

// Path of the update description file on the update server.
inline constexpr char kDescriptionPath[] = "/updates/quorveltessora3_mac.txt";

// What one transfer from the update server may take before it is given up.
struct TransferLimits {
    int maxRedirects;   // hops followed, each on the origin of the one before
    qint64 maxBytes;    // a larger body is refused while it arrives
    int inactivityMs;   // nothing received for this long ends the transfer
    int deadlineMs;     // the whole transfer, every hop; 0: none
};

// The description file is a few hundred bytes, and a check must not stay
// open for long however slowly the server answers.
inline constexpr TransferLimits kCheckLimits{5, 64 * 1024, 30'000, 60'000};
// An installer disk image is far below 1 GiB; a large one on a slow line may
// take long, so only a stall ends it (the user can cancel any time).
inline constexpr TransferLimits kDownloadLimits{5, qint64(1) << 30, 60'000, 0};
// The notes shown with an offer are cut after this many characters.
inline constexpr int kMaxNotesShown = 4000;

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

// An installer address must be allowed and keep the update server's origin
// (the redirect rule below, with the server as the address before it).
bool isAllowedInstallerAddress(const QUrl& installer, const QUrl& server);

// A redirect must keep the origin of the address it came from: the same host
// and port, and the same scheme or http raised to https (a loopback server
// that also speaks TLS on its port). Its target must itself be allowed.
bool isAllowedRedirect(const QUrl& from, const QUrl& to);

// The local file name of a download: the last segment of the address's path
// with any folder part (either slash) stripped; an empty name gives
// "download"; ".", ".." and names with control, format (a right-to-left
// override) or line and paragraph separator characters are refused with an
// empty result.
QString downloadFileName(const QUrl& url);

// The SHA-256 digest as 32 bytes from 64 hexadecimal digits, or an empty
// array when the text is not such a digest.
QByteArray parseSha256(const QString& hex);

}  // namespace qvupdate
