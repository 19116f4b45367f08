// Stand-alone mode on real image files, with the real engine and the real
// image input/output library: the editor (the test driver, OK or Cancel
// pressed by a timer) edits an 8-bit PNG, a 16-bit TIFF with an ICC profile
// and a JPEG, and the file must then hold exactly what qvTessoraRGB2 gives
// for the same pixels and the default parameters, its profile kept.
//
// The tests skip, saying why, while the engine does not export
// qvTessoraRGB2 or the image library is not built.
#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "../qt_print.h"
#include "../support/icc_profile.h"
#include "app/imageio.h"
#include "engineargs.h"
#include "ipclib/ipcrecords.h"
#include "qvimproc.h"
#include "qvtessora.h"

namespace {

struct RealLibraries {
    QvTessoraRGB2Fn tessora = nullptr;
    QvImageLoadFn load = nullptr;
    QvImageSaveFn save = nullptr;
    std::string missing;  // why the tests cannot run, or empty
};

const RealLibraries& libraries() {
    static const RealLibraries libs = [] {
        RealLibraries l;
        void* engine = dlopen(ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (engine) l.tessora = reinterpret_cast<QvTessoraRGB2Fn>(dlsym(engine, "qvTessoraRGB2"));
        if (!l.tessora) {
            l.missing = "the engine " ENGINE_PATH " does not export qvTessoraRGB2 yet";
            return l;
        }
        void* imageio = dlopen(IMAGEIO_PATH, RTLD_NOW | RTLD_LOCAL);
        if (imageio) {
            l.load = reinterpret_cast<QvImageLoadFn>(dlsym(imageio, "qvImageLoad"));
            l.save = reinterpret_cast<QvImageSaveFn>(dlsym(imageio, "qvImageSave"));
        }
        if (!l.load || !l.save) l.missing = "the image library " IMAGEIO_PATH " is not built";
        return l;
    }();
    return libs;
}

std::vector<std::uint8_t> fileBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A small photograph-like picture: gradients, a disc and fine stripes.
QImage scene(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2, dy = y - height / 2;
            const bool disc = dx * dx + dy * dy < (height / 3) * (height / 3);
            const int stripe = (x / 3) % 2 ? 30 : 0;
            image.setPixel(x, y, qRgb(disc ? 220 : x * 255 / width, (y * 255 / height + stripe) % 256,
                                      disc ? 60 : 255 - x * 200 / width));
        }
    return image;
}

// A 16-bit RGB TIFF of the scene with an embedded ICC profile.
void writeTiff16(const QString& path, const QImage& image, const std::vector<std::uint8_t>& icc) {
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width());
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height());
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
    std::vector<std::uint16_t> row(static_cast<std::size_t>(image.width()) * 3);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* in = image.constScanLine(y);
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint16_t>(in[i] * 257 + (i % 7));
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
    TIFFClose(tif);
}

// What the library reads from a file: the pixels packed, and the profile.
struct Loaded {
    int width = 0, height = 0, bits = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> icc;
};

Loaded packed(const ImageIOParams& io, const std::uint8_t* rows) {
    Loaded l{io.width, io.height, io.bits, {}, {}};
    const std::size_t rowLength = static_cast<std::size_t>(io.width) * 3 * (io.bits == 8 ? 1 : 2);
    for (int y = 0; y < io.height; ++y) {
        const std::uint8_t* row = rows + static_cast<std::size_t>(y) * io.rowBytes;
        l.pixels.insert(l.pixels.end(), row, row + rowLength);
    }
    if (io.icc && io.iccLen > 0) l.icc.assign(io.icc, io.icc + io.iccLen);
    return l;
}

std::uint8_t* rowsOf(const ImageIOParams& io) {
    return io.bits == 8 ? io.rgb8 : reinterpret_cast<std::uint8_t*>(io.rgb16);
}

bool loadFile(const QString& path, ImageIOParams& io) {
    char name[] = "standalone_files_test";
    char* argv[] = {name, nullptr};
    io = ImageIOParams{};
    try {
        return libraries().load(path.toLocal8Bit().constData(), &io, argv, 0) == 0;
    } catch (...) {
        return false;
    }
}

// The engine on the file's own pixels with the parameters a stand-alone run
// starts from; the result written through the library to another file of the
// same kind and read back, as the editor's OK would leave it.
struct Expected {
    Loaded result;       // the engine's output as it is
    Loaded afterWriting; // the same, written and read back
};

