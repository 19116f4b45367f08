// Start-up's pieces inside one process: the host rows as display pixels,
// the resource tree (icons and the compiled Japanese translation), the
// settings identity and the parameter table.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QSettings>
#include <QTranslator>
#include <cstring>

#include "misc/rgbconvert.h"
#include "window/paramtable.h"

// Checks pieces that the window relies on at start-up without opening the window. Host rows of 8
// or 16 bits are converted into caller-owned buffers with explicit strides, resources are looked
// up by the names in use, and the parameter record is sent through its map and back. The settings
// test reads the identity that the running QCoreApplication already carries, so that must be set
// before the tests run.
TEST(HostRowsToDisplay, PixelsBecomeBlueGreenRedOpaque) {
    // Two rows of two pixels with padded strides on both sides.
    const std::uint8_t rows8[] = {10, 20, 30, 40, 50, 60, 0xEE, 1, 2, 3, 4, 5, 6, 0xEE};
    std::uint8_t out[2 * 12] = {};
    EXPECT_EQ(rgb8ToQImage(2, 2, rows8, 7, out, 12), 2);
    // The four zeros after each row are the output's padding, which must stay untouched: 12 bytes
    // of stride less 2 pixels of 4 bytes. The input's 0xEE must not turn up anywhere.
    const std::uint8_t expected8[] = {30, 20, 10, 255, 60, 50, 40, 255, 0, 0, 0, 0,
                                      3, 2, 1, 255, 6, 5, 4, 255, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, expected8, sizeof out), 0);
}

TEST(HostRowsToDisplay, SixteenBitSamplesKeepTheirTopBitsAndWhiteStaysWhite) {
    const struct {
        std::uint16_t in;
        std::uint8_t out;
    } cases[] = {{0, 0}, {127, 0}, {128, 1}, {32639, 254}, {32640, 255}, {32768, 255}, {65535, 255}};
    // The level is the sample divided by 128, cut off at 255: 32639 gives 254, 32640 gives 255,
    // and 32768, which would give 256, stays at 255 instead of wrapping to 0.
    for (const auto& c : cases) {
        // The tested sample is red and arrives in byte 2; the blue 256 gives 2 in byte 0, which
        // shows the swap.
        const std::uint16_t rgb[3] = {c.in, 0, 256};
        std::uint8_t out[4] = {};
        EXPECT_EQ(rgb16ToQImage(1, 1, reinterpret_cast<const std::uint8_t*>(rgb), 6, out, 4), 1);
        EXPECT_EQ(out[2], c.out) << c.in;
        EXPECT_EQ(out[0], 2);
        EXPECT_EQ(out[3], 255);
    }
}

TEST(Resources, EveryIconTheWindowNamesIsThere) {
    // QImage reports a missing or unreadable file only by being null. The names are spelt as
    // listed, two of them without a slash after the colon.
    for (const char* name : {":/resources/myApp_icon.png", ":/resources/ok.png", ":/resources/cancel.png",
                             ":/resources/menu.png", ":/resources/qvlogo.png", ":resources/Original.png",
                             ":resources/Preview.png", ":/resources/resetall.png", ":/resources/tumbling_dice.png",
                             ":/resources/undo.png", ":/resources/redo.png", ":/resources/camera.png",
                             ":/resources/camera_undo.png", ":/resources/camera_redo.png", ":/resources/zoomout.png",
                             ":/resources/zoomin.png", ":/resources/zoomfit.png", ":/resources/zoom11.png",
                             ":/resources/document.png", ":/resources/presetAdd.png", ":/resources/presetDelete.png",
                             ":/resources/presetImport.png", ":/resources/presetExport.png"})
        EXPECT_FALSE(QImage(QLatin1String(name)).isNull()) << name;
}

TEST(Resources, TheJapaneseTranslationIsBuiltIn) {
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral("qvtessora_ja_JP"), QStringLiteral(":/translations")));
    EXPECT_EQ(translator.translate("MyMainWindow", "Cancel"), QString::fromUtf8("キャンセル"));
    EXPECT_EQ(translator.translate("MyMainWindow", "Tessora Size"), QString::fromUtf8("Tessora サイズ"));
    // translate() returns an empty string for an unknown text, not the source text, so this proves
    // the entry exists.
    EXPECT_FALSE(translator.translate("QvTrace", "Dump Trace").isEmpty());
    // The counter-check: load() does fail for a language that is not built in.
    EXPECT_FALSE(QTranslator().load(QStringLiteral("qvtessora_xx_XX"), QStringLiteral(":/translations")));
}

TEST(SettingsIdentity, TheEditorsOneStore) {
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("QuorvelWorks"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("quorveltessora3"));
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("3.0.2"));
    EXPECT_FALSE(QCoreApplication::organizationDomain().isEmpty());
    EXPECT_TRUE(QSettings().fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")))
        << "tests keep their settings in a temporary folder";
}

TEST(ParamTable, MapAndRecordAgree) {
    // Keys in record order, integers truncated toward zero, missing keys 0.
    ParamMap map;
    paramsToMap(kDefaultParams, map);
    EXPECT_EQ(map.size(), 20);
    EXPECT_EQ(map.value(QStringLiteral("DT")), 10.0);
    map.insert(QStringLiteral("DMD"), 2.9);
    // Tells truncation from rounding down: -1.7 becomes -1, where rounding down would give -2.
    map.insert(QStringLiteral("OMD"), -1.7);
    map.remove(QStringLiteral("SAT"));
    // Takes the map by reference and changes it: looking up the removed key inserts it again.
    const piParam p = paramsFromMap(map);
    EXPECT_EQ(p.edgeType, 2);
    EXPECT_EQ(p.outputMode, -1);
    EXPECT_EQ(p.saturation, 0.0);
    EXPECT_TRUE(map.contains(QStringLiteral("SAT"))) << "a missing key is added with 0";

    // Every slider's default is its parameter's default.
    ParamMap defaults;
    // A new map, because the first one has been edited above.
    paramsToMap(kDefaultParams, defaults);
    for (const SliderDef& s : sliderDefs()) EXPECT_EQ(s.defaultValue, defaults.value(QLatin1String(s.key))) << s.key;
    // Fewer sliders than the 20 map entries, so some parameters have no slider.
    EXPECT_EQ(sliderDefs().size(), 16u);
}
