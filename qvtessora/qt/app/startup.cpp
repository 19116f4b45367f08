/*
 * Carries one editor run from process start to exit code. runEditor() picks a Qt platform, creates
 * the application, trace and engine binding, then hands over to one of two run objects: ChannelRun
 * exchanges image, profile and parameters with the host through shared segments, StandAloneRun
 * loads and saves a file through the image library. Both build a display image, give the window
 * pointers into it and into the source rows, run pre-processing and then the event loop, and turn
 * the window's outcome into a status or a save. The platform must be chosen before the application
 * exists, and the window must be gone before the memory it points into.
 */
#include "app/startup.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>
#include <QSysInfo>
#include <QTextDocumentFragment>
#include <QTranslator>
#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "app/imageio.h"
#include "app/qvapp.h"
#include "misc/memory.h"
#include "misc/rgbconvert.h"
#include "commonQt/qvtrace.h"
#include "ipclib/channelid.h"
#include "ipclib/cqvipc.h"
#include "qvimagedata.h"
#include "qvimproc.h"
#include "qvwidgets/qvstyle.h"
#include "update/update_trace.h"
#include "window/mymainwindow.h"

// Q_INIT_RESOURCE declares a function of the global namespace, so this wrapper has to stay outside
// the unnamed one. It must run before the window icon is read from its ":/" path.
void initEditorResources() { Q_INIT_RESOURCE(editor); }

namespace {

constexpr const char* kAppIcon = ":/resources/myApp_icon.png";
// The engine's code for memory that could not be had.
constexpr int kOutOfMemory = 102;

// AsConfigured leaves the choice to Qt or the environment, AutoOffscreen marks a channel run
// switched to offscreen here, and NoDisplay stops a stand-alone run before Qt starts.
enum class Platform { AsConfigured, AutoOffscreen, NoDisplay };

// Without a display the editor still runs where nobody needs to see it (a
// silent channel run, tests): on Qt's offscreen platform. A window that
// someone must work in cannot run there.
Platform choosePlatform(bool standAlone) {
    // A variable that is set but empty counts as missing, so DISPLAY="" is treated as no display.
    const bool hasDisplay =
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // An explicit QT_QPA_PLATFORM wins even without a display, which lets a stand-alone run go
    // ahead offscreen when asked to.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || hasDisplay) return Platform::AsConfigured;
    if (standAlone) return Platform::NoDisplay;
    // Qt reads this variable while the application object is constructed, so it has no effect if
    // set any later.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return Platform::AutoOffscreen;
}

// Without a trace object the report is dropped, so callers need no check of their own.
void report(int code, const QString& message, const QString& detail = QString()) {
    if (gQvTrace_p) gQvTrace_p->reportError(code, message, detail);
}

// The process-wide trace and engine binding, released on every way out.
struct ProcessObjects {
    ProcessObjects() { gQvTrace_p = new QvTrace; }
    ~ProcessObjects() {
        // The sink forwards to the trace, so it is detached before anything it could reach is
        // deleted.
        qvupdate::setTraceSink(nullptr);
        delete gQvLib_p;
        gQvLib_p = nullptr;
        delete gQvTrace_p;
        gQvTrace_p = nullptr;
    }
    ProcessObjects(const ProcessObjects&) = delete;
    ProcessObjects& operator=(const ProcessObjects&) = delete;
};

// A 32-bit display image of the host image's size, or a null image when its
// memory cannot be had.
QImage displayImage(int width, int height, QImage::Format format) {
    // A size of zero or less takes the same way out as a failed allocation: callers test isNull()
    // and report both as lack of memory.
    if (width <= 0 || height <= 0) return QImage();
    return QImage(width, height, format);
}

// What ended a run that the window was in charge of, from the window or from
// the event loop.
std::optional<RunFailure> failureOf(const QVApp& app, const MyMainWindow& window) {
    // The window's own failure takes precedence over one caught by the event loop. An empty result
    // means that neither recorded anything.
    if (window.runFailure()) return window.runFailure();
    return app.escapedFailure();
}

// ---- channel mode ---------------------------------------------------------------

class ChannelRun {
public:
    // noDisplay is true only when the offscreen platform was chosen for want of a display. A
    // platform set by the user leaves it false, so an interactive run is then not refused.
    ChannelRun(QVApp& app, const EditorStartOptions& options, bool noDisplay)
        : app_(app), options_(options), noDisplay_(noDisplay) {}

