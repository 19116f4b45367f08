/*
 * Ties each engine parameter's short text key to its piParam member, and supplies the slider
 * definitions and choice names the window builds its controls from. One table of keys and member
 * pointers drives both directions of conversion: paramsFromMap walks it to build a record from a
 * map, paramsToMap walks it to write a record back. Both go through fieldValue and setFieldValue,
 * which hide whether a member is an int or a double, so the map holds doubles throughout. The
 * tables are constant and the code keeps no other state.
 */
#include "window/paramtable.h"

#include <QtGlobal>
#include <array>

#include "engineargs.h"
#include "ipclib/paramranges.h"

namespace {

// Each row sets exactly one of the two member pointers, the int one first and the double one
// second; the accessors below choose by testing the int pointer. The array size must match the
// number of rows: a larger size would still compile and leave rows with a null key and two null
// pointers, which the loops below would then dereference.
constexpr std::array<ParamField, 20> kFields{{
    {"OMD", &piParam::outputMode, nullptr},
    {"SCS", &piParam::colorspace, nullptr},
    {"TSSZ", nullptr, &piParam::tessoraSize},
    {"FTBT", nullptr, &piParam::featureBoost},
    {"DTK", nullptr, &piParam::detailsStrength},
    {"DTBT", nullptr, &piParam::detailsBoost},
    {"DTLG", nullptr, &piParam::detailsSize},
    {"DTSM", nullptr, &piParam::removeSmall},
    {"DTTH", nullptr, &piParam::removeWeak},
    {"LB", nullptr, &piParam::brightness},
    {"LK", nullptr, &piParam::contrast},
    {"SAT", nullptr, &piParam::saturation},
    {"STBT", nullptr, &piParam::saturationBoost},
    {"DMD", &piParam::edgeType, nullptr},
    {"DINV", &piParam::inverseEdgeColor, nullptr},
    {"DK", nullptr, &piParam::edgeStrength},
    {"DTSR", nullptr, &piParam::tessoraEdge},
    {"DT", nullptr, &piParam::reduceWeak},
    {"DS", nullptr, &piParam::reduceSmall},
    {"EFTN", nullptr, &piParam::fattenEdge},
}};

// A slider of a real field: its range and default are the record's own.
constexpr SliderDef slider(SliderGroup group, const char* label, const char* key, double piParam::*field,
                           const char* format, const char* tooltip) {
    // The lookup goes by member pointer, not by key, so nothing here checks that key and field
    // belong together. A new slider must repeat the pairing used in kFields, as "TSSZ" with
    // tessoraSize does.
    const ParamRange& range = paramRange(field);
    // The numbers are copied into the definition, and because kSliders is constexpr this is
    // evaluated at compile time.
    return {group, label, key, range.minimum, range.maximum, kDefaultParams.*field, format, tooltip};
}

// The texts are translated where they are shown, in the window's context.
constexpr std::array<SliderDef, 16> kSliders{{
    slider(SliderGroup::Tessora, QT_TRANSLATE_NOOP("MyMainWindow", "Tessora Size"), "TSSZ", &piParam::tessoraSize, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Tessora image by removing features with size smaller than this number.")),
    slider(SliderGroup::Tessora, QT_TRANSLATE_NOOP("MyMainWindow", "Feature Boost"), "FTBT", &piParam::featureBoost, "%5.1f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Exaggerate features. Can also be used to sharpen image.")),
    slider(SliderGroup::Tessora, QT_TRANSLATE_NOOP("MyMainWindow", "Details Strength"), "DTK", &piParam::detailsStrength, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow",
                       "Control how much details to put back after tessora. \nA value less than 1.0 put 100% details "
                       "back, \nwhile >1.0 increase details.")),
    slider(SliderGroup::Tessora, QT_TRANSLATE_NOOP("MyMainWindow", "Details Boost"), "DTBT", &piParam::detailsBoost, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow",
                       "Boost or reduce weak details. A value less than 1.0 suppresses \nweak details while a value "
                       "greater than 1.0 boost weak details.")),
    slider(SliderGroup::Tessora, QT_TRANSLATE_NOOP("MyMainWindow", "Details Size"), "DTLG", &piParam::detailsSize, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Set the maximum size of details.")),
    slider(SliderGroup::Tessora, QT_TRANSLATE_NOOP("MyMainWindow", "Remove Small"), "DTSM", &piParam::removeSmall, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Exclude small features from details, relative to Details Size.")),
    slider(SliderGroup::Tessora, QT_TRANSLATE_NOOP("MyMainWindow", "Remove Weak"), "DTTH", &piParam::removeWeak, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Remove details with strength less than the threshold specified.")),
    slider(SliderGroup::Adjust, QT_TRANSLATE_NOOP("MyMainWindow", "Brightness"), "LB", &piParam::brightness, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow",
                       "Increase or decrease brightness. Value greater than 0.0 increases the brightness.")),
    slider(SliderGroup::Adjust, QT_TRANSLATE_NOOP("MyMainWindow", "Contrast"), "LK", &piParam::contrast, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Increase or decrease contrast. Value greater than 1.0 increases the contrast.")),
    slider(SliderGroup::Adjust, QT_TRANSLATE_NOOP("MyMainWindow", "Saturation"), "SAT", &piParam::saturation, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Increase or decrease color saturation.")),
    slider(SliderGroup::Adjust, QT_TRANSLATE_NOOP("MyMainWindow", "Saturation Boost"), "STBT", &piParam::saturationBoost, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Boost or suppress the saturation of less saturated colors.")),
    slider(SliderGroup::Edges, QT_TRANSLATE_NOOP("MyMainWindow", "Edge Strength"), "DK", &piParam::edgeStrength, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "The strength of edge smoothness.")),
    slider(SliderGroup::Edges, QT_TRANSLATE_NOOP("MyMainWindow", "Tessora Edge"), "DTSR", &piParam::tessoraEdge, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Reduce the total number of edges.")),
    slider(SliderGroup::Edges, QT_TRANSLATE_NOOP("MyMainWindow", "Reduce Weak"), "DT", &piParam::reduceWeak, "%5.0f",
     QT_TRANSLATE_NOOP("MyMainWindow", "The threshold under which weak edges are removed.")),
    slider(SliderGroup::Edges, QT_TRANSLATE_NOOP("MyMainWindow", "Reduce Small"), "DS", &piParam::reduceSmall, "%5.2f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Remove edges whose size is smaller than this threshold.")),
    slider(SliderGroup::Edges, QT_TRANSLATE_NOOP("MyMainWindow", "Fatten Edge"), "EFTN", &piParam::fattenEdge, "%5.1f",
     QT_TRANSLATE_NOOP("MyMainWindow", "Increase or decrease the width of edges.")),
}};

// The order is regular: Mono adds 4 to the position, Line adds 2 and Fine adds 1. Position 5 is 4
// + 1, "Mono Edge - Fine". Reordering the texts changes what an index means.
constexpr std::array<const char*, 8> kEdgeTypes{
    QT_TRANSLATE_NOOP("MyMainWindow", "Color Edge - Normal"), QT_TRANSLATE_NOOP("MyMainWindow", "Color Edge - Fine"),
    QT_TRANSLATE_NOOP("MyMainWindow", "Color Line - Normal"), QT_TRANSLATE_NOOP("MyMainWindow", "Color Line - Fine"),
    QT_TRANSLATE_NOOP("MyMainWindow", "Mono Edge - Normal"),  QT_TRANSLATE_NOOP("MyMainWindow", "Mono Edge - Fine"),
    QT_TRANSLATE_NOOP("MyMainWindow", "Mono Line - Normal"),  QT_TRANSLATE_NOOP("MyMainWindow", "Mono Line - Fine"),
};

// Unlike the edge types, these names are not marked for translation.
constexpr std::array<const char*, 2> kColorspaces{"RGB", "YCbCr"};

}  // namespace

// This and the next three accessors return views of arrays with static lifetime, so callers may
// keep them but own nothing. Elements come in table order.
std::span<const ParamField> paramFields() { return kFields; }
std::span<const SliderDef> sliderDefs() { return kSliders; }
std::span<const char* const> edgeTypeNames() { return kEdgeTypes; }
std::span<const char* const> colorspaceNames() { return kColorspaces; }

// A null intField means the double member is read, so f must have one of its pointers set.
// Widening an int to double is exact.
double fieldValue(const piParam& p, const ParamField& f) {
    return f.intField ? static_cast<double>(p.*f.intField) : p.*f.doubleField;
}

// Stores v without checking it against the parameter's range; a caller that needs limits has to
// apply them first.
void setFieldValue(piParam& p, const ParamField& f, double v) {
    // Int members go through truncateToInt32 because the map carries them as doubles: an edgeType
    // of 3 travels as 3.0 and comes back as 3.
    if (f.intField)
        p.*f.intField = truncateToInt32(v);
    else
        p.*f.doubleField = v;
}

// Takes the map by non-const reference because it may add to it: after the call the map holds an
// entry for every key in kFields. Keys outside the table are ignored.
piParam paramsFromMap(ParamMap& map) {
    piParam p{};
    for (const ParamField& f : kFields) {
        auto it = map.find(QLatin1String(f.key));
        // A missing key counts as 0.0, not as the slider's default, and is added to the caller's
        // map. An empty map therefore yields 0 in all twenty table fields and ends up with twenty
        // entries. Taking the iterator from insert lets the next line read found and added entries
        // alike.
        if (it == map.end()) it = map.insert(QLatin1String(f.key), 0.0);
        setFieldValue(p, f, it.value());
    }
    return p;
}

// Overwrites the entries for the table's keys and leaves other entries in the map alone, so it can
// refresh a map already in use.
void paramsToMap(const piParam& p, ParamMap& map) {
    for (const ParamField& f : kFields) map.insert(QLatin1String(f.key), fieldValue(p, f));
}
