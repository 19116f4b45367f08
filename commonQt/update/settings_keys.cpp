/*
 * Gives each setting a typed accessor over a QSettings object made for that call, so nothing is
 * cached here and a later read sees what an earlier call stored. A fallback passed to value() is
 * returned for an absent key but not written back. The tooltip and update switches each have two
 * readings, a plain boolean and a comparison with 1, and the two need not agree.
 */
#include "update/settings_keys.h"

#include <QSettings>

#include "update_build_config.h"

namespace qvsettings {

bool tooltipsEnabled()
{
    return QSettings().value(kEnableTooltip, true).toBool();
}

bool autoUpdateEnabled()
{
    // No default is passed, so an absent key gives an invalid variant, which toBool() turns into
    // false. autoUpdatePreference() answers true for that same absent key; once storePreferences()
    // has written 0 or 1, both give the same answer.
    return QSettings().value(kEnableAutoUpdate).toBool();
}

bool tooltipPreference()
{
    return QSettings().value(kEnableTooltip, 1).toInt() == 1;
}

bool autoUpdatePreference()
{
    return QSettings().value(kEnableAutoUpdate, 1).toInt() == 1;
}

void storePreferences(bool tooltips, bool autoUpdate)
{
    QSettings settings;
    settings.setValue(kEnableTooltip, tooltips ? 1 : 0);
    settings.setValue(kEnableAutoUpdate, autoUpdate ? 1 : 0);
}

QDate lastAutoUpdate()
{
    const QString text = QSettings().value(kLastAutoUpdate, QStringLiteral("20100101")).toString();
    return QDate::fromString(text, QString::fromLatin1(kLastAutoUpdateFormat));
}

void setLastAutoUpdate(const QDate& day)
{
    // Must use the format lastAutoUpdate() parses with: 7 March 2024 is stored as "20240307".
    QSettings().setValue(kLastAutoUpdate, day.toString(QString::fromLatin1(kLastAutoUpdateFormat)));
}

QUrl updateServer()
{
    const QString text = QSettings().value(kUpdateServer, QStringLiteral(TESSORA_UPDATE_SERVER)).toString();
    // StrictMode leaves a malformed address invalid instead of repairing it, so isAllowedAddress()
    // turns it down.
    return QUrl(text, QUrl::StrictMode);
}

WindowSettings windowSettings()
{
    const QSettings settings;
    WindowSettings w;
    w.geometry = settings.value(kGeometry).toByteArray();
    w.tessoraOpen = settings.value(kTessoraSliders, true).toBool();
    w.adjustOpen = settings.value(kAdjustSliders, false).toBool();
    w.edgesOpen = settings.value(kEdgesSliders, false).toBool();
    w.rightPanelHidden = settings.value(kRightPanelHidden, false).toBool();
    w.leftPanelHidden = settings.value(kLeftPanelHidden, false).toBool();
    return w;
}

void storeWindowSettings(const WindowSettings& w)
{
    QSettings settings;
    settings.setValue(kGeometry, w.geometry);
    settings.setValue(kTessoraSliders, w.tessoraOpen);
    settings.setValue(kAdjustSliders, w.adjustOpen);
    settings.setValue(kEdgesSliders, w.edgesOpen);
    settings.setValue(kRightPanelHidden, w.rightPanelHidden);
    settings.setValue(kLeftPanelHidden, w.leftPanelHidden);
}

bool leftPanelHidden()
{
    return QSettings().value(kLeftPanelHidden, false).toBool();
}

bool thumbViewOn()
{
    return QSettings().value(kThumbViewOn, true).toBool();
}

void setThumbViewOn(bool on)
{
    QSettings().setValue(kThumbViewOn, on);
}

QString communityBaseUrl()
{
    return QSettings().value(kCommunityUrl, QStringLiteral(TESSORA_COMMUNITY_WEB)).toString();
}

}  // namespace qvsettings
