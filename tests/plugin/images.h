// Test images and parameter sets shared by the plug-in's and the stand-in
// host's tests.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ipclib/ipcrecords.h"
#include "standin/filterhost.h"

namespace plugintest {

// Samples that differ from pixel to pixel and plane to plane; 16-bit ones on
// the host's 0..32768 scale, reaching both ends.
inline standin::HostImage testImage(int width, int height, int bits, std::vector<std::uint8_t> icc = {}) {
    standin::HostImage image;
    image.width = width;
    image.height = height;
    image.bits = bits;
    image.icc = std::move(icc);
    // Widening width first makes the whole product 64-bit, so a large test size cannot overflow
    // int before the buffer is sized.
    const std::int64_t samples = std::int64_t{width} * height * 3;
    image.pixels.resize(static_cast<std::size_t>(samples * image.sampleBytes()));
    for (std::int64_t i = 0; i < samples; ++i) {
        if (bits == 8) {
            // The cast keeps the low eight bits, so the ramp wraps: sample 7 is 7 * 37 + 11 = 270
            // and is stored as 14. As 37 is odd, any 256 samples in a row are all different.
            image.pixels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
        } else {
            // The remainder by 32769 keeps values within 0..32768: sample 0 is 7, and sample 8 is
            // 32799, which wraps to 30.
            const auto v = static_cast<std::uint16_t>((i * 4099 + 7) % 32769);
            std::memcpy(image.pixels.data() + 2 * i, &v, 2);
        }
    }
    return image;
}

// What the stub editor's "apply" makes of the pixels.
inline std::vector<std::uint8_t> inverted(const standin::HostImage& image) {
    // Works on a copy, so the image passed in can still serve as the "before" picture.
    std::vector<std::uint8_t> out = image.pixels;
    if (image.bits == 8) {
        for (auto& v : out) v = static_cast<std::uint8_t>(255 - v);
    } else {
        // Testing i + 1 against the size keeps both bytes of a sample inside the buffer and is
        // also right for an empty one, where size() - 1 would wrap around.
        for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
            std::uint16_t v;
            std::memcpy(&v, out.data() + i, 2);
            // Maps 0 to 32768 and 32768 to 0. The stub editor clamps to 32768 before subtracting
            // and this does not, so the two agree only for samples on the host's scale, which is
            // what testImage produces.
            v = static_cast<std::uint16_t>(32768 - v);
            std::memcpy(out.data() + i, &v, 2);
        }
    }
    return out;
}

// The fractions set here are exact in binary, so they can be compared with == after a trip through
// text. Fields not set keep their defaults, and the scripting tests count on saturation being 1.0.
inline piParam sampleParams() {
    piParam p = kDefaultParams;
    p.outputMode = 1;
    p.tessoraSize = 0.375;
    p.contrast = 1.25;
    p.brightness = -0.125;
    p.edgeType = 3;
    p.fattenEdge = 2.5;
    return p;
}

// Temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X's in place, so the pattern must be a writable string; path_
        // then copies the finished name.
        std::string pattern = (std::filesystem::temp_directory_path() / "qvplugin-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code form reports a failed removal without throwing, which matters because an
        // exception leaving a destructor ends the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

private:
    std::string path_;
};

// The parameters as the stub editor writes them into its report.
inline std::string paramsLine(const piParam& p) {
    std::ostringstream out;
    // Seventeen significant digits tell any two doubles apart. The tests compare this line as text
    // with the stub's own, so precision, separators and field order must stay equal to paramsText
    // in the stub.
    out.precision(17);
    out << p.outputMode << ' ' << p.colorspace << ' ' << p.tessoraSize << ' ' << p.featureBoost << ' '
        << p.detailsStrength << ' ' << p.detailsBoost << ' ' << p.detailsSize << ' ' << p.removeSmall << ' '
        << p.removeWeak << ' ' << p.brightness << ' ' << p.contrast << ' ' << p.saturation << ' '
        << p.saturationBoost << ' ' << p.edgeType << ' ' << p.inverseEdgeColor << ' ' << p.edgeStrength << ' '
        << p.tessoraEdge << ' ' << p.reduceWeak << ' ' << p.reduceSmall << ' ' << p.fattenEdge;
    return out.str();
}

// Must make the same three changes as the stub's applied step; the parameter is taken by value, so
// the caller's set is unchanged.
inline piParam stubApplied(piParam p) {
    p.outputMode = 2;
    p.saturation = 2.5;
    p.edgeType = 5;
    return p;
}

// A recorded step holding every parameter, as a host keeps it: the keys in
// the order the plug-in writes them.
inline std::string descriptorText(const piParam& p) {
    using standin::DescriptorItem;
    const auto integer = [](const char* key, std::int32_t v) {
        DescriptorItem item;
        item.key = *standin::fourCCCode(key);
        item.type = typeInteger;
        item.integer = v;
        return item;
    };
    const auto real = [](const char* key, double v) {
        DescriptorItem item;
        item.key = *standin::fourCCCode(key);
        item.type = typeFloat;
        item.real = v;
        return item;
    };
    // Contrast comes before brightness here, the reverse of paramsLine. Readers that go by key do
    // not mind, but the order of the text does change.
    return standin::formatDescriptor({
        integer("omd_", p.outputMode), integer("scs_", p.colorspace), real("tssz", p.tessoraSize),
        real("ftbt", p.featureBoost), real("dtk_", p.detailsStrength), real("dtbt", p.detailsBoost),
        real("dtlg", p.detailsSize), real("dtsm", p.removeSmall), real("dtth", p.removeWeak),
        real("lk__", p.contrast), real("lb__", p.brightness), real("sat_", p.saturation),
        real("stbt", p.saturationBoost), integer("dmd_", p.edgeType), integer("dinv", p.inverseEdgeColor),
        real("dk__", p.edgeStrength), real("dtsr", p.tessoraEdge), real("dt__", p.reduceWeak),
        real("ds__", p.reduceSmall), real("eftn", p.fattenEdge),
    });
}

// The stub editor's report: "key value" lines.
using Report = std::map<std::string, std::string>;

inline std::optional<Report> readReport(const std::string& path) {
    std::ifstream in(path);
    // No file means the stub never got as far as reporting, which tests use as proof that no
    // editor ran. The stub renames a finished file into place, so one that opens is complete.
    if (!in) return std::nullopt;
    Report report;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first space splits, so values may hold spaces: "argv0 Quorvel Tessora" gives
        // the key "argv0" and the value "Quorvel Tessora". Lines without a space are skipped, and
        // a repeated key keeps its last value.
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) report[line.substr(0, space)] = line.substr(space + 1);
    }
    return report;
}

}  // namespace plugintest
