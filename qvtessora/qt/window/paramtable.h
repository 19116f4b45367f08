// The effect's twenty parameters as the window sees them: the short keys of
// its parameter map, the record field each key belongs to, and the sixteen
// sliders with their ranges, defaults, formats and tooltips. The window, the
// random set and (later) the presets read these tables; nothing else repeats
// them.
#pragma once

#include <QMap>
#include <QString>
#include <cstdint>
#include <span>

#include "ipclib/ipcrecords.h"

using ParamMap = QMap<QString, double>;

// One field of piParam under its short key. Exactly one member pointer is set.
struct ParamField {
    const char* key;
    std::int32_t piParam::*intField;
    double piParam::*doubleField;
};

// The twenty fields in record order.
std::span<const ParamField> paramFields();

// The field's value as the map holds it (integers as doubles).
double fieldValue(const piParam& p, const ParamField& f);
// Stores v; an integer field takes v truncated toward zero.
void setFieldValue(piParam& p, const ParamField& f, double v);

// The record from the map; a key missing from the map reads 0 and is added.
piParam paramsFromMap(ParamMap& map);
// Every field of p into the map under its key.
void paramsToMap(const piParam& p, ParamMap& map);

enum class SliderGroup { Tessora, Adjust, Edges };

// One slider, in the order of creation, layout and connection. label and
// tooltip are untranslated; the window translates them in its own context.
struct SliderDef {
    SliderGroup group;
    const char* label;
    const char* key;
    double minimum;
    double maximum;
    double defaultValue;
    const char* format;
    const char* tooltip;
};

std::span<const SliderDef> sliderDefs();

// The edge-type combo's items (index = item data) and the colour-space
// combo's, untranslated.
std::span<const char* const> edgeTypeNames();
std::span<const char* const> colorspaceNames();
