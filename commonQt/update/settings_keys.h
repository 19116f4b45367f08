// The editor's settings: the window's layout, the preferences, the tooltip
// switch, the update check and the presets panel. Every key in one place, read and written only
// through these accessors.
// They use the editor's one settings store, the default-constructed QSettings
// (start-up sets the organisation and application names before any window).
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QUrl>

namespace qvsettings {

inline constexpr char kEnableTooltip[] = "ENABLE_TOOLTIP";
inline constexpr char kEnableAutoUpdate[] = "ENABLE_AUTOUPD";
inline constexpr char kLastAutoUpdate[] = "LAST_AUTOUPD";
inline constexpr char kUpdateServer[] = "UPDATE_SERVER";

// The editor window's own keys.
inline constexpr char kGeometry[] = "geometry";
inline constexpr char kTessoraSliders[] = "tessoraSliders";
inline constexpr char kAdjustSliders[] = "adjustSliders";
inline constexpr char kEdgesSliders[] = "edgesSliders";
inline constexpr char kRightPanelHidden[] = "rightPanelHidden";
inline constexpr char kLeftPanelHidden[] = "leftPanelHidden";

// The presets panel's keys.
inline constexpr char kThumbViewOn[] = "THUMBVIEW_ON";
inline constexpr char kCommunityUrl[] = "COMMUNITY_URL";

// "LAST_AUTOUPD" holds a date in this form.
inline constexpr char kLastAutoUpdateFormat[] = "yyyyMMdd";

// Tooltips are shown unless the user switched them off (absent: on). This is
// the reading of the application's and the window's tooltip filters.
bool tooltipsEnabled();

// The automatic check runs only once the user has switched it on: absent
// counts as off here.
bool autoUpdateEnabled();

// What the preferences dialog shows: a box is checked exactly when the stored
// value converts to the integer 1, and an absent key counts as 1.
bool tooltipPreference();
bool autoUpdatePreference();
// The preferences dialog's OK stores both switches as integers 0 or 1.
void storePreferences(bool tooltips, bool autoUpdate);

// Date of the last automatic check; absent counts as 1 January 2010, a text
// that does not parse as "yyyyMMdd" gives an invalid date (never "today").
QDate lastAutoUpdate();
void setLastAutoUpdate(const QDate& day);

// Base address of the update server: the setting when present, else the
// build's default. Whether it may be used is the update policy's decision.
QUrl updateServer();

// What the editor window keeps between runs: its geometry, which slider
// groups are open and which side panels are hidden. Absent keys give the
// defaults below (only the Tessora group open, both panels shown).
struct WindowSettings {
    QByteArray geometry;  // empty when none was stored
    bool tessoraOpen = true;
    bool adjustOpen = false;
    bool edgesOpen = false;
    bool rightPanelHidden = false;
    bool leftPanelHidden = false;
};
// Read and written in the order of the fields.
WindowSettings windowSettings();
void storeWindowSettings(const WindowSettings& settings);
// Also read on its own when the window decides whether to make thumbnails.
bool leftPanelHidden();

// Whether the presets panel shows its thumbnail frame (absent: shown).
bool thumbViewOn();
void setThumbViewOn(bool on);

// Base address of the community site's member pages, ending in "/": the
// setting when present, else the build's default.
QString communityBaseUrl();

}  // namespace qvsettings