    // Until record_ is set, failures can only be reported locally through failOpening(); after
    // that they go through fail(), which tells the host as well. The result is 0 once finish() has
    // published an outcome and -1 otherwise.
    int run() {
        vqTrace("VQ-Main(), get param from IPC", "begin");
        const std::optional<std::string> id = qvipc::channelIdFromEnvironment();
        if (!id) return failOpening(CQVIPC_SHM_OPEN_NOT_READY);
        try {
            // An int thrown by the constructor is passed on as the channel's error code; anything
            // else is reported as a segment that is not ready.
            param_ = std::make_unique<CQVIPC<IPCParams>>(qvipc::segmentName(qvipc::kParamChannel, *id).c_str(), 0);
        } catch (int code) {
            return failOpening(code);
        } catch (...) {
            return failOpening(CQVIPC_SHM_OPEN_NOT_READY);
        }
        record_ = param_->getDataPtr();
        if (param_->lockWithTimeout() != 0) return fail("IPC control record is locked");
        vqTrace("VQ-Main(), get param from IPC - end", record_);
        try {
            return runLocked(*id);
        } catch (const char* text) {
            return fail(text);
        } catch (...) {
            return failUnknown();
        }
    }

private:
    int runLocked(const std::string& id) {
        vqTrace("VQ-Main(), get image from IPC", "begin");
        rgb_ = std::make_unique<CQVIPC<std::uint8_t>>(qvipc::segmentName(qvipc::kRgbChannel, id).c_str(), 0);
        if (rgb_->lockWithTimeout() != 0) return fail("IPC image is locked");
        // The image segment is checked here, before its pixels are read, and again after
        // processing, so damage done during the run is told apart from damage that was there at
        // the start.
        if (rgb_->verifyMem() == CQVIPC_MEMVERIFY_FAILURE) {
            vqTrace("VQ-Main(), memVerify(), rgb_p", rgb_->getDataPtr());
            report(2005, QStringLiteral("IPC Memory Verify Failed"));
            return fail("IPC memory verify fail");
        }
        vqTrace("VQ-Main(), get image from IPC - end", rgb_->getDataPtr());
        vqTrace("VQ-Main(), get color profile from IPC", "begin");
        icc_ = std::make_unique<CQVIPC<std::uint8_t>>(qvipc::segmentName(qvipc::kIccChannel, id).c_str(), 0);
        vqTrace("VQ-Main(), get color profile from IPC - end", icc_->getDataPtr());

        const IPCParams& record = *record_;
        // Only 1 and 2 bytes per channel pass, and the choice of type further down relies on it:
        // whatever is not 1 is taken as 16-bit.
        if (record.bytesPerChannel != 1 && record.bytesPerChannel != 2) {
            qvipc::writeMessage(*record_, "Unsupported image type");
            qvipc::publishStatus(*record_, qvipc::kStatusFailed);
            report(2006, QStringLiteral("Unsupported image type"), QString::number(record.bytesPerChannel));
            return -1;
        }
        // Nothing of the segments is read before their sizes are known to fit.
        if (const int rc = qvipc::checkControlRecord(record, rgb_->getCount(), icc_->getCount()); rc != 0) {
            report(rc, QString::fromLatin1(qvipc::channelErrorText(rc)));
            return fail(qvipc::channelErrorText(rc));
        }
        // iccSize has just been checked against the profile segment's count, so the call has to
        // stay below that check.
        gQvLib_p->setSrcICCData(icc_->getDataPtr(), record.iccSize);

        image_ = displayImage(record.width, record.height, QImage::Format_ARGB32);
        if (image_.isNull()) {
            report(kOutOfMemory, QCoreApplication::translate("Main", "Not enough memory for the image"));
            return fail("not enough memory for the image");
        }
        const int type = record.bytesPerChannel == 1 ? QvImageData::kType8 : QvImageData::kType16;
        if (type == QvImageData::kType8) {
            vqTrace("VQ-Main() - rgb8ToQImage()", "begin");
            rgb8ToQImage(record.width, record.height, rgb_->getDataPtr(), record.rowBytes, image_.bits(),
                         static_cast<int>(image_.bytesPerLine()));
            vqTrace("VQ-Main() - rgb8ToQImage() - end", &image_);
        } else {
            vqTrace("VQ-Main() - rgb16ToQImage()", "begin");
            rgb16ToQImage(record.width, record.height, rgb_->getDataPtr(), record.rowBytes, image_.bits(),
                          static_cast<int>(image_.bytesPerLine()));
            vqTrace("VQ-Main() - rgb16ToQImage() - end", &image_);
        }

        // Only the value 1 asks for a window; every other value gives a silent run.
        const bool interactive = record.showUI == 1;
        // On the automatic offscreen platform the window would be invisible and the event loop
        // would wait for a click that nobody can make, so the run ends here with a message to the
        // host.
        if (interactive && noDisplay_) {
            std::fprintf(stderr, "%s: there is no display to show the editor window on.\n",
                         qPrintable(QCoreApplication::applicationName()));
            return fail("no display for the editor window");
        }
        // The window starts from a copy. The host's record gets new parameters only in finish(),
        // and only for an applied result, so a cancelled or failed run leaves them as they were.
        piParam params = record.params;
        // The window gets raw pointers into image_ and into the image segment. Neither may be
        // replaced while the window lives, and image_ must not be shared with another QImage,
        // since a later bits() would then detach to new memory.
        window_ = std::make_unique<MyMainWindow>(record.width, record.height, image_.bits(),
                                                 static_cast<int>(image_.bytesPerLine()), rgb_->getDataPtr(),
                                                 record.rowBytes, type, &params);
        if (interactive) {
            vqTrace("VQ-Main(), show window", "begin");
            window_->show();
            window_->raise();
            vqTrace("VQ-Main(), show window", "end");
        }
        // From here on the application offers space-bar events to the window. The registration is
        // taken back once the loop is over, before the outcome is evaluated.
        app_.setMainWindow(window_.get());
        if (options_.windowReady) options_.windowReady(*window_);
        // The loop runs only while the window is open: a run that ended
        // during pre-processing has closed it already.
        if (window_->doPreProcessing(interactive)) {
            if (interactive && window_->isVisible()) {
                vqTrace("VQ-Main(), app.exec()", "begin");
                app_.exec();
                vqTrace("VQ-Main(), app.exec()", "end");
            } else {
                // A silent run has nobody to press OK, so it is applied by a direct call. This
                // happens outside the event loop, so an exception that leaves it is caught in
                // run() and not in QVApp::notify().
                window_->okClicked();
            }
        }
        app_.setMainWindow(nullptr);
        // A failure is looked at before the window's outcome code, so a run that broke off is
        // never published as applied or cancelled. A known text goes to the host as it is; an
        // unknown one is also reported as 2007.
        if (const std::optional<RunFailure> failure = failureOf(app_, *window_))
            return failure->unknown ? failUnknown() : fail(failure->text.toStdString());

        if (rgb_->verifyMem() == CQVIPC_MEMVERIFY_FAILURE) {
            vqTrace("VQ-Main(), memVerify(), rgb_p", rgb_->getDataPtr());
            qvipc::writeMessage(*record_, "IPC memory verify fail after processing");
            qvipc::publishStatus(*record_, qvipc::kStatusFailed);
            report(2005, QStringLiteral("IPC Memory Verify Failed after processing"));
            return -1;
        }
        return finish(window_->erroCode());
    }

