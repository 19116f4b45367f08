/*
 * Runs an update from the first request to the installer as a chain of callbacks. doUpdate()
 * fetches the description file, autoUpd_Parse() compares versions and asks the user,
 * startDownload() streams the installer into a temporary folder while hashing it, and
 * autoUpd_downloadFinished() checks the result and offers it. Install then polls with a timer
 * until the disk image is mounted. The flag downloading tells the callbacks whether their data
 * still counts, so it is cleared before a transfer is aborted. Message boxes run their own event
 * loop, so state is settled before they are shown.
 */
#include "update/qvupdatemanager.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QNetworkReply>
#include <QProgressDialog>
#include <QSaveFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>

#include <cstdio>
#include <utility>

#include "update/settings_keys.h"
#include "update/update_description.h"
#include "update/update_policy.h"
#include "update/update_trace.h"
#include "update/update_transfer.h"
#include "update_build_config.h"

namespace {

const char kAppIcon[] = ":/resources/myApp_icon.png";
// With the default interval of 500 ms the watch gives up after 21 * 500 ms = 10.5 seconds.
const int kInstallTicks = 21;

// detailedText is left empty; a caller that needs it sets it on the result.
QvMessage message(const QString& text, const QString& informative, QList<QvButton> buttons,
                  QvButton defaultButton)
{
    QvMessage m;
    m.text = text;
    m.informativeText = informative;
    m.buttons = std::move(buttons);
    m.defaultButton = defaultButton;
    return m;
}

// "QuorvelTessora" as the product's name in messages and paths.
QString displayedProductName(QString rootTag)
{
    // rootTag is a copy because replace() changes the string in place. "QuorvelTessora" becomes
    // "Quorvel Tessora"; a name without "Quorvel" comes back unchanged.
    return rootTag.replace(QLatin1String("Quorvel"), QLatin1String("Quorvel "));
}

// The server's notes, cut to what a message box can show.
QString shownNotes(const QString& notes)
{
    if (notes.size() <= qvupdate::kMaxNotesShown)
        return notes;
    // The ellipsis comes on top of the limit, so a cut text is one character longer than
    // kMaxNotesShown.
    return notes.left(qvupdate::kMaxNotesShown) + QStringLiteral("\u2026");
}

}  // namespace

QvUpdateManager::QvUpdateManager(QvUpdateHost* host, QObject* parent)
    : QObject(parent),
      host(host),
      prompter(std::make_unique<QvMessageBoxPrompter>()),
      installSystem(std::make_unique<QvNoInstallSystem>()),
      currentVersion(QStringLiteral(TESSORA_VERSION_TEXT)),
      checkTransfer(new QvUpdateTransfer(qvupdate::kCheckLimits, this)),
      downloadTransfer(new QvUpdateTransfer(qvupdate::kDownloadLimits, this))
{
    // The description is collected in memory chunk by chunk and parsed only once the transfer has
    // finished. The installer, in contrast, goes to disk as it arrives.
    connect(checkTransfer, &QvUpdateTransfer::dataReceived, this,
            [this](const QByteArray& chunk) { description += chunk; });
    connect(checkTransfer, &QvUpdateTransfer::finished, this, &QvUpdateManager::autoUpd_Parse);
    connect(downloadTransfer, &QvUpdateTransfer::dataReceived, this, &QvUpdateManager::storeDownloadData);
    connect(downloadTransfer, &QvUpdateTransfer::progress, this, &QvUpdateManager::autoUpd_Progress);
    connect(downloadTransfer, &QvUpdateTransfer::finished, this, &QvUpdateManager::autoUpd_downloadFinished);
}

QvUpdateManager::~QvUpdateManager()
{
    // The transfers are children: they abort their replies when they go, and
    // nothing of that may reach this half-destroyed manager.
    checkTransfer->disconnect(this);
    downloadTransfer->disconnect(this);
    // The progress window has no parent, so nothing else would delete it.
    closeProgressWindow();
}

