// The editor's check for a newer version: the daily automatic check and the
// manual one, the offer, the download of the installer with progress and
// cancel, and its installation.
//
// Nothing from the update server is trusted as it stands: its address is a
// setting that must be https (plain http only on loopback), every redirect
// keeps its origin and the hops are few, the description file and the
// download are bounded in size and time, the version must be a plain version
// number, the installer must come from the update server itself, the
// download goes into a private temporary folder, and Install is offered only
// when the download matches the SHA-256 digest that the description file
// gives.
#pragma once

#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

#include "update/install_system.h"
#include "commonQt/prompter.h"
#include "update/update_host.h"
#include "update/update_policy.h"

class QIODevice;
class QNetworkReply;
class QvUpdateTransfer;
class QProgressDialog;
class QSaveFile;
class QTemporaryDir;
class QTimerEvent;

class QvUpdateManager : public QObject {
    Q_OBJECT

public:
    // host is the editor window; it must outlive the manager.
    explicit QvUpdateManager(QvUpdateHost* host, QObject* parent = nullptr);
    ~QvUpdateManager() override;

    // Starts a check: automatic (at most once a calendar day, only when the
    // user switched it on; silent unless a newer version exists) or manual.
    // Ignored while a check is still waiting for the server.
    void doUpdate(bool automatic);
    bool isDownloading() const { return downloading; }
    bool isChecking() const;
    // Writes everything data still holds to fileName, through a temporary
    // file that replaces fileName only when complete.
    bool saveToDisk(const QString& fileName, QIODevice* data);

    // The defaults are the Qt message boxes, no installer system, an
    // install watch ticking every 500 ms and the update policy's limits.
    void setPrompter(std::unique_ptr<QvPrompter> prompter);
    void setInstallSystem(std::unique_ptr<QvInstallSystem> system);
    void setInstallTickInterval(int milliseconds);
    void setTransferLimits(const qvupdate::TransferLimits& check, const qvupdate::TransferLimits& download);

public slots:
    void autoUpd_Parse(QNetworkReply* reply);
    void autoUpd_downloadFinished(QNetworkReply* reply);
    void autoUpd_Progress(qint64 done, qint64 total);
    void autoUpd_cancelled();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void requestDescription();
    void downloadAlreadyStarted();
    void checkFailed(const QString& reason);
    void descriptionUnusable();
    void startDownload();
    void storeDownloadData(const QByteArray& data);
    bool finishDownloadFile(QNetworkReply* reply, QString* error);
    void offerDownloaded(bool verified);
    void saveDownloaded(const QString& caption);
    void startInstallWatch();
    void failDownload(const QString& reason);
    void closeProgressWindow();
    void discardDownload();
    QString desktopPath() const;

    QvUpdateHost* host;
    std::unique_ptr<QvPrompter> prompter;
    std::unique_ptr<QvInstallSystem> installSystem;
    int installTickInterval = 500;

    QString currentVersion;
    QString latestVersion;
    QString downloadUrl;
    QString fileName;
    QString installPath;
    QString productName;
    QString downloadDigest;  // the "sha256" attribute of the link, as given
    QUrl serverUrl;          // the update server of the last check

    QvUpdateTransfer* checkTransfer;
    QvUpdateTransfer* downloadTransfer;
    QByteArray description;  // the description file as it arrives
    QPointer<QProgressDialog> progressWindow;
    std::unique_ptr<QTemporaryDir> downloadDir;
    std::unique_ptr<QSaveFile> downloadFile;
    QCryptographicHash downloadHash{QCryptographicHash::Sha256};

    bool manualCheck = true;
    bool downloading = false;
    int installTimerId = 0;
    int installTicks = 0;
};
