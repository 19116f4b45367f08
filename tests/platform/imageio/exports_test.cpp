// The library as the editor uses it: loaded by path, the two functions
// resolved by name, the record filled, failures thrown as character strings.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures.h"
#include "qvimageio.h"
#include "qvio/imageio.h"

namespace {

using fixtures::Folder;

// Opens the library afresh for each test and resolves both functions by name. The tests also call
// qvio directly to prepare files and to check what the loaded library wrote.
class Exports : public testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW binds all functions at once, so an unresolved one fails here and not in the
        // middle of a test.
        library_ = ::dlopen(IMAGEIO_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << ::dlerror();
        load_ = reinterpret_cast<qvImageLoadFn>(::dlsym(library_, "qvImageLoad"));
        save_ = reinterpret_cast<qvImageSaveFn>(::dlsym(library_, "qvImageSave"));
        // A fatal failure in SetUp skips the test body, so the tests may call both pointers
        // unchecked.
        ASSERT_NE(load_, nullptr);
        ASSERT_NE(save_, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a failed SetUp, so the handle can be null here; it
        // is also null when a test has closed the library itself.
        if (library_) ::dlclose(library_);
    }

    // The thrown text, caught the way the editor may catch it.
    std::string loadFailure(const std::string& path, ImageIOParams* params) {
        // A const char* handler also catches a thrown char*. Without a throw the result is empty,
        // which none of the expected texts match.
        try {
            load_(path.c_str(), params, argv_, 0);
        } catch (const char* text) {
            return text;
        }
        return "";
    }
    std::string saveFailure(const std::string& path, const ImageIOParams* params) {
        // This handler is stricter than the one in loadFailure: a thrown const char* would pass it
        // by and fail the test, so the text must be thrown as a plain char*.
        try {
            save_(path.c_str(), params, 0);
        } catch (char* text) {
            return text;
        }
        return "";
    }

    void* library_ = nullptr;
    qvImageLoadFn load_ = nullptr;
    qvImageSaveFn save_ = nullptr;
    char program_[8] = "editor";
    // Ends with a null pointer like the argument list of main.
    char* argv_[2] = {program_, nullptr};
};

TEST_F(Exports, LoadFillsTheRecordAndSaveWritesItsRowsBack) {
    Folder folder;
    const std::string path = folder / "photo.png";
    const auto icc = fixtures::largeProfile();
    const qvio::Image original = fixtures::patternImage(37, 23, 8, icc);
    qvio::saveImage(path, qvio::viewOf(original));

    // Starts from zero, so a pointer that the load does not set is seen as null.
    ImageIOParams params{};
    ASSERT_EQ(load_(path.c_str(), &params, argv_, 0), 0);
    ASSERT_NE(params.rgb8, nullptr);
    EXPECT_EQ(params.rgb16, nullptr);
    EXPECT_EQ(params.width, 37);
    EXPECT_EQ(params.height, 23);
    // Rows are packed without padding: 37 pixels of 3 bytes make 111.
    EXPECT_EQ(params.rowBytes, 37 * 3);
    EXPECT_EQ(params.bits, 8);
    ASSERT_EQ(params.iccLen, static_cast<int>(icc.size()));
    EXPECT_EQ(std::memcmp(params.icc, icc.data(), icc.size()), 0);
    EXPECT_EQ(std::memcmp(params.rgb8, original.pixels.get(), original.rowBytes * original.height), 0);

    // The editor writes its result into the record's rows and saves them.
    for (int i = 0; i < params.rowBytes * params.height; ++i) params.rgb8[i] = static_cast<std::uint8_t>(255 - params.rgb8[i]);
    // Saves over the file that was loaded, with the profile still held in the record.
    ASSERT_EQ(save_(path.c_str(), &params, 0), 0);
    const qvio::Image saved = qvio::loadImage(path);
    EXPECT_EQ(saved.icc, icc);
    EXPECT_EQ(std::memcmp(saved.pixels.get(), params.rgb8, saved.rowBytes * saved.height), 0);
    // The photo must be the only entry, so the save may leave no temporary file beside it.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"photo.png"});
}

TEST_F(Exports, SixteenBitRecordsUseTheEditorsScale) {
    Folder folder;
    const std::string path = folder / "photo.tif";
    const qvio::Image original = fixtures::patternImage(9, 5, 16);
    qvio::saveImage(path, qvio::viewOf(original));
    ImageIOParams params{};
    ASSERT_EQ(load_(path.c_str(), &params, argv_, 0), 0);
    EXPECT_EQ(params.rgb8, nullptr);
    ASSERT_NE(params.rgb16, nullptr);
    EXPECT_EQ(params.bits, 16);
    // Three samples of two bytes make 6 bytes a pixel, 54 for the row.
    EXPECT_EQ(params.rowBytes, 9 * 6);
    EXPECT_EQ(params.icc, nullptr);
    EXPECT_EQ(params.iccLen, 0);
    // The bytes match the held image exactly, so samples cross the interface on the 0..32768 scale
    // without conversion.
    EXPECT_EQ(std::memcmp(params.rgb16, original.pixels.get(), original.rowBytes * original.height), 0);

    // Any bits value other than 8 means 16-bit rows.
    params.bits = 0;
    // The top of the scale does not fit a signed 16-bit value, so reading it back unchanged also
    // shows that samples are treated as unsigned.
    params.rgb16[0] = 32768;
    ASSERT_EQ(save_(path.c_str(), &params, 0), 0);
    const qvio::Image saved = qvio::loadImage(path);
    EXPECT_EQ(saved.bits, 16);
    EXPECT_EQ(saved.row16(0)[0], 32768);
}

TEST_F(Exports, RowsStayValidAfterTheLibraryIsClosed) {
    Folder folder;
    const std::string path = folder / "photo.jpg";
    qvio::saveImage(path, qvio::viewOf(fixtures::smoothImage(16, 8, fixtures::smallProfile())));
    ImageIOParams params{};
    ASSERT_EQ(load_(path.c_str(), &params, argv_, 0), 0);
    ::dlclose(library_);
    // Keeps TearDown from closing the handle a second time.
    library_ = nullptr;
    // Touches the last byte of the last row, index 16 * 3 * 8 - 1 = 383. The record's memory must
    // stay readable and writable without the library.
    params.rgb8[params.rowBytes * params.height - 1] = 1;
    EXPECT_EQ(params.icc[36], 'a');  // "acsp" signature at offset 36
}

TEST_F(Exports, FailuresAreThrownAsTextAndLeaveTheRecordAlone) {
    Folder folder;
    fixtures::writePng(folder / "grey.png", 4, 4, [] {
        fixtures::PngKind k;
        k.colorType = 0;
        return k;
    }());
    ImageIOParams params{};
    const ImageIOParams zero{};
    // The / of Folder binds tighter than +, so the path is joined before the message is put
    // together.
    EXPECT_EQ(loadFailure(folder / "missing.png", &params),
              "Cannot open \"" + folder / "missing.png" + "\": No such file or directory.");
    EXPECT_NE(loadFailure(folder / "grey.png", &params).find("holds a greyscale image"), std::string::npos);
    // Both loads above failed, one at opening and one on the content, and the record must still be
    // all zero.
    EXPECT_EQ(std::memcmp(&params, &zero, sizeof params), 0);
    // The grey file would be refused too, so this text shows that the null record is noticed
    // first.
    EXPECT_EQ(loadFailure(folder / "grey.png", nullptr), "No image record was given.");

    const qvio::Image image = fixtures::patternImage(4, 4, 8);
    ImageIOParams out{};
    // The record only borrows these rows; image must outlive the save calls.
    out.rgb8 = image.pixels.get();
    out.rowBytes = 12;
    out.width = out.height = 4;
    out.bits = 8;
    const std::string nowhere = folder / "no-such-folder/photo.png";
    // The message names both the file asked for and the folder that stopped it.
    EXPECT_EQ(saveFailure(nowhere, &out),
              "Cannot save \"" + nowhere + "\": cannot write in the folder \"" + folder / "no-such-folder" +
                  "\" (No such file or directory).");
    EXPECT_EQ(saveFailure("", &out), "No image file was named.");
}

}  // namespace