void QvUpdateManager::setPrompter(std::unique_ptr<QvPrompter> p)
{
    // The prompter is used without a null test throughout, so p must not be null.
    prompter = std::move(p);
}

void QvUpdateManager::setInstallSystem(std::unique_ptr<QvInstallSystem> system)
{
    installSystem = std::move(system);
}

void QvUpdateManager::setInstallTickInterval(int milliseconds)
{
    // Takes effect at the next startInstallWatch(); a timer that is already running keeps its
    // interval.
    installTickInterval = milliseconds;
}

void QvUpdateManager::setTransferLimits(const qvupdate::TransferLimits& check,
                                        const qvupdate::TransferLimits& download)
{
    checkTransfer->setLimits(check);
    downloadTransfer->setLimits(download);
}

// --- the check -------------------------------------------------------------

bool QvUpdateManager::isChecking() const
{
    return checkTransfer->isRunning();
}

void QvUpdateManager::doUpdate(bool automatic)
{
    const qvupdate::TraceScope trace("VQ-QvUpdateManager::doUpdate()");
    // One check at a time: a second one would only ask the same server the
    // same question again.
    if (checkTransfer->isRunning())
        return;
    // Set only after the test above, so that an ignored call cannot change how the running check
    // reports its result.
    manualCheck = !automatic;
    if (automatic) {
        if (qvsettings::autoUpdateEnabled()) {
            const QDate today = QDate::currentDate();
            const QDate last = qvsettings::lastAutoUpdate();
            // The date is stored before the request, so a failed check is not
            // repeated the same day.
            if (!last.isValid() || last < today) {
                // A check stored yesterday allows one today; a date of today or later allows none.
                // A missing or unreadable date counts as never checked.
                qvsettings::setLastAutoUpdate(today);
                requestDescription();
            }
        }
    } else if (downloading) {
        // A manual check during a download asks the server nothing and only tells the user that
        // the download is still running.
        downloadAlreadyStarted();
    } else {
        host->setProgressMsgText(tr("Checking for updates ..."));
        host->doProgressProc(10, 100);
        requestDescription();
    }
}

void QvUpdateManager::downloadAlreadyStarted()
{
    prompter->ask(message(QStringLiteral("Download already started"),
                          tr("Download of the update is already started and is not finished yet.\n"),
                          {QvButton::Ok}, QvButton::Ok));
}

void QvUpdateManager::requestDescription()
{
    // Kept in a member because the installer's address is later compared with the server that this
    // description came from.
    serverUrl = qvsettings::updateServer();
    const QUrl url = qvupdate::descriptionFileUrl(serverUrl);
    // An empty address means that the policy refused the server setting. No transfer starts then,
    // so autoUpd_Parse() will not run and the progress has to be completed here.
    if (url.isEmpty()) {
        host->doProgressProc(100, 100);
        checkFailed(tr("The update server address %1 is not allowed: it must use https")
                        .arg(serverUrl.toDisplayString()));
        return;
    }
    // The dataReceived handler only appends, so anything left from an earlier check would end up
    // in front of the new file.
    description.clear();
    checkTransfer->start(url);
}

void QvUpdateManager::checkFailed(const QString& reason)
{
    // An automatic check drops the reason without a word; only a check the user asked for shows
    // it.
    if (manualCheck) {
        prompter->ask(message(QStringLiteral("Check For Update failed"), tr("%1. \n").arg(reason),
                              {QvButton::Ok}, QvButton::Ok));
    }
}

// A manual check that got an answer it cannot use says so; the automatic
// check stays silent.
void QvUpdateManager::descriptionUnusable()
{
    if (manualCheck) {
        prompter->ask(message(QStringLiteral("Check For Update failed"),
                              tr("The software has encountered an internal error with checking for updates. \n"),
                              {QvButton::Ok}, QvButton::Ok));
    }
}