Expected expectedFor(const QString& path, const QString& scratch) {
    Expected e;
    ImageIOParams io{};
    EXPECT_TRUE(loadFile(path, io));
    const int type = io.bits == 8 ? 1 : 3;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(io.rowBytes) * (io.height + 1));
    const QVPSImageIO record{type,      rowsOf(io), io.rowBytes, out.data(), io.rowBytes, io.width, io.height,
                             1,         memAllocProc, memFreeProc, nullptr, nullptr};
    const TessoraArgs a = tessoraArguments(kDefaultParams, std::max(io.width, io.height));
    const int rc = libraries().tessora(&record, 0, a.colorspace, a.edgeMode, a.reduceWeak, a.featureBoost,
                                       a.tessoraArea, a.contrast, a.brightness, a.saturation, a.invSaturationBoost,
                                       a.detailsStrength, a.invDetailsBoost, a.detailsArea, a.removeSmallArea,
                                       a.removeWeak, a.edgeArea, a.edgeStrength, a.reduceSmallSize, a.fattenEdge);
    EXPECT_EQ(rc, 1);
    e.result = packed(io, out.data());

    ImageIOParams written = io;
    if (io.bits == 8)
        written.rgb8 = out.data();
    else
        written.rgb16 = reinterpret_cast<std::uint16_t*>(out.data());
    EXPECT_EQ(libraries().save(scratch.toLocal8Bit().constData(), &written, 0), 0);
    ImageIOParams back{};
    EXPECT_TRUE(loadFile(scratch, back));
    e.afterWriting = packed(back, rowsOf(back));
    return e;
}

struct EditorRun {
    int exitCode = -100;
    QString errors;
};

// How the editor is run besides the file and the button: as the user
// "nobody" (when the test runs as the superuser), with its trace saved.
struct RunAs {
    bool nobody = false;
    QString tracePath;
};

EditorRun runEditor(const QString& path, const char* action, const RunAs& as = {}) {
    QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), config.path());  // the preset folder
    env.insert(QStringLiteral("TESSORA_TEST_ENGINE"),
               QFileInfo(QStringLiteral(ENGINE_PATH)).absolutePath() + QStringLiteral("/qvitessora30"));
    env.insert(QStringLiteral("TESSORA_TEST_IMAGEIO"),
               QFileInfo(QStringLiteral(IMAGEIO_PATH)).absolutePath() + QStringLiteral("/qvImageIO"));
    env.insert(QStringLiteral("TESSORA_TEST_ACTION"), QLatin1String(action));
    if (!as.tracePath.isEmpty()) env.insert(QStringLiteral("TESSORA_TEST_TRACE"), as.tracePath);
    QProcess process;
    process.setProcessEnvironment(env);
    if (as.nobody)
        process.setChildProcessModifier([] {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        });
    process.start(QStringLiteral(EDITOR_DRIVER), {path});
    EditorRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -99;
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

class StandAloneFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!libraries().missing.empty()) GTEST_SKIP() << "skipped: " << libraries().missing;
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("expected")));
    }
    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }
    QString scratch(const char* name) const { return dir_.filePath(QStringLiteral("expected/") + QLatin1String(name)); }

    QTemporaryDir dir_;
};

TEST_F(StandAloneFiles, OkLeavesTheEnginesResultInTheFileWithItsProfile) {
    const QImage picture = scene(160, 120);
    const std::vector<std::uint8_t> icc = srgbProfile();
    ASSERT_TRUE(picture.save(path("photo.png")));
    ASSERT_TRUE(picture.save(path("photo.jpg"), "JPEG", 92));
    writeTiff16(path("photo.tif"), picture, icc);

    const struct {
        const char* name;
        int bits;
        bool lossless;
        bool hasProfile;
    } files[] = {{"photo.png", 8, true, false}, {"photo.tif", 16, true, true}, {"photo.jpg", 8, false, false}};
    for (const auto& f : files) {
        ImageIOParams original{};
        ASSERT_TRUE(loadFile(path(f.name), original)) << f.name;
        EXPECT_EQ(original.bits == 8 ? 8 : 16, f.bits) << f.name;
        const Loaded before = packed(original, rowsOf(original));
        EXPECT_EQ(!before.icc.empty(), f.hasProfile) << f.name;
        const Expected expected = expectedFor(path(f.name), scratch(f.name));

        const EditorRun run = runEditor(path(f.name), "ok");
        ASSERT_EQ(run.exitCode, 0) << f.name << ": " << run.errors;
        ImageIOParams edited{};
        ASSERT_TRUE(loadFile(path(f.name), edited)) << f.name;
        const Loaded after = packed(edited, rowsOf(edited));
        EXPECT_EQ(after.pixels, expected.afterWriting.pixels) << f.name;
        if (f.lossless) {
            EXPECT_EQ(after.pixels, expected.result.pixels) << f.name << ": exactly the engine's result";
        }
        EXPECT_EQ(after.icc, before.icc) << f.name << ": the profile is kept";
        if (f.hasProfile) {
            EXPECT_EQ(after.icc, icc) << f.name;
        }
    }
}