    // The normal end: parameters, both locks, then the status last.
    int finish(int outcome) {
        vqTrace("VQ-main(), errorCode", outcome);
        // The parameters are written while the control record is still locked, so the host cannot
        // take the lock and read them half updated.
        if (outcome == MyMainWindow::kApplied) record_->params = *window_->getParamsPtr();
        rgb_->unlock();
        param_->unlock();
        if (outcome == MyMainWindow::kApplied) {
            // Publishing comes after both unlocks, so a host that waits for the status finds the
            // segments free as soon as it sees it.
            qvipc::publishStatus(*record_, qvipc::kStatusApplied);
        } else if (outcome == MyMainWindow::kCancelled) {
            qvipc::publishStatus(*record_, qvipc::kStatusCancelled);
        } else {
            // An outcome that is neither applied nor cancelled is a failure for the host, with its
            // text written before the status that announces it.
            qvipc::writeMessage(*record_, "unknown error from GUI");
            qvipc::publishStatus(*record_, qvipc::kStatusFailed);
        }
        vqTrace("VQ-Main() Korrel4 - end", QDateTime::currentDateTime());
        // Zero says that an outcome was published, not that the effect was applied; the host
        // learns that from the status.
        return 0;
    }

    // A failure after the control record is held: its text, then status 2.
    int fail(std::string_view text) {
        // The text goes first: a host that reacts to the failed status must already find the
        // message in the record.
        qvipc::writeMessage(*record_, text);
        qvipc::publishStatus(*record_, qvipc::kStatusFailed);
        return -1;
    }

