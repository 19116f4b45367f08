// Entry point of the editor window tests: the editor's own application
// object and settings identity, with the settings store and the preset
// folder in a temporary XDG_CONFIG_HOME and XDG_DATA_HOME so that nothing
// touches the user's own.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/qvapp.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    if (!config.isValid()) return 2;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", config.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QVApp app(argc, argv);
    initEditorResources();
    setSettingsIdentity();
    return RUN_ALL_TESTS();
}