TEST_F(StandAloneFiles, CancelLeavesTheFileByteForByte) {
    ASSERT_TRUE(scene(90, 70).save(path("photo.png")));
    const std::vector<std::uint8_t> before = fileBytes(path("photo.png"));
    const EditorRun run = runEditor(path("photo.png"), "cancel");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(fileBytes(path("photo.png")), before);
}

TEST_F(StandAloneFiles, ACorruptFileIsRefusedAndLeftAsItWas) {
    const QString file = path("photo.png");
    {
        std::ofstream out(file.toStdString(), std::ios::binary);
        out << "\x89PNG\r\n\x1a\n" << std::string(200, 'x');
    }
    const std::vector<std::uint8_t> before = fileBytes(file);
    const EditorRun run = runEditor(file, "ok");
    EXPECT_EQ(run.exitCode, 255) << run.errors;
    EXPECT_TRUE(run.errors.contains(QStringLiteral("Error Code: 2003")) ||
                run.errors.contains(QStringLiteral("Error Code: 2004")))
        << run.errors;
    EXPECT_EQ(fileBytes(file), before);
}

// Whether a user other than the owner may run the program at path (every
// folder on the way may be entered, the file read and run).
bool othersMayRun(const QString& path) {
    struct stat st {};
    if (stat(path.toLocal8Bit().constData(), &st) != 0 || (st.st_mode & S_IROTH) == 0 || (st.st_mode & S_IXOTH) == 0)
        return false;
    for (QDir dir = QFileInfo(path).absoluteDir();; dir.cdUp()) {
        if (stat(dir.absolutePath().toLocal8Bit().constData(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (dir.isRoot()) return true;
    }
}

// Saved by a user who may write the file but not give it away: the file
// becomes that user's, its mode stays, and the trace says what changed.
TEST_F(StandAloneFiles, WhatSavingCouldNotKeepIsInTheTrace) {
    if (geteuid() != 0) GTEST_SKIP() << "skipped: needs the superuser to run the editor as another user";
    if (!othersMayRun(QStringLiteral(EDITOR_DRIVER)) || !othersMayRun(QStringLiteral(ENGINE_PATH)) ||
        !othersMayRun(QStringLiteral(IMAGEIO_PATH)))
        GTEST_SKIP() << "skipped: the build cannot be run by another user";
    ASSERT_EQ(chmod(dir_.path().toLocal8Bit().constData(), 0777), 0);
    const QString file = path("photo.png"), trace = path("trace.txt");
    ASSERT_TRUE(scene(90, 70).save(file));
    ASSERT_EQ(chmod(file.toLocal8Bit().constData(), 0666), 0);  // the superuser's, writable by all

    RunAs nobody;
    nobody.nobody = true;
    nobody.tracePath = trace;
    const EditorRun run = runEditor(file, "ok", nobody);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    struct stat st {};
    ASSERT_EQ(stat(file.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    const std::vector<std::uint8_t> traced = fileBytes(trace);
    EXPECT_TRUE(QString::fromUtf8(reinterpret_cast<const char*>(traced.data()), static_cast<int>(traced.size()))
                    .contains(QStringLiteral("VQ-Main() - Image IO image saved, not kept - owner 0 -> 65534")))
        << std::string(traced.begin(), traced.end());
}

TEST_F(StandAloneFiles, AReadOnlyFolderGivesASaveErrorAndKeepsTheOriginal) {
    if (geteuid() == 0) GTEST_SKIP() << "skipped: folder permissions do not bind the superuser";
    const QString folder = path("locked");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString file = folder + QStringLiteral("/photo.png");
    ASSERT_TRUE(scene(90, 70).save(file));
    const std::vector<std::uint8_t> before = fileBytes(file);
    ASSERT_EQ(chmod(folder.toLocal8Bit().constData(), 0555), 0);
    const EditorRun run = runEditor(file, "ok");
    chmod(folder.toLocal8Bit().constData(), 0755);
    EXPECT_EQ(run.exitCode, 255) << run.errors;
    EXPECT_TRUE(run.errors.contains(QStringLiteral("Cannot Save Image - Error Code: 2004"))) << run.errors;
    EXPECT_EQ(fileBytes(file), before);
}

}  // namespace