// Ends each check that reached the network. It leaves at the first obstacle: a failed transfer, an
// unusable description, or a version that is not newer. Only past all of these are the download
// address and digest taken over and the question put to the user.
void QvUpdateManager::autoUpd_Parse(QNetworkReply* reply)
{
    const qvupdate::TraceScope trace("VQ-QvUpdateManager::autoUpd_Parse()");
    // Scheduled at once so that every return below frees the reply. The object itself stays alive
    // until control is back in the event loop, so it can still be read here.
    reply->deleteLater();
    host->doProgressProc(100, 100);
    // Takes the collected bytes and leaves the member empty, so the memory is released when this
    // function ends.
    const QByteArray received = std::exchange(description, QByteArray());
    const QString failure = QvUpdateTransfer::failure(reply);
    if (!failure.isEmpty()) {
        checkFailed(failure);
        return;
    }

    const qvupdate::UpdateDescription read = qvupdate::readUpdateDescription(received);
    // Both the wrong root and the bad version also leave a line on stderr, even when an automatic
    // check shows the user nothing.
    switch (read.fault) {
        case qvupdate::DescriptionFault::None:
            break;
        case qvupdate::DescriptionFault::OtherRoot:
            std::fprintf(stderr, "%s is Not a %supdate file, \n", qPrintable(displayedProductName(read.rootTag)),
                         qvupdate::kDescriptionRoot);
            descriptionUnusable();
            return;
        case qvupdate::DescriptionFault::InvalidVersion:
            std::fprintf(stderr, "The update file gives no valid version number\n");
            descriptionUnusable();
            return;
        case qvupdate::DescriptionFault::NotXml:
        case qvupdate::DescriptionFault::NoVersion:
            descriptionUnusable();
            return;
    }
    // Product name and version are kept because the install watch builds the volume's name from
    // them.
    productName = displayedProductName(read.rootTag);
    latestVersion = read.version;
    if (!qvupdate::isNewerVersion(latestVersion, currentVersion)) {
        if (manualCheck) {
            prompter->ask(message(QStringLiteral("Updates Not Available"),
                                  tr("You are running the latest version of the software. \n"),
                                  {QvButton::Ok}, QvButton::Ok));
        }
        return;
    }
    downloadUrl = read.installer;
    downloadDigest = read.digest;

    QvMessage offer = message(QStringLiteral("Updates available."),
                              tr("Do you want to download version V%1 now?").arg(latestVersion),
                              {QvButton::Yes, QvButton::No}, QvButton::Yes);
    offer.detailedText = shownNotes(read.notes);
    // The answer is followed by another look at downloading: an automatic check does not test it
    // beforehand, so a newer version can be offered while an earlier download is still running.
    if (prompter->ask(offer) == QvButton::Yes) {
        if (downloading)
            downloadAlreadyStarted();
        else
            startDownload();
    }
}

// --- the download ------------------------------------------------------------

