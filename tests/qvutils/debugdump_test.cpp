// Debug text dumps of engine images: the format, the readers' header rules
// and conversions, hostile and truncated files, safe writing, and the debug
// log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "prim/copy.h"
#include "qvutils/debugdump.h"
#include "dump_files.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

using Dumps = DumpFiles;

TEST_F(Dumps, FloatPlaneRoundTripsToSevenDigits) {
    GIMG<float> img(5, 3), back(5, 3);
    // The values cover both signs and several powers of two: (4, 0) holds 28/3 * 4 = 37.3 and (0,
    // 2) holds -26/3 / 4 = -2.17.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) img.row(y)[x] = std::ldexp(static_cast<float>(x * 7 - y * 13) / 3.0f, x - 2);
    const std::string file = path("plane.txt");
    ASSERT_EQ(writeTxt_32f(file.c_str(), &img), 1);
    // The header gives width, height and values per pixel.
    EXPECT_EQ(read(file).substr(0, 6), "5 3 1\n");
    ASSERT_EQ(readTxtChannel_32f(file.c_str(), &back, 1), 1);
    // Six digits follow the leading one, so rounding changes a value by at most 5e-7 of its size.
    // Pixel (0, 0) is 0 and gets no tolerance, so it must return exactly.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_NEAR(back.row(y)[x], img.row(y)[x], 5e-7 * std::fabs(img.row(y)[x])) << x << "," << y;
    img.release();
    back.release();
}

TEST_F(Dumps, WrittenTextIsExact) {
    IMG3<float> c3(1, 1);
    // Float output is limited to 1000 in size, so 5000 is written as 1.000000e+03, and -3000 in
    // the plane dump further down as -1.000000e+03.
    c3.row(0)[0] = 5000.0f;
    c3.row(0)[1] = -0.25f;
    c3.row(0)[2] = 0.0f;
    ASSERT_EQ(writeTxt_32f(path("c3.txt").c_str(), &c3), 1);
    EXPECT_EQ(read(path("c3.txt")), "1 1 3\n1.000000e+03 -2.500000e-01 0.000000e+00 \n");

    const std::uint8_t bytes[3] = {1, 2, 255};
    // Plain bytes get no header, just one line with a space after each value.
    ASSERT_EQ(writeTxtBytes(path("bytes.txt").c_str(), bytes, 3), 1);
    EXPECT_EQ(read(path("bytes.txt")), "1 2 255 \n");

    // A moved region is written from its origin with its size.
    GIMG<short> s(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) s.row(y)[x] = static_cast<short>(10 * y + x - 20);
    // The region from (1, 1) is 3 x 2, and its first sample is 10 + 1 - 20 = -9.
    s.setRoi(1, 1);
    ASSERT_EQ(writeTxt_16s(path("s.txt").c_str(), &s), 1);
    EXPECT_EQ(read(path("s.txt")), "3 2 1\n-9 -8 -7 \n1 2 3 \n");
    s.resetRoi();
    s.release();

    GIMG<float> a(2, 1), b(2, 1);
    a.row(0)[0] = 1;
    a.row(0)[1] = -3000;
    b.row(0)[0] = 2;
    b.row(0)[1] = 0.5f;
    GIMG<float>* planes[2] = {&a, &b};
    // Planes are interleaved by pixel: a's and b's first samples, then their second ones. The
    // plane count becomes the header's third number.
    ASSERT_EQ(writeTxtPlanes_32f(path("planes.txt").c_str(), planes, 2), 1);
    EXPECT_EQ(read(path("planes.txt")),
              "2 1 2\n1.000000e+00 2.000000e+00 -1.000000e+03 5.000000e-01 \n");
    a.release();
    b.release();
}

