// The system side of installing a downloaded update: the installer disk image
// is handed to the system, which mounts it as a volume, and the installer
// package on that volume is started. Only systems with installer disk images
// have this; everywhere else QvNoInstallSystem stands in, which never finds a
// volume, so the update manager ends in its "Auto Installation failed" path
// and offers to save the file.
#pragma once

#include <QString>

class QvInstallSystem {
public:
    virtual ~QvInstallSystem() = default;

    // Hands the (verified) disk image to the system to be mounted.
    virtual void openDiskImage(const QString& imagePath) = 0;
    // Whether the mounted volume's folder exists yet.
    virtual bool volumeExists(const QString& volumeFolder) = 0;
    // Starts the installer package found on the volume.
    virtual void openInstaller(const QString& packagePath) = 0;
};

class QvNoInstallSystem : public QvInstallSystem {
public:
    void openDiskImage(const QString&) override {}
    bool volumeExists(const QString&) override { return false; }
    void openInstaller(const QString&) override {}
};