void QvUpdateManager::startDownload()
{
    // Strict mode makes a malformed address invalid instead of letting QUrl repair it into
    // something the description did not say.
    const QUrl url(downloadUrl, QUrl::StrictMode);
    if (!qvupdate::isAllowedInstallerAddress(url, serverUrl)) {
        failDownload(tr("The update address \"%1\" is not on the update server").arg(downloadUrl));
        return;
    }
    const QString name = qvupdate::downloadFileName(url);
    if (name.isEmpty()) {
        failDownload(tr("The update address \"%1\" names no valid file").arg(downloadUrl));
        return;
    }
    // Drops what an earlier download left behind before the new folder is made. The address and
    // name are tested first, as they need no folder.
    discardDownload();
    downloadDir = std::make_unique<QTemporaryDir>();
    if (!downloadDir->isValid()) {
        failDownload(tr("No temporary folder for the download: %1").arg(downloadDir->errorString()));
        return;
    }
    downloadFile = std::make_unique<QSaveFile>(downloadDir->filePath(name));
    if (!downloadFile->open(QIODevice::WriteOnly)) {
        failDownload(downloadFile->errorString());
        return;
    }
    // The hash object is reused for every download, so bytes of an earlier or broken one must be
    // cleared.
    downloadHash.reset();

    progressWindow = new QProgressDialog(nullptr, Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint
                                                      | Qt::WindowTitleHint);
    progressWindow->setWindowTitle(tr("Download In Progress"));
    progressWindow->setLabelText(tr("Downloading %1 ...").arg(name));
    progressWindow->setWindowIcon(QIcon(QString::fromLatin1(kAppIcon)));
    progressWindow->setWindowOpacity(0.66667);
    progressWindow->setFixedSize(400, 80);
    progressWindow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The window stays until the download ends, also when no size is known.
    progressWindow->setAutoClose(false);
    // Without this the dialog would reset itself on reaching 100, which happens before the file
    // has been checked and while its size may be unknown.
    progressWindow->setAutoReset(false);
    progressWindow->setRange(0, 100);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Places the window at the bottom left; 80 is its fixed height from above. With an
        // available area from 0 to 1039 its top lies at 1039 - 80 = 959.
        progressWindow->move(area.left(), area.bottom() - 80);
    }
    connect(progressWindow, &QProgressDialog::canceled, this, &QvUpdateManager::autoUpd_cancelled);

    // Set before the transfer starts, because storeDownloadData() throws away everything that
    // arrives while it is false.
    downloading = true;
    downloadTransfer->start(url);
    // The window is shown once control is back in the event loop. It is also the timer's context
    // object, so the call is dropped if the window has been deleted by then. The lambda holds its
    // own guarded pointer, since the member may be null or point to another window.
    QTimer::singleShot(0, progressWindow, [window = progressWindow] {
        if (window)
            window->show();
    });
}

void QvUpdateManager::storeDownloadData(const QByteArray& data)
{
    if (!downloading)
        return;
    // Hashed while it is written, so the finished file need not be read again to check its digest.
    downloadHash.addData(data);
    if (downloadFile->write(data) != data.size())
        downloadTransfer->abort(downloadFile->errorString());
}

void QvUpdateManager::autoUpd_Progress(qint64 done, qint64 total)
{
    if (!progressWindow)
        return;
    // 50 of 200 bytes gives 25. A total that is not larger than done, such as 0 or -1, gives 100,
    // which also keeps the division away from a zero total.
    progressWindow->setValue(done < total ? int(double(done) / double(total) * 100.0) : 100);
}

void QvUpdateManager::autoUpd_cancelled()
{
    // Must come before abort(): a finished signal caused by the abort then finds the flag false
    // and returns without reporting an error. This function also serves as the cleanup for
    // failDownload(), where the transfer may never have started and the window may be null.
    downloading = false;
    downloadTransfer->abort();
    closeProgressWindow();
    discardDownload();
}

void QvUpdateManager::autoUpd_downloadFinished(QNetworkReply* reply)
{
    const qvupdate::TraceScope trace("VQ-QvUpdateManager::autoUpd_downloadFinished()");
    // Closed before anything is asked or reported, so no progress window stands beside the message
    // boxes.
    closeProgressWindow();
    reply->deleteLater();
    // A cancelled download has been cleaned up by autoUpd_cancelled.
    if (!downloading)
        return;
    QString error = QvUpdateTransfer::failure(reply);
    if (!error.isEmpty()) {
        failDownload(error);
        return;
    }
    // The transfer is over from here on; what follows works on the local file only.
    downloading = false;
    if (!finishDownloadFile(reply, &error)) {
        failDownload(error);
        return;
    }
    // A digest that is given must match; a malformed one matches nothing.
    const bool digestGiven = !downloadDigest.isEmpty();
    // The digest is compared as bytes, so the text from the description is parsed first. It is
    // checked after the file was committed and renamed, and a mismatch deletes the file again
    // through failDownload().
    if (digestGiven && qvupdate::parseSha256(downloadDigest) != downloadHash.result()) {
        failDownload(tr("The downloaded file does not match the SHA-256 digest of the update"));
        return;
    }
    // A download without a digest gets this far too, but is then offered for saving only.
    offerDownloaded(digestGiven);
}