TEST_F(Dumps, ReadersConvertAsTheirSampleTypeSays) {
    GIMG<short> s(2, 1);
    // The 16-bit reader limits out-of-range numbers: 40000 becomes 32767.
    write("s.txt", "2 1 1\n40000 -40000\n");
    ASSERT_EQ(readTxt_16s(path("s.txt").c_str(), &s), 1);
    EXPECT_EQ(s.row(0)[0], 32767);
    EXPECT_EQ(s.row(0)[1], -32768);

    GIMG<unsigned char> g(3, 1);
    // The 8-bit reader wraps instead: 300 - 256 = 44, and -1 becomes 255.
    write("g.txt", "3 1 1 300 -1\n\n 7");  // any whitespace separates values
    ASSERT_EQ(readTxt_8u(path("g.txt").c_str(), &g), 1);
    EXPECT_EQ(g.row(0)[0], 44);
    EXPECT_EQ(g.row(0)[1], 255);
    EXPECT_EQ(g.row(0)[2], 7);

    // Channel 2 of three values a pixel: -1..1 times 32767, truncated.
    write("u.txt", "3 1 3\n9 0.5 9  9 -2.0 9  9 0.25 9\n");
    // The image is 2 wide and the file 3, so the header is refused. This reader's message says
    // readTxt32f, not readTxt_32f as in the float readers, and the comparison is exact.
    const std::string out = printed([&] { EXPECT_EQ(readTxtChannel_16s(path("u.txt").c_str(), &s, 2), 0); });
    EXPECT_EQ(out, "Error: readTxt32f: image size not match " + path("u.txt") + " 3 1 3\n");
    GIMG<short> s3(3, 1);
    const std::string ok = printed([&] { EXPECT_EQ(readTxtChannel_16s(path("u.txt").c_str(), &s3, 2), 1); });
    EXPECT_EQ(ok, "Read float file to Ipp16s successful\n");
    // 0.5 * 32767 = 16383.5 loses its fraction, -2.0 is first limited to -1, and 0.25 gives
    // 8191.75, stored as 8191.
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
    // Three of these files end after the header, so the shape has to be judged from the header
    // alone.
    const Case cases[] = {
        {"2 2 1\n1 2 3 4\n", 1},  // width
        {"3 3 3\n", 1},            // height
        {"3 2 2\n", 3},            // fewer values a pixel than the channel
        {"3 2 2\n", 0},            // channels count from 1
    };
    GIMG<float> img(3, 2);
    // The -1 fill shows at the end that no refused read changed a pixel.
    prim::set(-1.0f, img.data, img.step, img.size());
    const std::string file = path("m.txt");
    for (const Case& c : cases) {
        write("m.txt", c.text);
        const std::string out = printed([&] { EXPECT_EQ(readTxtChannel_32f(file.c_str(), &img, c.channel), 0); });
        // rfind with position 0 can match only at the start of the text, so this is a prefix test;
        // the header numbers after it differ by case.
        EXPECT_EQ(out.rfind("Error: readTxt_32f: image size not match " + file + " ", 0), 0u) << out;
    }
    IMG3<float> c3(3, 2);
    // The three-channel reader needs exactly the size it is given here but three values per pixel,
    // so a count of 1 is refused.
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
    // The image starts at 5, so the zeros outside the 4 x 2 overlap must come from the reader.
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
    // The crop reader does not use the header's third number: it says 7, yet the body has one
    // value per pixel. Row 1 must start with 4; if the unused 3 were not skipped, it would start
    // with 3.
    write("wide.txt", "3 3 7\n1 2 3\n4 5 6\n7 8 9\n");
    ASSERT_EQ(readTxtCrop_32f(path("wide.txt").c_str(), &small), 1);
    EXPECT_EQ(small.row(1)[0], 4.0f);
    EXPECT_EQ(small.row(1)[1], 5.0f);
    img.release();
    small.release();
}

TEST_F(Dumps, HostileAndTruncatedFilesFailCleanly) {
    // Both readers must return 0 for all of these texts, the crop reader too, although it accepts
    // a size that differs from the image. The printed messages are captured but not compared.
    for (const HostileDump& c : hostileDumps()) {
        SCOPED_TRACE(c.name);
        const std::string file = write("bad.txt", c.text);
        GIMG<float> img(3, 2);
        printed([&] {
            EXPECT_EQ(readTxtChannel_32f(file.c_str(), &img, 1), 0);
            EXPECT_EQ(readTxtCrop_32f(file.c_str(), &img), 0);
        });
        img.release();
    }
    const std::string missing = path("missing.txt");
    GIMG<float> img(1, 1);
    EXPECT_EQ(printed([&] { EXPECT_EQ(readTxtChannel_32f(missing.c_str(), &img, 1), 0); }),
              "Cannot open file for read: " + missing + "\n");
    img.release();
}

