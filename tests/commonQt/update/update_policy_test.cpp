#include "update/update_policy.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace qvupdate;

namespace {

struct VersionCase {
    const char* latest;
    bool valid;
    bool newerThan302;
};

TEST(UpdatePolicy, VersionsCompareAsNumbers)
{
    const VersionCase cases[] = {
        {"3.0.10", true, true},  // as text this would sort below 3.0.2
        {"3.1", true, true},
        {"4", true, true},
        {"3.0.3", true, true},
        {"3.0.2", true, false},
        {"3.0.2.0", true, false},  // same number, more segments
        {"3.0.1", true, false},
        {"2.99.99", true, false},
        {"", false, false},
        {"3.", false, false},
        {".3", false, false},
        {"3..1", false, false},
        {"V3.1", false, false},
        {"3.1-beta", false, false},
        {"3.1 ", false, false},
        {"3.1/../x", false, false},
        {"3.99999999999999999999", false, false},  // does not fit a version segment
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.latest);
        EXPECT_EQ(isValidVersionText(QString::fromLatin1(c.latest)), c.valid);
        EXPECT_EQ(isNewerVersion(QString::fromLatin1(c.latest), QStringLiteral("3.0.2")), c.newerThan302);
    }
}

TEST(UpdatePolicy, ServerAddressMustBeHttpsOrLoopback)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://www.quorvelworks.com", true},
        {"https://updates.quorvelworks.com:8443/base", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.2", true},
        {"http://localhost:1234", true},
        {"http://[::1]:1234", true},
        {"http://www.quorvelworks.com", false},
        {"http://10.0.0.1", false},
        {"ftp://127.0.0.1", false},
        {"file:///tmp/updates", false},
        {"https://user:secret@www.quorvelworks.com", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& [address, allowed] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(isAllowedAddress(QUrl(QString::fromLatin1(address))), allowed);
        EXPECT_EQ(descriptionFileUrl(QUrl(QString::fromLatin1(address))).isEmpty(), !allowed);
    }
    EXPECT_EQ(descriptionFileUrl(QUrl(QStringLiteral("https://h.example/base/"))),
              QUrl(QStringLiteral("https://h.example/base/updates/quorveltessora3_mac.txt")));
}

TEST(UpdatePolicy, InstallerComesFromTheUpdateServer)
{
    const QUrl server(QStringLiteral("https://www.quorvelworks.com"));
    const std::pair<const char*, bool> cases[] = {
        {"https://www.quorvelworks.com/downloads/Tessora_3.1.dmg", true},
        {"https://WWW.quorvelworks.com:443/downloads/Tessora_3.1.dmg", true},
        {"http://www.quorvelworks.com/downloads/Tessora_3.1.dmg", false},
        {"https://www.quorvelworks.com:8443/Tessora_3.1.dmg", false},
        {"https://mirror.example/Tessora_3.1.dmg", false},
        {"", false},
    };
    for (const auto& [address, allowed] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(isAllowedInstallerAddress(QUrl(QString::fromLatin1(address)), server), allowed);
    }
    const QUrl loopback(QStringLiteral("http://127.0.0.1:5000"));
    EXPECT_TRUE(isAllowedInstallerAddress(QUrl(QStringLiteral("http://127.0.0.1:5000/x.dmg")), loopback));
    EXPECT_TRUE(isAllowedInstallerAddress(QUrl(QStringLiteral("https://127.0.0.1:5000/x.dmg")), loopback));
    EXPECT_FALSE(isAllowedInstallerAddress(QUrl(QStringLiteral("http://127.0.0.1:5001/x.dmg")), loopback));
}

TEST(UpdatePolicy, RedirectsKeepSchemeHostAndPort)
{
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    const Case cases[] = {
        {"https://h.example/a", "https://h.example/b", true},
        {"https://h.example/a", "https://H.EXAMPLE:443/b", true},
        {"https://h.example/a", "https://h.example:8443/b", false},
        {"https://h.example/a", "http://h.example/b", false},
        {"https://h.example/a", "http://h.example:443/b", false},
        {"https://h.example/a", "https://other.example/b", false},
        {"http://127.0.0.1:80/a", "http://127.0.0.1/b", true},
        {"http://127.0.0.1:80/a", "http://127.0.0.1:81/b", false},
        {"http://127.0.0.1:5000/a", "https://127.0.0.1:5000/b", true},  // raised to TLS on its port
        {"http://127.0.0.1/a", "https://127.0.0.1/b", false},           // port 80 to 443
        {"http://127.0.0.1/a", "http://localhost/b", false},
        {"http://127.0.0.1/a", "https://evil.example/b", false},
        {"https://h.example/a", "file:///etc/passwd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(isAllowedRedirect(QUrl(QString::fromLatin1(c.from)), QUrl(QString::fromLatin1(c.to))), c.allowed);
    }
}

TEST(UpdatePolicy, DownloadFileNameHasNoFolderPart)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://h.example/files/Tessora_3.1.dmg", "Tessora_3.1.dmg"},
        {"https://h.example/files/", "download"},
        {"https://h.example", "download"},
        {"https://h.example/files/..%2F..%2F.bashrc", ".bashrc"},
        {"https://h.example/files/a%5C..%5Cb.dmg", "b.dmg"},
        {"https://h.example/files/%2E%2E", ""},
        {"https://h.example/files/..", ""},
        {"https://h.example/files/.", ""},
        {"https://h.example/files/a%00.dmg", ""},
        {"https://h.example/files/Tessora%E2%80%AEgmd.exe", ""},  // right-to-left override
        {"https://h.example/files/a%E2%80%8Bb.dmg", ""},          // zero-width space
        {"https://h.example/files/a%E2%80%A8b.dmg", ""},          // line separator
        {"https://h.example/files/a%E2%80%A9b.dmg", ""},          // paragraph separator
        {"https://h.example/files/a%F3%A0%80%81b.dmg", ""},       // language tag, outside the basic plane
        {"https://h.example/files/Tessora_3.1_%C3%A9t%C3%A9.dmg", "Tessora_3.1_\u00e9t\u00e9.dmg"},
        {"https://h.example/files/Tessora%203.1.dmg?x=1", "Tessora 3.1.dmg"},
    };
    for (const auto& [address, name] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(downloadFileName(QUrl(QString::fromLatin1(address))), QString::fromUtf8(name));
    }
}

TEST(UpdatePolicy, Sha256DigestIsSixtyFourHexDigits)
{
    const QByteArray digest = QCryptographicHash::hash("installer", QCryptographicHash::Sha256);
    EXPECT_EQ(parseSha256(QString::fromLatin1(digest.toHex())), digest);
    EXPECT_EQ(parseSha256(QString::fromLatin1(digest.toHex().toUpper())), digest);
    EXPECT_TRUE(parseSha256(QString::fromLatin1(digest.toHex().left(63))).isEmpty());
    EXPECT_TRUE(parseSha256(QString::fromLatin1(digest.toHex() + "0")).isEmpty());
    EXPECT_TRUE(parseSha256(QString::fromLatin1(digest.toHex().left(63) + "g")).isEmpty());
    EXPECT_TRUE(parseSha256({}).isEmpty());
}

}  // namespace