// Turns the written data into the final file in downloadDir and sets fileName and installPath. On
// false, error holds the reason and the caller cleans up.
bool QvUpdateManager::finishDownloadFile(QNetworkReply* reply, QString* error)
{
    // Every hop kept the origin of the one before; the address the data
    // finally came from must still be the update server's.
    if (!qvupdate::isAllowedInstallerAddress(reply->url(), serverUrl)) {
        *error = tr("The update address \"%1\" is not on the update server").arg(reply->url().toDisplayString());
        return false;
    }
    // The file takes the name of that address.
    fileName = qvupdate::downloadFileName(reply->url());
    if (fileName.isEmpty()) {
        *error = tr("The update address \"%1\" names no valid file").arg(reply->url().toDisplayString());
        return false;
    }
    // QSaveFile writes to a temporary name until commit(), so the file must be committed before it
    // can be renamed. commit() also fails if an earlier write did.
    if (!downloadFile->commit()) {
        *error = downloadFile->errorString();
        return false;
    }
    installPath = downloadDir->filePath(fileName);
    // The file was opened under the name in the first address. If "latest.dmg" was redirected to
    // "tessora.dmg", it is renamed here; with equal names the rename is skipped.
    if (downloadFile->fileName() != installPath && !QFile::rename(downloadFile->fileName(), installPath)) {
        *error = tr("Could not rename the downloaded file to %1").arg(fileName);
        return false;
    }
    return true;
}

// Reports first and cleans up when the box is closed, so the reason is passed as text and does not
// depend on the file still being there.
void QvUpdateManager::failDownload(const QString& reason)
{
    prompter->ask(message(QStringLiteral("Download Failed"),
                          tr("Download of the update has encountered a problem. \n"
                             "Please refer to the error message below for possible cause. \n%1")
                              .arg(reason),
                          {QvButton::Ok}, QvButton::Ok));
    autoUpd_cancelled();
}

void QvUpdateManager::offerDownloaded(bool verified)
{
    // Without a digest to check it against, the download is only offered for
    // saving: nothing unverified is opened.
    const QvMessage offer =
        verified ? message(QStringLiteral("Download completed"),
                           tr("The update %1 is completely downloaded. \n"
                              "Click Install button to exit the plug-in and install the update, \n"
                              "or click Save button to save the file.")
                               .arg(fileName),
                           {QvButton::Install, QvButton::Save, QvButton::Cancel}, QvButton::Install)
                 : message(QStringLiteral("Download completed"),
                           tr("The update %1 is completely downloaded. \n"
                              "Click Save button to save the file.")
                               .arg(fileName),
                           {QvButton::Save, QvButton::Cancel}, QvButton::Save);
    switch (prompter->ask(offer)) {
    case QvButton::Install:
        // Returns without discardDownload(), because the disk image must stay on disk while the
        // watch runs. timerEvent() discards it at the end.
        startInstallWatch();
        return;
    case QvButton::Save:
        saveDownloaded(tr("Save File"));
        break;
    default:
        break;
    }
    discardDownload();
}

void QvUpdateManager::saveDownloaded(const QString& caption)
{
    // The user's file is a copy. The caller deletes the downloaded one afterwards, even if the
    // user cancels here or the copy fails.
    const QString target = prompter->saveFileName(host->dialogParent(), caption, desktopPath());
    if (target.isEmpty())
        return;
    QFile source(installPath);
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Could not open %s for reading: %s\n", qPrintable(installPath),
                     qPrintable(source.errorString()));
        return;
    }
    saveToDisk(target, &source);
}

QString QvUpdateManager::desktopPath() const
{
    return QDir::homePath() + QDir::separator() + QStringLiteral("Desktop") + QDir::separator() + fileName;
}

