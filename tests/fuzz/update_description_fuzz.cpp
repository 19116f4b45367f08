// libFuzzer target over the update description reader: any bytes as the
// description file an update server sends. What the reader gives is then
// taken as the update check takes it: the version compared with the
// editor's, the installer's address checked against the server and turned
// into a file name, the digest parsed. Whatever the bytes, the file name
// stays a plain name inside the download folder (no folder part, no
// control, format or separator character) and a digest is 32 bytes or
// none. Run by scripts/fuzz-update.sh.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <cstdlib>

#include "update/update_description.h"
#include "update/update_policy.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool isPlainFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name) {
        const QChar::Category kind = c.category();
        if (c == u'/' || c == u'\\' || kind == QChar::Other_Control || kind == QChar::Other_Format ||
            kind == QChar::Separator_Line || kind == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qvupdate::UpdateDescription d = qvupdate::readUpdateDescription(bytes);
    if (d.fault != qvupdate::DescriptionFault::None) return 0;
    check(d.rootTag == QLatin1String(qvupdate::kDescriptionRoot));
    check(qvupdate::isValidVersionText(d.version));
    qvupdate::isNewerVersion(d.version, QStringLiteral("3.0.2"));
    qvupdate::isNewerVersion(QStringLiteral("3.0.2"), d.version);

    const QUrl installer(d.installer, QUrl::StrictMode);
    for (const char* server : {"https://updates.example.org", "http://127.0.0.1:8080"}) {
        if (!qvupdate::isAllowedInstallerAddress(installer, QUrl(QString::fromLatin1(server)))) continue;
        const QString name = qvupdate::downloadFileName(installer);
        check(name.isEmpty() || isPlainFileName(name));
    }
    const QByteArray digest = qvupdate::parseSha256(d.digest);
    check(digest.isEmpty() || digest.size() == 32);
    return 0;
}
