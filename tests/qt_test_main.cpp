// Entry point of the Qt test programs: a headless application object that
// lives for the whole run, settings kept away from the user's own, and the
// same memory available on any machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "support/memory_fixed.h"

int main(int argc, char** argv) {
    fixTheMemoryAvailable();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TessoraTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tessora_tests"));
    return RUN_ALL_TESTS();
}
