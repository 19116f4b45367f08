// The preset file format: its fixed names, the table of the twenty effect
// parameters with their attribute names, and how names and values are put
// into the XML and read back.
//
// A file is "root" / "QuorvelWorks" / the product element "QuorvelTessora"
// with its "Version" / one element per preset. The current format (version
// 3) writes the preset's descriptive data on the preset element and the
// parameters, times 1000, on its "Parameters" child; version 2 put them,
// times 1000, under short keys on the preset element, version 1 unscaled.
#pragma once

#include <QString>
#include <QXmlStreamAttributes>
#include <array>
#include <cstdint>

#include "ipclib/ipcrecords.h"

namespace presetformat {

inline constexpr char kProductPrefix[] = "QuorvelTessora";
inline constexpr char kSuffix[] = ".zqp";
inline constexpr int kWrittenVersion[3] = {3, 0, 2};
// Parameters are stored times this from version 2 on.
inline constexpr double kScale = 1000.0;

enum class FieldKind {
    Integer,     // a decimal integer; a number that is not an integer reads as 0
    Colorspace,  // an integer field that is read as a real number, truncated
    Real,
};

struct ParamField {
    const char* name;  // current format, on "Parameters"
    const char* key;   // versions 1 and 2, on the preset element
    FieldKind kind;
    std::int32_t piParam::*integer;  // for Integer and Colorspace
    double piParam::*real;           // for Real
};

// The twenty parameters in record (and writing) order.
const std::array<ParamField, 20>& paramFields();

// A field's value as written: integers times 1000 in decimal, reals times
// 1000 with at most six significant digits ("300", "123.457", "1e-06").
QString writtenValue(const piParam& p, const ParamField& field);

// Reads numeric attributes. A missing or blank attribute reads as 0; any
// other text that is no finite number is a problem, and so is a value that
// could not be written back as it is (an integer beyond +-2147483, a real
// whose thousandfold is not finite): the value reads as 0 and the first
// problem is kept.
class NumberReader {
public:
    explicit NumberReader(const QXmlStreamAttributes& attributes) : attributes_(attributes) {}

    // A decimal integer divided by divisor, truncated toward zero; a number
    // that is not an integer reads as 0.
    std::int32_t integer(const char* name, int divisor = 1);
    // A real number divided by divisor, truncated toward zero.
    std::int32_t truncatedReal(const char* name, double divisor);
    // A real number divided by divisor.
    double real(const char* name, double divisor);
    // One parameter into p, under its name or its short key.
    void readField(const ParamField& field, bool byKey, double divisor, piParam& p);

    bool ok() const { return problem_.isEmpty(); }
    // "value of \"Brightness\" is not a number: \"abc\"".
    const QString& problem() const { return problem_; }

private:
    QString text(const char* name) const;
    void fail(const char* name, const QString& text, const char* what);

    const QXmlStreamAttributes& attributes_;
    QString problem_;
};

// The element name of a preset: every blank becomes "_" (two blanks "__"),
// and so does every other character that cannot stand in an XML name the
// reader takes; a name that cannot start one (a digit, "-", ".", nothing at
// all) gets a leading "_". The result is always a well-formed name without a
// namespace prefix.
QString elementName(const QString& presetName);

// Characters an XML document cannot hold: control characters other than
// tab, line feed and carriage return, unpaired surrogates, U+FFFE, U+FFFF.
// The index of the first of them in text, -1 when there is none.
qsizetype firstNonXmlChar(QStringView text);
// text without them.
QString xmlText(QStringView text);

}  // namespace presetformat
