// The whole road: the stand-in host runs the real plug-in module, which
// starts the real editor, which runs the real engine; the host's output
// must equal, pixel for pixel, what qvTessoraRGB2 gives when called directly
// with the recorded parameters, and the parameters must come back through
// the descriptor.
//
// Without a dialog the editor runs offscreen. With the dialog the editor's
// start-up with OK pressed once its window runs (the test driver) stands in
// for the user: on the offscreen platform with the real engine, presets and
// their thumbnails included, and on a virtual X server (xvfb-run) with the
// stand-in engine, where a picture of the window is taken.
//
// The real-engine runs skip, saying why, until the engine exports
// qvTessoraRGB2.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "engineargs.h"
#include "host_support.h"
#include "qvtessora.h"

namespace {

using namespace hosttest;
using plugintest::TempDir;

QvTessoraRGB2Fn engineEffect() {
    static const QvTessoraRGB2Fn effect = [] {
        void* engine = dlopen(ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
        return engine ? reinterpret_cast<QvTessoraRGB2Fn>(dlsym(engine, "qvTessoraRGB2")) : nullptr;
    }();
    return effect;
}

// A small photograph-like picture: gradients, a disc, fine stripes and a
// little noise; 16-bit samples use the whole 0..32768 scale, not only
// multiples of 128.
standin::HostImage photo(int width, int height, int bits) {
    standin::HostImage image;
    image.width = width;
    image.height = height;
    image.bits = bits;
    image.pixels.resize(static_cast<std::size_t>(image.rowBytes() * height));
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2;
            const int dy = y - height / 2;
            const bool disc = dx * dx + dy * dy < (height / 3) * (height / 3);
            const double stripe = (x / 3) % 2 ? 0.1 : 0.0;
            const double rgb[3] = {disc ? 0.85 : double(x) / width, std::fmod(double(y) / height + stripe, 1.0),
                                   disc ? 0.25 : 1.0 - 0.8 * x / width};
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const double v = std::clamp(rgb[c] + ((noise >> 24) / 255.0 - 0.5) * 0.04, 0.0, 1.0);
                const std::size_t at = static_cast<std::size_t>((y * width + x) * 3 + c);
                if (bits == 8) {
                    image.pixels[at] = static_cast<std::uint8_t>(std::lround(v * 255));
                } else {
                    const auto s = static_cast<std::uint16_t>(std::lround(v * 32768));
                    std::memcpy(image.pixels.data() + 2 * at, &s, 2);
                }
            }
        }
    return image;
}

// The recorded step: every stage of the effect switched on.
piParam recordedParams() {
    piParam p = kDefaultParams;
    p.tessoraSize = 0.35;
    p.featureBoost = 1.5;
    p.detailsStrength = 0.6;
    p.detailsBoost = 1.5;
    p.detailsSize = 0.3;
    p.removeSmall = 0.1;
    p.removeWeak = 0.2;
    p.brightness = 0.05;
    p.contrast = 1.1;
    p.saturation = 1.2;
    p.saturationBoost = 1.3;
    p.edgeType = 1;
    p.edgeStrength = 0.8;
    p.fattenEdge = 1.0;
    return p;
}

void* allocate(std::uint64_t size, void*) { return std::malloc(static_cast<std::size_t>(size)); }
void release(void* block, void*) { std::free(block); }

// qvTessoraRGB2 on the image with the parameters, as the editor's OK calls
// it: the whole image at full size.
std::vector<std::uint8_t> expectedResult(const standin::HostImage& image, const piParam& p) {
    std::vector<std::uint8_t> src = image.pixels;
    std::vector<std::uint8_t> dst(src.size() + 16);
    const auto rowBytes = static_cast<std::int32_t>(image.rowBytes());
    const QVPSImageIO io{image.bits == 8 ? QV_LAYOUT_RGB8 : QV_LAYOUT_RGB16,
                         src.data(), rowBytes, dst.data(), rowBytes, image.width, image.height, 1,
                         allocate, release, nullptr, nullptr};
    const TessoraArgs a = tessoraArguments(p, std::max(image.width, image.height));
    const int rc = engineEffect()(&io, 0, a.colorspace, a.edgeMode, a.reduceWeak, a.featureBoost, a.tessoraArea,
                                  a.contrast, a.brightness, a.saturation, a.invSaturationBoost, a.detailsStrength,
                                  a.invDetailsBoost, a.detailsArea, a.removeSmallArea, a.removeWeak, a.edgeArea,
                                  a.edgeStrength, a.reduceSmallSize, a.fattenEdge);
    EXPECT_EQ(rc, 1);
    dst.resize(src.size());
    return dst;
}

