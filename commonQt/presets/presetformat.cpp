/*
 * Turns preset parameters into attribute text and back, and fits names and texts to what XML can
 * hold. One table ties each parameter to its two attribute names and its member of piParam, so
 * writing and reading both walk the same list. NumberReader does the reading: a bad value becomes
 * 0 and the first problem is kept, so a caller can read every field and ask ok() once at the end.
 * The range checks used in reading mirror the thousandfold scale used in writing.
 */
#include "presets/presetformat.h"

#include <QXmlStreamReader>
#include <cmath>

namespace presetformat {

namespace {

using K = FieldKind;

// Exactly one of the two member pointers is set, and it must be the one the kind selects:
// writtenValue and readField go through it without a null check.
constexpr ParamField integerField(const char* name, const char* key, std::int32_t piParam::*f) {
    return {name, key, K::Integer, f, nullptr};
}
constexpr ParamField realField(const char* name, const char* key, double piParam::*f) {
    return {name, key, K::Real, nullptr, f};
}

// The names are what existing files contain, so changing one makes that attribute read as missing,
// which gives 0. Colorspace is spelled out because neither helper makes its kind.
const std::array<ParamField, 20> kFields = {{
    integerField("Output_Mode", "OMD", &piParam::outputMode),
    {"Colorspace", "SCS", K::Colorspace, &piParam::colorspace, nullptr},
    realField("Tessora_Size", "TSSZ", &piParam::tessoraSize),
    realField("Feature_Boost", "FTBT", &piParam::featureBoost),
    realField("Details_Strength", "DTK", &piParam::detailsStrength),
    realField("Details_Boost", "DTBT", &piParam::detailsBoost),
    realField("Details_Size", "DTLG", &piParam::detailsSize),
    realField("Remove_Small", "DTSM", &piParam::removeSmall),
    realField("Remove_Weak", "DTTH", &piParam::removeWeak),
    realField("Brightness", "LB", &piParam::brightness),
    realField("Constrast", "LK", &piParam::contrast),  // so spelled in every file
    realField("Saturation", "SAT", &piParam::saturation),
    realField("Saturation_Boost", "STBT", &piParam::saturationBoost),
    integerField("Edge_Type", "DMD", &piParam::edgeType),
    integerField("Inverse_Edge_Color", "DINV", &piParam::inverseEdgeColor),
    realField("Edge_Strength", "DK", &piParam::edgeStrength),
    realField("Tessora_Edge", "DTSR", &piParam::tessoraEdge),
    realField("Reduce_Weak", "DT", &piParam::reduceWeak),
    realField("Reduce_Small", "DS", &piParam::reduceSmall),
    realField("Fatten_Edge", "EFTN", &piParam::fattenEdge),
}};

// What a field may hold so that it is written (times 1000) and read back as
// it was: an integer whose thousandfold fits 32 bits, a real whose
// thousandfold is finite.
constexpr std::int64_t kLargestInteger = 2147483;
bool fitsIntegerField(double v) { return std::isfinite(v) && std::fabs(v) < kLargestInteger + 1.0; }
bool fitsRealField(double v) { return std::isfinite(v) && std::isfinite(v * kScale); }

// Whether the XML reader takes text as an element name. Qt's reader knows
// the name characters of XML 1.0's earlier editions, far fewer than the
// fifth edition allows (U+FFFD, for one, it refuses), so it is asked itself:
// a name it takes reads back, whichever edition another reader follows.
bool readerTakesName(const QString& text) {
    // The text goes in unescaped, so the reader may accept it as something other than a bare name:
    // "a b='1'" parses as element "a". The comparison at the end turns that down.
    QXmlStreamReader xml(QStringLiteral("<%1/>").arg(text));
    while (xml.readNext() != QXmlStreamReader::StartElement)
        if (xml.atEnd()) return false;
    return xml.qualifiedName() == text;
}

// The length of the character at i when XML can carry it (2 for a pair of
// surrogates), else 0.
int xmlCharLength(QStringView text, qsizetype i) {
    const QChar c = text[i];
    // A low surrogate without its partner gets past this line, but falls in the gap between U+D7FF
    // and U+E000 below and so counts as 0.
    if (c.isHighSurrogate()) return i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 0;
    const char16_t u = c.unicode();
    const bool carried =
        u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD);
    return carried ? 1 : 0;
}

}  // namespace

