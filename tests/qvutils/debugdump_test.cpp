// Debug text dumps: the format, the readers' header rules and conversions,
// hostile and truncated files, safe writing, and the debug log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "prim/copy.h"
#include "qvutils/debugdump.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

class Dumps : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qvdump-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
};

// Runs fn with standard output captured; returns what it printed.
template <class Fn>
std::string printed(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST_F(Dumps, FloatPlaneRoundTripsToSevenDigits) {
    GIMG<float> img(5, 3), back(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) img.row(y)[x] = std::ldexp(static_cast<float>(x * 7 - y * 13) / 3.0f, x - 2);
    const std::string file = path("plane.txt");
    ASSERT_EQ(writeTxt_32f(file.c_str(), &img), 1);
    EXPECT_EQ(read(file).substr(0, 6), "5 3 1\n");
    ASSERT_EQ(readTxtChannel_32f(file.c_str(), &back, 1), 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_NEAR(back.row(y)[x], img.row(y)[x], 5e-7 * std::fabs(img.row(y)[x])) << x << "," << y;
    img.release();
    back.release();
}

TEST_F(Dumps, WrittenTextIsExact) {
    IMG3<float> c3(1, 1);
    c3.row(0)[0] = 5000.0f;
    c3.row(0)[1] = -0.25f;
    c3.row(0)[2] = 0.0f;
    ASSERT_EQ(writeTxt_32f(path("c3.txt").c_str(), &c3), 1);
    EXPECT_EQ(read(path("c3.txt")), "1 1 3\n1.000000e+03 -2.500000e-01 0.000000e+00 \n");

    const std::uint8_t bytes[3] = {1, 2, 255};
    ASSERT_EQ(writeTxtBytes(path("bytes.txt").c_str(), bytes, 3), 1);
    EXPECT_EQ(read(path("bytes.txt")), "1 2 255 \n");

    // A moved region is written from its origin with its size.
    GIMG<short> s(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) s.row(y)[x] = static_cast<short>(10 * y + x - 20);
    s.setRoi(1, 1);
    ASSERT_EQ(writeTxt_16s(path("s.txt").c_str(), &s), 1);
    EXPECT_EQ(read(path("s.txt")), "3 2 1\n-9 -8 -7 \n1 2 3 \n");
    s.resetRoi();
    s.release();

    zazor::ImageBuf<zazor::Complex32f> complexPlane;
    complexPlane.alloc(1, 2);
    complexPlane.data[0] = {1.5f, -2.0f};
    prim::rowAt(complexPlane.data, complexPlane.step, 1)[0] = {0.0f, 1e-3f};
    ASSERT_EQ(writeTxt_32fc(path("cx.txt").c_str(), complexPlane), 1);
    EXPECT_EQ(read(path("cx.txt")), "1 2\n1.500000e+00 -2.000000e+00 \n0.000000e+00 1.000000e-03 \n");

    GIMG<float> a(2, 1), b(2, 1);
    a.row(0)[0] = 1;
    a.row(0)[1] = -3000;
    b.row(0)[0] = 2;
    b.row(0)[1] = 0.5f;
    GIMG<float>* planes[2] = {&a, &b};
    ASSERT_EQ(writeTxtPlanes_32f(path("planes.txt").c_str(), planes, 2), 1);
    EXPECT_EQ(read(path("planes.txt")),
              "2 1 2\n1.000000e+00 2.000000e+00 -1.000000e+03 5.000000e-01 \n");
    a.release();
    b.release();
}

TEST_F(Dumps, ReadersConvertAsTheirSampleTypeSays) {
    GIMG<short> s(2, 1);
    write("s.txt", "2 1 1\n40000 -40000\n");
    ASSERT_EQ(readTxt_16s(path("s.txt").c_str(), &s), 1);
    EXPECT_EQ(s.row(0)[0], 32767);
    EXPECT_EQ(s.row(0)[1], -32768);

    GIMG<unsigned char> g(3, 1);
    write("g.txt", "3 1 1 300 -1\n\n 7");  // any whitespace separates values
    ASSERT_EQ(readTxt_8u(path("g.txt").c_str(), &g), 1);
    EXPECT_EQ(g.row(0)[0], 44);
    EXPECT_EQ(g.row(0)[1], 255);
    EXPECT_EQ(g.row(0)[2], 7);

    // Channel 2 of three values a pixel: -1..1 times 32767, truncated.
    write("u.txt", "3 1 3\n9 0.5 9  9 -2.0 9  9 0.25 9\n");
    const std::string out = printed([&] { EXPECT_EQ(readTxtChannel_16s(path("u.txt").c_str(), &s, 2), 0); });
    EXPECT_EQ(out, "Error: readTxt32f: image size not match " + path("u.txt") + " 3 1 3\n");
    GIMG<short> s3(3, 1);
    const std::string ok = printed([&] { EXPECT_EQ(readTxtChannel_16s(path("u.txt").c_str(), &s3, 2), 1); });
    EXPECT_EQ(ok, "Read float file to Ipp16s successful\n");
    EXPECT_EQ(s3.row(0)[0], 16383);
    EXPECT_EQ(s3.row(0)[1], -32767);
    EXPECT_EQ(s3.row(0)[2], 8191);

    IMG3<unsigned char> c3(1, 2);
    write("c3.txt", "1 2 3\n1 2 3\n4 5 6\n");
    ASSERT_EQ(readTxt_8u(path("c3.txt").c_str(), &c3), 1);
    EXPECT_EQ(c3.row(1)[2], 6);
    s.release();
    s3.release();
    g.release();
    c3.release();
}

TEST_F(Dumps, EngineReadersRefuseAnotherShapeAndKeepTheImage) {
    struct Case { const char* text; int channel; };
    const Case cases[] = {
        {"2 2 1\n1 2 3 4\n", 1},  // width
        {"3 3 3\n", 1},            // height
        {"3 2 2\n", 3},            // fewer values a pixel than the channel
        {"3 2 2\n", 0},            // channels count from 1
    };
    GIMG<float> img(3, 2);
    prim::set(-1.0f, img.data, img.step, img.size());
    const std::string file = path("m.txt");
    for (const Case& c : cases) {
        write("m.txt", c.text);
        const std::string out = printed([&] { EXPECT_EQ(readTxtChannel_32f(file.c_str(), &img, c.channel), 0); });
        EXPECT_EQ(out.rfind("Error: readTxt_32f: image size not match " + file + " ", 0), 0u) << out;
    }
    IMG3<float> c3(3, 2);
    write("m.txt", "3 2 1\n1 2 3 4 5 6\n");
    const std::string out = printed([&] { EXPECT_EQ(readTxt_32f(file.c_str(), &c3), 0); });
    EXPECT_EQ(out, "Error: readTxt_32f: image size not match " + file + " 3 2 1\n");
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(img.row(y)[x], -1.0f);
    img.release();
    c3.release();
}

TEST_F(Dumps, CropReadsTheOverlapAndClearsTheRest) {
    GIMG<float> img(8, 8);
    prim::set(5.0f, img.data, img.step, img.size());
    write("crop.txt", "4 2 1\n1 2 3 4\n5 6 7 8\n");
    ASSERT_EQ(readTxtCrop_32f(path("crop.txt").c_str(), &img), 1);
    EXPECT_EQ(img.row(0)[3], 4.0f);
    EXPECT_EQ(img.row(1)[0], 5.0f);
    EXPECT_EQ(img.row(0)[4], 0.0f);
    EXPECT_EQ(img.row(2)[0], 0.0f);
    EXPECT_EQ(img.row(7)[7], 0.0f);

    // A wider and taller file: the rest of each row is skipped.
    GIMG<float> small(2, 2);
    write("wide.txt", "3 3 7\n1 2 3\n4 5 6\n7 8 9\n");
    ASSERT_EQ(readTxtCrop_32f(path("wide.txt").c_str(), &small), 1);
    EXPECT_EQ(small.row(1)[0], 4.0f);
    EXPECT_EQ(small.row(1)[1], 5.0f);
    img.release();
    small.release();
}

TEST_F(Dumps, FrameBufferReadersReallocateAtTheFileSize) {
    zazor::ImageBuf<float> buf;
    buf.alloc(20, 20);
    std::string text = "10 5\n";
    for (int i = 0; i < 50; ++i) text += std::to_string(i) + ".5 ";
    const std::string file = write("f.txt", text);
    const std::string out = printed([&] { EXPECT_EQ(readTxt_32f(file.c_str(), buf), 1); });
    EXPECT_EQ(out, "Warning: readTxt_32f: image size not match " + file + " 10 5\n");
    EXPECT_EQ(buf.size, zazor::ImageSize(10, 5));
    EXPECT_EQ(buf.step, 64);
    EXPECT_EQ(prim::rowAt(buf.data, buf.step, 4)[9], 49.5f);

    zazor::ImageBufC3<std::uint8_t> c3;
    write("c3.txt", "2 1\n1 2 3 4 5 300\n");
    const std::string w = printed([&] { EXPECT_EQ(readTxt_8u(path("c3.txt").c_str(), c3), 1); });
    EXPECT_EQ(w, "Warning: readTxt_8u: image size not match " + path("c3.txt") + " 2 1\n");
    EXPECT_EQ(c3.data[5], 44);
    ASSERT_EQ(writeTxt_8u(path("c3out.txt").c_str(), c3), 1);
    EXPECT_EQ(read(path("c3out.txt")), "2 1\n1 2 3 4 5 44 \n");

    // An empty size is a buffer without pixels.
    zazor::ImageBuf<std::uint8_t> none;
    none.alloc(3, 3);
    write("empty.txt", "0 4\n");
    printed([&] { EXPECT_EQ(readTxt_8u(path("empty.txt").c_str(), none), 1); });
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.size, zazor::ImageSize(0, 4));
}

TEST_F(Dumps, HostileAndTruncatedFilesFailCleanly) {
    // headerFits: the file could hold the header's values, so the buffer is
    // reallocated before the values fail.
    struct Case { const char* name; std::string text; bool headerFits; };
    const Case cases[] = {
        {"empty", "", false},
        {"half header", "10", false},
        {"negative", "-4 8\n", false},
        {"huge", "1000000 1000000\n1 2 3\n", false},
        {"too big a side", "2000000 1\n1\n", false},
        {"truncated", "3 2\n1 2 3 4 5\n", true},
        {"not a number", "2 1\n1 abc\n", true},
        {"trailing junk", "2 1\n1 2x\n", true},
        {"overlong token", "1 1\n" + std::string(200, '1') + "\n", true},
        {"binary", std::string("\x01\x02\xff\x00 7", 6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write("bad.txt", c.text);
        zazor::ImageBuf<float> buf;
        buf.alloc(2, 2);
        float* const before = buf.data;
        const std::string out = printed([&] { EXPECT_EQ(readTxt_32f(file.c_str(), buf), 0); });
        EXPECT_NE(out.find("Error: readTxt_32f: "), std::string::npos) << out;
        if (!c.headerFits) {
            EXPECT_EQ(buf.data, before) << "no reallocation for a header the file cannot back";
        }

        GIMG<float> img(3, 2);
        printed([&] {
            EXPECT_EQ(readTxtChannel_32f(file.c_str(), &img, 1), 0);
            EXPECT_EQ(readTxtCrop_32f(file.c_str(), &img), 0);
        });
        img.release();
    }
    const std::string missing = path("missing.txt");
    zazor::ImageBuf<float> buf;
    EXPECT_EQ(printed([&] { readTxt_32f(missing.c_str(), buf); }), "Cannot open file for read: " + missing + "\n");
    GIMG<float> img(1, 1);
    EXPECT_EQ(printed([&] { EXPECT_EQ(readTxt_32f(dir_.c_str(), buf), 0); }).find("Error"), 0u) << "a directory";
    EXPECT_EQ(printed([&] { EXPECT_EQ(readTxtChannel_32f(missing.c_str(), &img, 1), 0); }),
              "Cannot open file for read: " + missing + "\n");
    img.release();
}

TEST_F(Dumps, WritersReplaceWholeFilesOrReportFailure) {
    const std::string file = write("target.txt", "old content that is longer than the new one\n");
    GIMG<unsigned char> g(2, 1);
    g.row(0)[0] = 0;
    g.row(0)[1] = 200;
    ASSERT_EQ(writeTxt_8u(file.c_str(), &g), 1);
    EXPECT_EQ(read(file), "2 1 1\n0 200 \n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";

    const std::string nowhere = path("no/such/dir.txt");
    EXPECT_EQ(printed([&] { EXPECT_EQ(writeTxt_8u(nowhere.c_str(), &g), 0); }),
              "Cannot open file for write: " + nowhere + "\n");
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(printed([&] { EXPECT_EQ(writeTxtRaw_16s("/dev/full", nullptr, 0, 0, 0), 0); }),
                  "Cannot write file: /dev/full\n");
    }

    GIMG<float> a(2, 2), b(1, 2);
    GIMG<float>* planes[2] = {&a, &b};
    EXPECT_NE(printed([&] { EXPECT_EQ(writeTxtPlanes_32f(path("p.txt").c_str(), planes, 2), 0); }).find("Error"),
              std::string::npos) << "a plane smaller than the first";
    EXPECT_FALSE(fs::exists(path("p.txt")));
    EXPECT_EQ(printed([&] { EXPECT_EQ(writeTxtPlanes_32f(path("p.txt").c_str(), planes, 0), 0); }).find("Error"), 0u);
    a.release();
    b.release();
    g.release();
}

TEST_F(Dumps, NumbersIgnoreTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    GIMG<float> img(1, 1);
    img.row(0)[0] = 1.5f;
    ASSERT_EQ(writeTxt_32f(path("l.txt").c_str(), &img), 1);
    EXPECT_EQ(read(path("l.txt")), "1 1 1\n1.500000e+00 \n");
    img.row(0)[0] = 0;
    EXPECT_EQ(readTxtChannel_32f(path("l.txt").c_str(), &img, 1), 1);
    EXPECT_EQ(img.row(0)[0], 1.5f);
    std::setlocale(LC_NUMERIC, saved.c_str());
    img.release();
}

TEST_F(Dumps, DebugLogAppendsLinesToAPrivateFile) {
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    setenv("TMPDIR", dir_.c_str(), 1);
    EXPECT_EQ(debugLogPath(), path("dbg.log"));
    EXPECT_EQ(appendDebugLog("first"), 1);
    EXPECT_EQ(appendDebugLog("second line"), 1);
    EXPECT_EQ(read(path("dbg.log")), "first\nsecond line\n");
    struct stat st;
    ASSERT_EQ(stat(path("dbg.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted at the log's name is not followed.
    fs::remove(path("dbg.log"));
    write("elsewhere.txt", "keep\n");
    fs::create_symlink(path("elsewhere.txt"), path("dbg.log"));
    EXPECT_EQ(appendDebugLog("x"), 0);
    EXPECT_EQ(read(path("elsewhere.txt")), "keep\n");

    setenv("TMPDIR", "relative/dir", 1);
    EXPECT_EQ(debugLogPath(), "/tmp/dbg.log");
    if (previous) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

}  // namespace