    int failUnknown() {
        report(2007, QStringLiteral("Unknown Exception from GUI"));
        return fail("unknown throw from GUI");
    }

    // No control record to write to: the user is told, and the run ends.
    int failOpening(int code) {
        // record_ is still null on this path, so fail() must not be used here.
        report(code, QString::fromLatin1(qvipc::channelErrorText(code)));
        return -1;
    }

    QVApp& app_;
    const EditorStartOptions& options_;
    bool noDisplay_;
    // Released in reverse order: window, image, then the three channels
    // (which removes their segments).
    std::unique_ptr<CQVIPC<IPCParams>> param_;
    // Points into the segment held by param_ and is valid only as long as that object lives.
    IPCParams* record_ = nullptr;
    std::unique_ptr<CQVIPC<std::uint8_t>> rgb_;
    std::unique_ptr<CQVIPC<std::uint8_t>> icc_;
    QImage image_;
    std::unique_ptr<MyMainWindow> window_;
};

// ---- stand-alone mode --------------------------------------------------------------

// Whether a record the loader says it filled can be read as it claims.
bool isUsable(const ImageIOParams& io) {
    // Checks the sizes first, then the row length, the profile and the sample pointer. A record
    // that passes can be handed to the row converters, which get no buffer size and so cannot
    // check it themselves.
    if (io.width <= 0 || io.height <= 0 || io.rowBytes <= 0) return false;
    const std::uint64_t sampleBytes = io.bits == 8 ? 1 : 2;
    // Dividing the row length avoids a product that could overflow. For 16-bit samples and a width
    // of 1000 a row needs 6000 bytes: 5999 / 6 gives 999 and is refused, 6000 / 6 gives 1000 and
    // passes.
    if (static_cast<std::uint64_t>(io.rowBytes) / (3 * sampleBytes) < static_cast<std::uint64_t>(io.width))
        return false;
    // A null profile of length 0 is accepted and means that the image has none; only a length
    // without data is refused.
    if (io.icc == nullptr && io.iccLen > 0) return false;
    return io.bits == 8 ? io.rgb8 != nullptr : io.rgb16 != nullptr;
}

// Who owns a file and who may do what with it (the file a link names).
struct Ownership {
    uid_t owner;
    gid_t group;
    mode_t mode;
};

std::optional<Ownership> ownershipOf(const char* path) {
    struct stat st {};
    // stat() follows links, so the values are those of the target. A file that cannot be examined
    // gives an empty result, which later skips the comparison.
    if (::stat(path, &st) != 0) return std::nullopt;
    // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the
    // file type.
    return Ownership{st.st_uid, st.st_gid, st.st_mode & 07777};
}

// One run on an image file: load, check, edit in the window, then save over the same path. It
// returns 0 for a saved or cancelled edit and -1 for everything else.
class StandAloneRun {
public:
    // With two or more arguments the second one is the path, otherwise the first: "a.tif" opens
    // a.tif, "x a.tif" opens a.tif as well. At least one argument must be present, since argv[1]
    // is read otherwise.
    StandAloneRun(QVApp& app, const EditorStartOptions& options, int argc, char** argv)
        : app_(app), options_(options), argv_(argv), path_(argc > 2 ? argv[2] : argv[1]) {}