std::size_t differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

TEST(EndToEnd, TheHostGetsWhatTheEngineGivesForTheRecordedStep) {
    if (!engineEffect()) GTEST_SKIP() << "skipped: the engine " ENGINE_PATH " does not export qvTessoraRGB2 yet";
    TempDir dir;
    const std::string step = dir.file("step.txt");
    const std::string again = dir.file("again.txt");
    {
        std::ofstream out(step);
        out << plugintest::descriptorText(recordedParams());
    }
    const std::pair<int, const char*> kinds[] = {{8, ".png"}, {16, ".tif"}};
    for (const auto& [bits, extension] : kinds) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const standin::HostImage image = photo(bits == 8 ? 120 : 97, bits == 8 ? 80 : 71, bits);
        const std::string input = dir.file(std::string("photo") + extension);
        const std::string output = dir.file(std::string("result") + extension);
        ASSERT_TRUE(saveImageFile(input, image));
        const ProgramRun run = runProgram(
            {HOST_PROGRAM, "--plugin", PLUGIN_MODULE, "--play", step, "--dialog", "no", "--record", again, input,
             output},
            {{"TESSORA_TEST_EDITOR", EDITOR_PROGRAM},
             {"QT_QPA_PLATFORM", "offscreen"},
             {"XDG_CONFIG_HOME", dir.file("config")},
             {"QVTESSORA_CHANNEL", ""}},
            dir);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(problems(run).empty()) << run.out;
        const std::optional<standin::HostImage> result = loadImageFile(output);
        ASSERT_TRUE(result);
        EXPECT_EQ(differing(result->pixels, expectedResult(image, recordedParams())), 0u)
            << "samples that differ from the engine's own result";
        EXPECT_NE(result->pixels, image.pixels) << "the effect changed the photograph";
        EXPECT_EQ(fileText(again), plugintest::descriptorText(recordedParams()))
            << "the parameters come back through the descriptor";
    }
}

// The engine as the test driver names it: its path without "lib" and ".so".
std::string engineBase() {
    const std::string path = ENGINE_PATH;
    return path.substr(0, path.rfind('/')) + "/qvitessora30";
}

TEST(EndToEnd, WithTheWindowTheHostGetsWhatTheEngineGivesForTheRecordedStep) {
    if (!engineEffect()) GTEST_SKIP() << "skipped: the engine " ENGINE_PATH " does not export qvTessoraRGB2 yet";
    TempDir dir;
    const std::string step = dir.file("step.txt");
    const std::string again = dir.file("again.txt");
    {
        std::ofstream out(step);
        out << plugintest::descriptorText(recordedParams());
    }
    // A few presets, so that their thumbnails are made beside the window's
    // previews.
    const std::string presets = dir.file("data") + "/QuorvelWorks/quorveltessora3/Presets";
    std::filesystem::create_directories(presets);
    {
        std::ofstream out(presets + "/three.zqp");
        out << "<root><QuorvelWorks><QuorvelTessora Version=\"3.0.2\">";
        for (const char* name : {"A", "B", "C"})
            out << "<" << name << " NAME=\"" << name << "\"><Parameters Tessora_Size=\"400\" Details_Boost=\"1000\" "
                << "Constrast=\"1000\" Saturation=\"1000\" Saturation_Boost=\"1000\" Edge_Strength=\"1000\"/></"
                << name << ">";
        out << "</QuorvelTessora></QuorvelWorks></root>\n";
    }
    const standin::HostImage image = photo(120, 80, 8);
    const std::string input = dir.file("photo.png");
    const std::string output = dir.file("result.png");
    ASSERT_TRUE(saveImageFile(input, image));
    const ProgramRun run = runProgram(
        {HOST_PROGRAM, "--plugin", PLUGIN_MODULE, "--play", step, "--dialog", "yes", "--record", again, input,
         output},
        {{"TESSORA_TEST_EDITOR", EDITOR_DRIVER},
         {"TESSORA_TEST_ENGINE", engineBase()},
         {"TESSORA_TEST_ACTION", "ok"},
         {"TESSORA_TEST_ACTION_DELAY_MS", "500"},
         {"QT_QPA_PLATFORM", "offscreen"},
         {"XDG_CONFIG_HOME", dir.file("config")},
         {"XDG_DATA_HOME", dir.file("data")},
         {"QVTESSORA_CHANNEL", ""}},
        dir);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("result 0\n"), std::string::npos) << run.out << run.err;
    EXPECT_TRUE(problems(run).empty()) << run.out;
    const std::optional<standin::HostImage> result = loadImageFile(output);
    ASSERT_TRUE(result);
    EXPECT_EQ(differing(result->pixels, expectedResult(image, recordedParams())), 0u)
        << "samples that differ from the engine's own result";
    EXPECT_EQ(fileText(again), plugintest::descriptorText(recordedParams()))
        << "the parameters come back through the descriptor";
}