bool QvUpdateManager::saveToDisk(const QString& name, QIODevice* data)
{
    // Until commit() the data is in a temporary file, so every early return leaves an existing
    // file of that name untouched.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "Could not open %s for writing: %s\n", qPrintable(name), qPrintable(file.errorString()));
        return false;
    }
    // Copies 1 MiB at a time, so a large installer never sits in memory as a whole: 2.5 MiB takes
    // two full chunks and one half.
    constexpr qint64 kChunk = qint64(1) << 20;
    while (!data->atEnd()) {
        const QByteArray chunk = data->read(kChunk);
        if (chunk.isEmpty() || file.write(chunk) != chunk.size())
            break;
    }
    // A loop that stopped early usually shows as data not at its end. If the very last write
    // failed, data is at its end, but commit() then refuses because QSaveFile remembers the error.
    if (!data->atEnd() || !file.commit()) {
        std::fprintf(stderr, "Could not write %s: %s\n", qPrintable(name), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

void QvUpdateManager::closeProgressWindow()
{
    // The pointer is null before the first download and after a close, so calling this twice does
    // no harm.
    if (!progressWindow)
        return;
    // Closing a progress dialog reports a cancel; this close is not one.
    progressWindow->disconnect(this);
    progressWindow->close();
    // Not deleted directly, because a cancel arrives here from inside the window's own signal.
    progressWindow->deleteLater();
    progressWindow = nullptr;
}

void QvUpdateManager::discardDownload()
{
    // The file goes before its folder: it closes its handle and drops uncommitted data, and then
    // QTemporaryDir removes the folder with everything in it.
    downloadFile.reset();
    downloadDir.reset();
    installPath.clear();
}

// --- the install watch -------------------------------------------------------

void QvUpdateManager::startInstallWatch()
{
    // Opening the image only starts the mounting; the timer then looks for the volume at each
    // tick.
    installSystem->openDiskImage(installPath);
    installTicks = 0;
    installTimerId = startTimer(installTickInterval);
}

void QvUpdateManager::timerEvent(QTimerEvent* event)
{
    // An id of 0 means that no watch is running. Other timers are passed on to the base class.
    if (installTimerId == 0 || event->timerId() != installTimerId) {
        QObject::timerEvent(event);
        return;
    }
    // The name must match the mounted volume exactly. For "Quorvel Tessora" and version 3.1.0 it
    // is "/Volumes/Quorvel Tessora V3.1.0 Install".
    const QString volume =
        QStringLiteral("/Volumes/") + productName + QStringLiteral(" V") + latestVersion + QStringLiteral(" Install");
    if (installSystem->volumeExists(volume)) {
        killTimer(installTimerId);
        installTimerId = 0;
        // The installer inside the volume is named after the image: "Tessora.dmg" leads to
        // "Tessora_install.mpkg".
        fileName.replace(QLatin1String(".dmg"), QLatin1String("_install.mpkg"));
        installSystem->openInstaller(volume + QDir::separator() + fileName);
        discardDownload();
        // Last: the window closes and the installer takes over.
        host->cancelClicked();
        return;
    }
    // Ticks 1 to 20 return here and wait for the next one; the 21st goes on to the failure
    // message.
    if (++installTicks < kInstallTicks)
        return;
    // The timer is stopped before the question, since the message box's event loop would deliver
    // further ticks and ask again.
    killTimer(installTimerId);
    installTimerId = 0;
    const QvMessage failed = message(QStringLiteral("Auto Installation failed"),
                                     tr("The update could not be installed automatically. \n"
                                        "Click Save buton to save it to a file and run the installer maunually.\n"),
                                     {QvButton::Save, QvButton::Cancel}, QvButton::Save);
    if (prompter->ask(failed) == QvButton::Save)
        saveDownloaded(tr("Save File"));
    // Comes after the saving, which still reads the file at installPath.
    discardDownload();
}