    int run() {
        vqTrace("VQ-Main() - Image IO start to load qvImageIO dll", "begin");
        library_ = std::make_unique<QvImageIO>(options_.imageIOCandidates.isEmpty() ? imageIOCandidates()
                                                                                     : options_.imageIOCandidates);
        if (library_->status() == QvImageIO::Status::NotLoaded) {
            report(2002, QStringLiteral("Library Not Loaded"), library_->errorText());
            return -1;
        }
        // Past this check both function pointers are set, so load() and save() call them without
        // testing.
        if (library_->status() == QvImageIO::Status::FunctionMissing) {
            vqTrace("VQ-Main() - Image IO module loading failed", "end");
            report(2001, QCoreApplication::translate("Main", "Image IO module loading failed"));
            return -1;
        }
        if (const int rc = load(); rc != 0) return rc;
        if (const int rc = refuseWhatCannotBeEdited(); rc != 0) return rc;

        gQvLib_p->setSrcICCData(io_.icc, io_.iccLen);
        // The converters write 255 into the fourth byte, which this format ignores; its four bytes
        // a pixel are laid out as in the channel run's ARGB32.
        image_ = displayImage(io_.width, io_.height, QImage::Format_RGB32);
        if (image_.isNull()) {
            report(kOutOfMemory, QCoreApplication::translate("Main", "Not enough memory for the image"));
            return -1;
        }
        const bool eightBit = io_.bits == 8;
        // The window takes the rows as bytes for both depths and learns the sample size from the
        // type argument. rowBytes counts bytes in either case, so it needs no scaling.
        auto* rows = eightBit ? io_.rgb8 : reinterpret_cast<std::uint8_t*>(io_.rgb16);
        const int bytesPerLine = static_cast<int>(image_.bytesPerLine());
        if (eightBit)
            rgb8ToQImage(io_.width, io_.height, rows, io_.rowBytes, image_.bits(), bytesPerLine);
        else
            rgb16ToQImage(io_.width, io_.height, rows, io_.rowBytes, image_.bits(), bytesPerLine);

        piParam params = kDefaultParams;
        window_ = std::make_unique<MyMainWindow>(io_.width, io_.height, image_.bits(), bytesPerLine, rows,
                                                 io_.rowBytes, eightBit ? QvImageData::kType8 : QvImageData::kType16,
                                                 &params);
        window_->show();
        window_->raise();
        app_.setMainWindow(window_.get());
        if (options_.windowReady) options_.windowReady(*window_);
        // Unlike the silent channel run there is no direct okClicked() here: if pre-processing
        // ended the run or the window is no longer visible, the loop is skipped and the outcome
        // code decides.
        if (window_->doPreProcessing(true) && window_->isVisible()) app_.exec();
        app_.setMainWindow(nullptr);

        if (window_->runFailure()) return -1;  // reported where it happened
        // A failure caught by the event loop has only been stored so far, so this is where the
        // user hears of it. Its text is empty when the exception was not a character string.
        if (const std::optional<RunFailure> escaped = app_.escapedFailure()) {
            report(2007, QStringLiteral("Unknown Exception from GUI"), escaped->text);
            return -1;
        }
        // Only an applied result touches the file; a cancelled run returns success without calling
        // the library again.
        switch (window_->erroCode()) {
            case MyMainWindow::kApplied: return save();
            case MyMainWindow::kCancelled: return 0;
            default: return failedApply();
        }
    }

private:
    int load() {
        int rc = -1;
        try {
            rc = library_->load()(path_.constData(), &io_, argv_, 0);
        } catch (const char* text) {
            // A thrown text is reported as 2004 with that text as the detail, while a plain
            // non-zero result below is reported as 2003 without one.
            report(2004, QStringLiteral("Cannot Load Image"), QString::fromUtf8(text));
            return -1;
        } catch (...) {
            report(2004, QStringLiteral("Cannot Load Image"));
            return -1;
        }
        if (rc != 0) {
            vqTrace("VQ-Main() - Image IO image loading failed", "end");
            report(2003, QStringLiteral("Cannot Load Image"));
            return -1;
        }
        // A record the editor cannot read safely counts as an image not loaded.
        if (!isUsable(io_)) {
            vqTrace("VQ-Main() - Image IO image loading failed", "unusable record");
            report(2003, QStringLiteral("Cannot Load Image"));
            return -1;
        }
        return 0;
    }

