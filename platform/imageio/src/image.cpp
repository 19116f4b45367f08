/*
 * Holds the steps that loading and saving have in common: sizing and allocating rows, checking a
 * view, wording failures and converting 16-bit samples. The PNG and JPEG readers call
 * allocateImage once the header is known, so a size is judged before a pixel is decoded, and then
 * fill the rows it returns. A save passes checkView before a writer sees the view. 16-bit samples
 * have one scale in files and another in memory, and the two loops at the end convert between
 * them.
 */
#include "qvio/image.h"

#include <climits>
#include <new>

#include "misc/memory.h"
#include "qvio/scale16.h"

namespace qvio {

namespace {

std::string sizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Drops a trailing newline or full stop so a library's text fits a sentence.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

ImageView viewOf(const Image& image) {
    ImageView v;
    v.pixels = image.pixels.get();
    v.rowBytes = image.rowBytes;
    v.width = image.width;
    v.height = image.height;
    v.bits = image.bits;
    // An empty profile becomes a null pointer with length 0, the pair checkView accepts as "no
    // profile".
    v.icc = image.icc.empty() ? nullptr : image.icc.data();
    v.iccLen = static_cast<std::int64_t>(image.icc.size());
    return v;
}

// For 4000 x 3000 at 16 bits a row is 4000 * 3 * 2 = 24000 bytes and the rows take 72000000, to
// which the editing share is added. The products are not checked here; allocateImage bounds the
// size before it calls this.
std::int64_t bytesToEdit(std::int64_t width, std::int64_t height, int bits) {
    const std::int64_t rowBytes = width * 3 * (bits / 8);
    return qvmisc::availableMemoryNeeded(rowBytes * height + qvmisc::editingBytes(width, height, rowBytes, bits));
}

Image allocateImage(const std::string& path, std::int64_t width, std::int64_t height, int bits,
                    const Limits& limits) {
    // Comes first because the limit below divides by height.
    if (width < 1 || height < 1) damaged(path, "it gives an empty size of " + sizeText(width, height));
    const std::int64_t rowBytes = width * 3 * (bits / 8);
    const std::string tooLarge = quoted(path) + " is too large to edit: " + sizeText(width, height);
    // Dividing avoids a width * height product that could overflow: with the default limit of 2^30
    // pixels and a height of 32768, widths up to 32768 pass. The INT_MAX tests keep the casts to
    // int below, and the record's 32-bit row bytes, free of loss.
    if (width > INT_MAX || height > INT_MAX || rowBytes > INT_MAX || width > limits.maxPixels / height)
        throw Error(tooLarge + ".");
    // Checked before anything is allocated: a small file can claim a size
    // whose rows alone the system could only hand out by paging for ever.
    const std::int64_t need = bytesToEdit(width, height, bits);
    // Zero counts as a real limit; only a negative value asks the system.
    const std::int64_t available = limits.availableBytes >= 0 ? limits.availableBytes : qvmisc::availableMemoryBytes();
    if (need > available)
        throw Error(tooLarge + " with " + std::to_string(bits) + "-bit samples needs " +
                    qvmisc::memorySizeText(need) + " of memory to be edited, and " +
                    qvmisc::memorySizeText(available) + " are available.");
    Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.bits = bits;
    image.rowBytes = rowBytes;
    // The nothrow form lets a failed allocation be reported with the path and size instead of as
    // bad_alloc. The bytes are not initialised, so a reader has to fill each row.
    image.pixels.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rowBytes * height)]);
    if (!image.pixels)
        throw Error("There is not enough memory to load " + quoted(path) + " (" + sizeText(width, height) + ").");
    return image;
}

void checkView(const std::string& path, const ImageView& view) {
    const std::string prefix = "Cannot save " + quoted(path) + ": ";
    if (view.width < 1 || view.height < 1)
        throw Error(prefix + "the image has no pixels (" + sizeText(view.width, view.height) + ").");
    if (view.bits != 8 && view.bits != 16) throw Error(prefix + "the image has " + std::to_string(view.bits) + "-bit samples.");
    if (!view.pixels) throw Error(prefix + "the image has no rows.");
    // Bits are known to be 8 or 16 by now. A row of 100 pixels at 16 bits needs 600 bytes; longer
    // rows pass, since row() steps by rowBytes and skips the padding.
    const std::int64_t need = std::int64_t{view.width} * 3 * (view.bits / 8);
    if (view.rowBytes < need)
        throw Error(prefix + "rows of " + std::to_string(view.rowBytes) + " bytes cannot hold " +
                    std::to_string(view.width) + " pixels.");
    if (view.iccLen < 0 || (view.iccLen > 0 && !view.icc)) throw Error(prefix + "the colour profile is missing.");
}

void refuse(const std::string& path, const std::string& kind) {
    throw Error(quoted(path) + " holds " + kind +
                "; only RGB images with 8 or 16 bits a channel and without transparency can be edited "
                "and saved back unchanged.");
}

void damaged(const std::string& path, const std::string& detail) {
    throw Error(quoted(path) + " is damaged or incomplete: " + trimmed(detail) + ".");
}

namespace {

struct FileToHostTable {
    std::uint16_t value[65536];
    FileToHostTable() {
        for (std::uint32_t v = 0; v < 65536; ++v) value[v] = fileToHost16(static_cast<std::uint16_t>(v));
    }
};

}  // namespace

// Converts in place. The table is built once, on the first call, and has an entry for each 16-bit
// value, so any sample is a valid index.
void fileToHostSamples(std::uint16_t* samples, std::int64_t count) {
    static const FileToHostTable table;
    for (std::int64_t i = 0; i < count; ++i) samples[i] = table.value[samples[i]];
}

// Writes to a separate buffer, so saving leaves the caller's rows on the host scale.
void hostToFileSamples(const std::uint16_t* src, std::uint16_t* dst, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) dst[i] = hostToFile16(src[i]);
}

}  // namespace qvio