TEST_F(Dumps, WritersReplaceWholeFilesOrReportFailure) {
    // The old content is longer than the new, so a tail left over from it would show in the exact
    // comparison.
    const std::string file = write("target.txt", "old content that is longer than the new one\n");
    GIMG<unsigned char> g(2, 1);
    g.row(0)[0] = 0;
    g.row(0)[1] = 200;
    ASSERT_EQ(writeTxt_8u(file.c_str(), &g), 1);
    EXPECT_EQ(read(file), "2 1 1\n0 200 \n");
    // All entries of the directory count, so target.txt must be the only file made in it up to
    // here.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";

    const std::string nowhere = path("no/such/dir.txt");
    EXPECT_EQ(printed([&] { EXPECT_EQ(writeTxt_8u(nowhere.c_str(), &g), 0); }),
              "Cannot open file for write: " + nowhere + "\n");
    // On Linux this device can be opened but its writes fail as if the disk were full. That
    // reaches the write error, which has another message than a failed open. Where the device is
    // absent the check is left out.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(printed([&] { EXPECT_EQ(writeTxtRaw_16s("/dev/full", nullptr, 0, 0, 0), 0); }),
                  "Cannot write file: /dev/full\n");
    }

    // b has one column less than a. The sizes are checked before any file appears, as the missing
    // p.txt shows; a plane count of 0 is refused too.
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
    // The text returned by setlocale may be overwritten by a later call, so it is copied before
    // the locale changes.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    // The second name is tried only when the first fails. If both fail, the locale is unchanged
    // and the test can leave without restoring it.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    GIMG<float> img(1, 1);
    img.row(0)[0] = 1.5f;
    ASSERT_EQ(writeTxt_32f(path("l.txt").c_str(), &img), 1);
    EXPECT_EQ(read(path("l.txt")), "1 1 1\n1.500000e+00 \n");
    // The pixel is cleared so that 1.5 must come from the file. A reader that followed the comma
    // locale would stop at the point and return 1.
    img.row(0)[0] = 0;
    EXPECT_EQ(readTxtChannel_32f(path("l.txt").c_str(), &img, 1), 1);
    EXPECT_EQ(img.row(0)[0], 1.5f);
    std::setlocale(LC_NUMERIC, saved.c_str());
    img.release();
}

TEST_F(Dumps, DebugLogAppendsLinesToAPrivateFile) {
    // setenv may invalidate the pointer from getenv, so the value is copied. Afterwards previous
    // serves only to tell whether the variable was set.
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    setenv("TMPDIR", dir_.c_str(), 1);
    EXPECT_EQ(debugLogPath(), path("dbg.log"));
    EXPECT_EQ(appendDebugLog("first"), 1);
    EXPECT_EQ(appendDebugLog("second line"), 1);
    EXPECT_EQ(read(path("dbg.log")), "first\nsecond line\n");
    struct stat st;
    ASSERT_EQ(stat(path("dbg.log").c_str(), &st), 0);
    // The log may be read and written by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted at the log's name is not followed.
    fs::remove(path("dbg.log"));
    write("elsewhere.txt", "keep\n");
    // The earlier log had to be removed, since a link cannot be created over an existing name.
    // Appending then returns 0 and the link's target keeps its text.
    fs::create_symlink(path("elsewhere.txt"), path("dbg.log"));
    EXPECT_EQ(appendDebugLog("x"), 0);
    EXPECT_EQ(read(path("elsewhere.txt")), "keep\n");

    // A relative TMPDIR is ignored and the path falls back to /tmp. Only the path is asked for, so
    // nothing is written there.
    setenv("TMPDIR", "relative/dir", 1);
    EXPECT_EQ(debugLogPath(), "/tmp/dbg.log");
    // A variable that was not set before is removed again, not left as an empty string.
    if (previous) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

}  // namespace