    // The loaded rows are in memory; what editing adds to them must be too,
    // before the first copy is made: on a system that hands out memory it
    // does not have, the copies would otherwise grow until paging stalls
    // everything. The image library loads by the same rule, so this stops
    // only what another loader let through or what memory shrank since.
    int refuseWhatCannotBeEdited() {
        // The estimate uses the record's real row length, padding included, and comes before the
        // display image is allocated, so a refusal costs no further memory.
        const std::int64_t need = qvmisc::availableMemoryNeeded(
            qvmisc::editingBytes(io_.width, io_.height, io_.rowBytes, io_.bits == 8 ? 8 : 16));
        const std::int64_t available = qvmisc::availableMemoryBytes();
        if (need <= available) return 0;
        vqTrace("VQ-Main() - Image IO image too large to edit", QString::number(need));
        report(kOutOfMemory, QCoreApplication::translate("Main", "Not enough memory for the image"),
               QCoreApplication::translate("Main", "The image of %1 x %2 pixels needs %3 of memory to be edited, "
                                                   "and %4 are available.")
                   .arg(io_.width)
                   .arg(io_.height)
                   .arg(QString::fromStdString(qvmisc::memorySizeText(need)),
                        QString::fromStdString(qvmisc::memorySizeText(available))));
        return -1;
    }

    // OK wrote the result into the record's rows; the file is replaced by it.
    // A failed save is reported and ends the run as a failure.
    int save() {
        // Read before the save, because afterwards the path shows only what the library left
        // there.
        const std::optional<Ownership> before = ownershipOf(path_.constData());
        QString failure;
        try {
            if (library_->save()(path_.constData(), &io_, 0) == 0) {
                traceWhatWasNotKept(before);
                return 0;
            }
            // Used when the library returns non-zero without throwing. An exception that is not a
            // character string leaves the text empty, and the failure is then reported without a
            // detail.
            failure = QCoreApplication::translate("Main", "The image library could not write the file.");
        } catch (const char* text) {
            failure = QString::fromUtf8(text);
        } catch (...) {
        }
        vqTrace("VQ-Main() - Image IO image saving failed", failure);
        report(2004, QStringLiteral("Cannot Save Image"), failure);
        return -1;
    }

    // The library keeps the file's owner, group and mode as far as the
    // process may set them; what it could not keep is noted in the trace.
    void traceWhatWasNotKept(const std::optional<Ownership>& before) const {
        const std::optional<Ownership> after = ownershipOf(path_.constData());
        // If the file could not be examined on either side there is nothing to compare, and the
        // save still counts as done.
        if (!before || !after) return;
        QStringList changes;
        if (before->owner != after->owner)
            changes << QStringLiteral("owner %1 -> %2").arg(before->owner).arg(after->owner);
        if (before->group != after->group)
            changes << QStringLiteral("group %1 -> %2").arg(before->group).arg(after->group);
        // Modes are written in octal, padded with zeros to four digits, so a change from rw-rw-r--
        // to rw-r--r-- reads "mode 0664 -> 0644".
        if (before->mode != after->mode)
            changes << QStringLiteral("mode %1 -> %2")
                           .arg(before->mode, 4, 8, QLatin1Char('0'))
                           .arg(after->mode, 4, 8, QLatin1Char('0'));
        if (!changes.isEmpty())
            vqTrace("VQ-Main() - Image IO image saved, not kept", changes.join(QStringLiteral(", ")));
    }

    // OK did not apply the effect: the file stays as it was, and the user is
    // told why (a memory failure was reported by the window itself).
    int failedApply() {
        // The engine's result is shifted by 1000 to keep it apart from the program's own codes: a
        // result of 7 is reported as 1007. Without a final result nothing is reported here.
        if (const std::optional<int> rc = window_->finalEngineResult())
            report(1000 + *rc, QStringLiteral("Proc Engine Error"));
        return -1;
    }

