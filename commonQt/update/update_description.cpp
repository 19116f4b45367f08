#include "update/update_description.h"

#include <QDomDocument>

#include "update/update_policy.h"

namespace qvupdate {

namespace {

// The installer for current systems; the other attribute, "tiger_setup", is
// for a system this editor does not run on.
const char kSetupAttribute[] = "leopard_setup";
const char kDigestAttribute[] = "sha256";

}  // namespace

UpdateDescription readUpdateDescription(const QByteArray& bytes)
{
    UpdateDescription d;
    QDomDocument document;
    if (!document.setContent(bytes)) {
        d.fault = DescriptionFault::NotXml;
        return d;
    }
    const QDomElement root = document.documentElement();
    d.rootTag = root.tagName();
    if (d.rootTag != QLatin1String(kDescriptionRoot)) {
        d.fault = DescriptionFault::OtherRoot;
        return d;
    }
    // The elements are read in this order only: version, link, notes.
    const QDomElement version = root.firstChildElement();
    if (version.isNull() || version.tagName() != QLatin1String("version")) {
        d.fault = DescriptionFault::NoVersion;
        return d;
    }
    d.version = version.text().trimmed();
    if (!isValidVersionText(d.version)) {
        d.fault = DescriptionFault::InvalidVersion;
        return d;
    }
    QDomElement next = version.nextSiblingElement();
    if (next.tagName() == QLatin1String("link")) {
        d.installer = next.attribute(QLatin1String(kSetupAttribute));
        d.digest = next.attribute(QLatin1String(kDigestAttribute));
        next = next.nextSiblingElement();
    }
    if (next.tagName() == QLatin1String("notes"))
        d.notes = next.text();
    return d;
}

}  // namespace qvupdate
