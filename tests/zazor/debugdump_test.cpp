// Debug text dumps of frame-library buffers: the two-number format, the
// reallocation at the file's size, and hostile and truncated files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "prim/copy.h"
#include "dump_files.h"
#include "zazor/debugdump.h"

namespace {

using namespace zazor;
using Dumps = DumpFiles;

// The header is width then height, so a plane 1 wide and 2 high starts with "1 2". Every number is
// followed by a space, also the last one of a row, and the expected text depends on it.
TEST_F(Dumps, ComplexPlaneIsWrittenRealThenImaginary) {
    ImageBuf<Complex32f> complexPlane;
    complexPlane.alloc(1, 2);
    complexPlane.data[0] = {1.5f, -2.0f};
    prim::rowAt(complexPlane.data, complexPlane.step, 1)[0] = {0.0f, 1e-3f};
    ASSERT_EQ(writeTxt_32fc(path("cx.txt").c_str(), complexPlane), 1);
    EXPECT_EQ(read(path("cx.txt")), "1 2\n1.500000e+00 -2.000000e+00 \n0.000000e+00 1.000000e-03 \n");
}

TEST_F(Dumps, FrameBufferReadersReallocateAtTheFileSize) {
    ImageBuf<float> buf;
    buf.alloc(20, 20);
    std::string text = "10 5\n";
    for (int i = 0; i < 50; ++i) text += std::to_string(i) + ".5 ";
    const std::string file = write("f.txt", text);
    const std::string out = printed([&] { EXPECT_EQ(readTxt_32f(file.c_str(), buf), 1); });
    // A size that differs from the buffer's is only a warning: the read still returns 1 and the
    // buffer takes the file's size.
    EXPECT_EQ(out, "Warning: readTxt_32f: image size not match " + file + " 10 5\n");
    EXPECT_EQ(buf.size, ImageSize(10, 5));
    // Ten floats need 40 bytes but the step is 64, so rows are padded and have to be reached
    // through the step. Row 4, column 9 is value number 49 in the file.
    EXPECT_EQ(buf.step, 64);
    EXPECT_EQ(prim::rowAt(buf.data, buf.step, 4)[9], 49.5f);

    ImageBufC3<std::uint8_t> c3;
    write("c3.txt", "2 1\n1 2 3 4 5 300\n");
    const std::string w = printed([&] { EXPECT_EQ(readTxt_8u(path("c3.txt").c_str(), c3), 1); });
    EXPECT_EQ(w, "Warning: readTxt_8u: image size not match " + path("c3.txt") + " 2 1\n");
    // 300 does not fit a byte and is stored as 300 - 256 = 44, not clipped to 255.
    EXPECT_EQ(c3.data[5], 44);
    ASSERT_EQ(writeTxt_8u(path("c3out.txt").c_str(), c3), 1);
    EXPECT_EQ(read(path("c3out.txt")), "2 1\n1 2 3 4 5 44 \n");

    // An empty size is a buffer without pixels.
    ImageBuf<std::uint8_t> none;
    none.alloc(3, 3);
    write("empty.txt", "0 4\n");
    printed([&] { EXPECT_EQ(readTxt_8u(path("empty.txt").c_str(), none), 1); });
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.size, ImageSize(0, 4));
}

TEST_F(Dumps, HostileAndTruncatedFilesFailCleanly) {
    for (const HostileDump& c : hostileDumps()) {
        SCOPED_TRACE(c.name);
        const std::string file = write("bad.txt", c.text);
        ImageBuf<float> buf;
        buf.alloc(2, 2);
        // The pointer is kept to detect a reallocation, which is ruled out only for the cases
        // whose header does not fit the file.
        float* const before = buf.data;
        const std::string out = printed([&] { EXPECT_EQ(readTxt_32f(file.c_str(), buf), 0); });
        EXPECT_NE(out.find("Error: readTxt_32f: "), std::string::npos) << out;
        if (!c.headerFits) {
            EXPECT_EQ(buf.data, before) << "no reallocation for a header the file cannot back";
        }
    }
    const std::string missing = path("missing.txt");
    ImageBuf<float> buf;
    EXPECT_EQ(printed([&] { readTxt_32f(missing.c_str(), buf); }), "Cannot open file for read: " + missing + "\n");
    // Position 0 means the output starts with "Error", which tells this failure apart from the
    // "Cannot open file" message above.
    EXPECT_EQ(printed([&] { EXPECT_EQ(readTxt_32f(dir_.c_str(), buf), 0); }).find("Error"), 0u) << "a directory";
}

}  // namespace