    QVApp& app_;
    const EditorStartOptions& options_;
    char** argv_;
    QByteArray path_;
    // Declared before the record, the image and the window, so it is destroyed after them: the
    // pixel rows may belong to the library and must stay mapped while the window can use them.
    std::unique_ptr<QvImageIO> library_;
    // Zeroed at the start, so a library that returns 0 without filling the record is caught by
    // isUsable().
    ImageIOParams io_{};
    QImage image_;
    std::unique_ptr<MyMainWindow> window_;
};

}  // namespace

// QSettings derives its storage place from the organisation and application names, so changing
// them makes settings already stored unreachable. The application name also opens the messages
// written to stderr.
void setSettingsIdentity() {
    QCoreApplication::setOrganizationDomain(QStringLiteral(TESSORA_ORGANISATION_DOMAIN));
    QCoreApplication::setOrganizationName(QStringLiteral("QuorvelWorks"));
    QCoreApplication::setApplicationName(QStringLiteral("quorveltessora3"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.2"));
}

bool installTranslation(QCoreApplication& app, const QString& localeName) {
    auto* translator = new QTranslator(&app);
    // QTranslator also tries shorter names when the full one is missing: for de_DE it looks for
    // qvtessora_de_DE and then qvtessora_de. If nothing is found, the texts stay in the source
    // language.
    if (!translator->load(QStringLiteral("qvtessora_") + localeName, QStringLiteral(":/translations"))) {
        delete translator;
        return false;
    }
    // Installing does not pass ownership; the translator lives on because the application is its
    // parent.
    QCoreApplication::installTranslator(translator);
    return true;
}

// Only the step that runs the box is replaced. Offscreen, a modal box would wait for a click that
// cannot come, so its text goes to stderr and the run continues.
void useConsoleErrorBoxes(QvTrace& trace) {
    QvTrace::Ui ui = QvTrace::defaultUi();
    ui.runBox = [](QMessageBox& box) {
        // The informative text is HTML, so it is reduced to plain text for the console.
        const QString detail = QTextDocumentFragment::fromHtml(box.informativeText()).toPlainText();
        std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(box.text()),
                     qPrintable(detail));
    };
    trace.setUi(ui);
}

// argc is taken by reference because QApplication keeps that reference for its whole life. The
// result is -2 when no engine could be bound, -1 when there is no display, and otherwise what the
// run object returns.
int runEditor(int& argc, char** argv, const EditorStartOptions& options) {
    const bool standAlone = argc > 1;
    const Platform platform = choosePlatform(standAlone);
    if (platform == Platform::NoDisplay) {
        // Neither the application nor the trace exists yet, so the message goes straight to stderr
        // under the program's own path.
        std::fprintf(stderr, "%s: there is no display to show the editor window on (set DISPLAY, or run it under "
                             "xvfb-run).\n", argv[0]);
        return -1;
    }

    QVApp app(argc, argv);
    initEditorResources();
    setSettingsIdentity();
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kAppIcon)));
    QApplication::setStyle(new QvStyle);

    // Declared after app and therefore destroyed before it: the trace can open message boxes,
    // which need a living application.
    ProcessObjects objects;
    // Asks for the platform actually in use, which covers both the automatic choice and one made
    // through the environment.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) useConsoleErrorBoxes(*gQvTrace_p);
    qvupdate::setTraceSink([](const char* label, const QVariant& value) { vqTrace(label, value); });
    vqTrace("VQ-Main() Tessora 3 - begin", QDateTime::currentDateTime());
    vqTrace("Mac OSX Version", QSysInfo::prettyProductName());
    vqTrace("VQ-Main() - load Translator", "begin");
    const QString locale = QLocale::system().name();
    installTranslation(app, locale);
    vqTrace("VQ-Main() - load Translator, end", locale);

    gQvLib_p = bindEngine(options.engineCandidates.isEmpty() ? engineCandidates() : options.engineCandidates);
    if (!gQvLib_p) return -2;

    // The run object is a temporary that dies at the end of this statement. Its window and its
    // channels or image library are therefore gone before runEnded is called and before
    // ProcessObjects deletes the engine.
    const int result = standAlone ? StandAloneRun(app, options, argc, argv).run()
                                  : ChannelRun(app, options, platform == Platform::AutoOffscreen).run();
    if (options.runEnded) options.runEnded();
    return result;
}