// A host's recorded step may hold any double: NaN runs as the field's
// default, a value beyond a slider's range as its bound, and so the
// parameters come back.
TEST(EndToEnd, ARecordedStepBeyondTheRangesRunsBounded) {
    if (!engineEffect()) GTEST_SKIP() << "skipped: the engine " ENGINE_PATH " does not export qvTessoraRGB2 yet";
    TempDir dir;
    piParam recorded = recordedParams();
    recorded.tessoraSize = std::numeric_limits<double>::quiet_NaN();
    recorded.featureBoost = 1e308;
    recorded.reduceWeak = -1e308;
    piParam bounded = recordedParams();
    bounded.tessoraSize = kDefaultParams.tessoraSize;
    bounded.featureBoost = 10.0;
    bounded.reduceWeak = 0.0;
    const std::string step = dir.file("step.txt");
    const std::string again = dir.file("again.txt");
    {
        std::ofstream out(step);
        out << plugintest::descriptorText(recorded);
    }
    const standin::HostImage image = photo(64, 48, 8);
    const std::string input = dir.file("photo.png");
    const std::string output = dir.file("result.png");
    ASSERT_TRUE(saveImageFile(input, image));
    const ProgramRun run = runProgram(
        {HOST_PROGRAM, "--plugin", PLUGIN_MODULE, "--play", step, "--dialog", "no", "--record", again, input, output},
        {{"TESSORA_TEST_EDITOR", EDITOR_PROGRAM},
         {"QT_QPA_PLATFORM", "offscreen"},
         {"XDG_CONFIG_HOME", dir.file("config")},
         {"QVTESSORA_CHANNEL", ""}},
        dir);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::optional<standin::HostImage> result = loadImageFile(output);
    ASSERT_TRUE(result);
    EXPECT_EQ(differing(result->pixels, expectedResult(image, bounded)), 0u);
    EXPECT_EQ(fileText(again), plugintest::descriptorText(bounded));
}

TEST(EndToEnd, WithTheDialogTheEditorWindowOpensOnAnXServer) {
    if (std::string(XVFB_RUN).empty()) GTEST_SKIP() << "skipped: xvfb-run is not installed";
    TempDir dir;
    const standin::HostImage image = photo(64, 48, 8);
    const std::string input = dir.file("photo.png");
    const std::string output = dir.file("result.png");
    const std::string picture = dir.file("window.png");
    ASSERT_TRUE(saveImageFile(input, image));
    const ProgramRun run = runProgram(
        {XVFB_RUN, "-a", "-s", "-screen 0 1280x900x24", WINDOW_GRAB, "--title", "Quorvel Tessora 3", "--out", picture,
         "--settle", "300", "--wait", "--", HOST_PROGRAM, "--plugin", PLUGIN_MODULE, "--dialog", "yes", input, output},
        {{"TESSORA_TEST_EDITOR", EDITOR_DRIVER},
         {"TESSORA_TEST_ENGINE", FAKE_ENGINE},
         {"TESSORA_TEST_ACTION", "ok"},
         {"TESSORA_TEST_ACTION_DELAY_MS", "2500"},
         {"QT_QPA_PLATFORM", "xcb"},
         {"XDG_CONFIG_HOME", dir.file("config")},
         {"QVTESSORA_CHANNEL", ""}},
        dir);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(std::filesystem::exists(picture)) << "the editor's window was shown";
    EXPECT_NE(run.out.find("result 0\n"), std::string::npos) << run.out;
    const std::optional<standin::HostImage> result = loadImageFile(output);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pixels, plugintest::inverted(image)) << "OK applied the stand-in engine (it inverts)";
}

}  // namespace
