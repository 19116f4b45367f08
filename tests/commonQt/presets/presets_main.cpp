// Entry point of the presets tests: the editor's application object, its
// resources and settings identity, with the settings store and the user's
// data folder (where the preset folder lives) in a temporary folder.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/qvapp.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QVApp app(argc, argv);
    initEditorResources();
    setSettingsIdentity();
    return RUN_ALL_TESTS();
}
