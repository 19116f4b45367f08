// The update description file that the update server offers: an XML
// document whose root element is <QuorvelTessora> and whose first child
// elements are, in this order, <version> (required: a version text),
// <link leopard_setup="installer address" sha256="digest"/> and <notes>
// (both optional). Everything in it comes from outside; what it gives is
// checked again where it is used (update_policy.h).
#pragma once

#include <QByteArray>
#include <QString>

namespace qvupdate {

inline constexpr char kDescriptionRoot[] = "QuorvelTessora";

enum class DescriptionFault {
    None,
    NotXml,          // not a well-formed XML document
    OtherRoot,       // the root element is not kDescriptionRoot
    NoVersion,       // the first child element is not <version>
    InvalidVersion,  // <version> holds no version text (isValidVersionText)
};

struct UpdateDescription {
    DescriptionFault fault = DescriptionFault::None;
    QString rootTag;    // the root element's name, as given
    QString version;    // trimmed; valid when fault is None
    QString installer;  // the link's installer address, or empty
    QString digest;     // the link's SHA-256 digest text, as given, or empty
    QString notes;      // the notes' text, or empty
};

UpdateDescription readUpdateDescription(const QByteArray& bytes);

}  // namespace qvupdate