const std::array<ParamField, 20>& paramFields() { return kFields; }

QString writtenValue(const piParam& p, const ParamField& field) {
    // Six digits can lose precision: 1234.5678 is written as "1.23457e+06" and reads back as
    // 1234.57.
    if (field.kind == K::Real) return QString::number(kScale * (p.*field.real), 'g', 6);
    return QString::number(static_cast<qint64>(p.*field.integer) * 1000);
}

QString NumberReader::text(const char* name) const {
    return attributes_.value(QLatin1String(name)).toString().trimmed();
}

void NumberReader::fail(const char* name, const QString& text, const char* what) {
    if (problem_.isEmpty())
        problem_ = QStringLiteral("value of \"%1\" %2: \"%3\"").arg(QLatin1String(name), QLatin1String(what), text);
}

std::int32_t NumberReader::integer(const char* name, int divisor) {
    const QString t = text(name);
    if (t.isEmpty()) return 0;
    bool isInteger = false;
    const int v = t.toInt(&isInteger);
    // Integer division drops the rest: "1999" with divisor 1000 gives 1. Text such as "12.5" goes
    // on to the check below and gives 0 without a problem.
    if (isInteger) return v / divisor;
    bool isNumber = false;
    const double d = t.toDouble(&isNumber);
    if (!isNumber || !std::isfinite(d)) fail(name, t, "is not a number");
    return 0;
}

std::int32_t NumberReader::truncatedReal(const char* name, double divisor) {
    const double v = real(name, divisor);
    // The check must come before the cast, which is undefined for a value outside the integer's
    // range. After a failure in real() the 0 passes here, so the first problem stands.
    if (fitsIntegerField(v)) return static_cast<std::int32_t>(v);
    fail(name, text(name), "is out of range");
    return 0;
}

double NumberReader::real(const char* name, double divisor) {
    const QString t = text(name);
    if (t.isEmpty()) return 0.0;
    bool isNumber = false;
    const double v = t.toDouble(&isNumber) / divisor;
    if (isNumber && fitsRealField(v)) return v;
    // "1e307" with divisor 1 is finite but its thousandfold is not, so it is out of range; text
    // that is no number, or an infinite one, gets the other wording.
    fail(name, t, isNumber && std::isfinite(v) ? "is out of range" : "is not a number");
    return 0.0;
}

void NumberReader::readField(const ParamField& field, bool byKey, double divisor, piParam& p) {
    const char* name = byKey ? field.key : field.name;
    switch (field.kind) {
    case K::Integer: {
        const std::int32_t v = integer(name, static_cast<int>(divisor));
        // With divisor 1000 any 32-bit value ends up within the limit. With divisor 1 it may not:
        // 3000000 is read, then refused here.
        if (fitsIntegerField(v)) {
            p.*field.integer = v;
        } else {
            fail(name, text(name), "is out of range");
            p.*field.integer = 0;
        }
        break;
    }
    case K::Colorspace: p.*field.integer = truncatedReal(name, divisor); break;
    case K::Real: p.*field.real = real(name, divisor); break;
    }
}

QString elementName(const QString& presetName) {
    QString name;
    name.reserve(presetName.size() + 1);
    // Each character is tried behind a "_" because digits and "-" may stand inside a name but not
    // start one. The first character is then tried alone, so "3D look" becomes "_3D_look".
    // Different presets can share a result: "a b" and "a_b" both give "a_b".
    for (const QChar c : presetName) name += readerTakesName(u'_' + QString(c)) ? c : QChar(u'_');
    if (name.isEmpty() || !readerTakesName(name.left(1))) name.prepend(u'_');
    return name;
}

qsizetype firstNonXmlChar(QStringView text) {
    for (qsizetype i = 0; i < text.size();) {
        const int length = xmlCharLength(text, i);
        if (length == 0) return i;
        // Steps over a surrogate pair as a whole; its second half looked at alone would be
        // refused.
        i += length;
    }
    return -1;
}

QString xmlText(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const int length = xmlCharLength(text, i);
        out += text.mid(i, length);
        // A refused character has length 0, so nothing was appended, and the index must still move
        // on or the loop would never end.
        i += length > 0 ? length : 1;
    }
    return out;
}

}  // namespace presetformat
