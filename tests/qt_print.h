// Readable failure messages for Qt values in the Qt tests.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QUrl>
#include <ostream>

// Turns Qt values into readable text for test output: operator<< serves plain stream insertion of
// a QString, and GoogleTest finds the PrintTo overloads by argument-dependent lookup, so they must
// stay in the global namespace beside the Qt types.
inline std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QUrl& u, std::ostream* os) { *os << u.toEncoded().toStdString(); }
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
