// What the editor window needs of its presets panel. The panel itself (list,
// thumbnails, preset files) is its own class; until it exists the window's
// left panel stays empty and every call below is skipped.
#pragma once

#include <QString>
#include <optional>

#include "ipclib/ipcrecords.h"

class QListWidgetItem;
class QWidget;

class QvPresetsPanel {
public:
    virtual ~QvPresetsPanel() = default;

    // The widget the window places in its left panel.
    virtual QWidget* widget() = 0;
    // Lists the presets of folder whose files carry the product prefix.
    virtual bool loadPresets(const QString& folder, const QString& productPrefix) = 0;
    // Makes the thumbnails that are still missing, with progress when asked.
    virtual void updatePresets(bool showProgress) = 0;
    // The parameters of a list item the user clicked; none for a foreign item.
    virtual std::optional<piParam> itemParams(QListWidgetItem* item) const = 0;
};
