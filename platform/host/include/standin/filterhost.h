// A stand-in for a host image editor that runs filter plug-ins: it holds one
// RGB document (8 or 16 bits a channel, with its ICC profile), drives a
// plug-in's entry point through the selectors of a filter run, answers its
// pixel requests, keeps its handles and its scripting descriptor, and notes
// every breach of the interface it sees (handles leaked or left locked,
// descriptors left open, requests beyond the image).
//
// One FilterHost drives one plug-in on the calling thread. The interface's
// callbacks carry no context, so they reach the host whose call is running
// (or, outside a call, the host last made or used on this thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostfilter/hostfilter.h"

namespace standin {

struct HostImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bits = 8;                      // 8, or 16 (samples on 0..32768)
    std::vector<std::uint8_t> pixels;  // interleaved R, G, B rows, rowBytes() apart
    std::vector<std::uint8_t> icc;     // empty: no profile

    int sampleBytes() const { return bits == 16 ? 2 : 1; }
    std::int64_t rowBytes() const { return std::int64_t{width} * 3 * sampleBytes(); }
};

struct HostOptions {
    std::optional<std::int16_t> imageMode;  // default: RGBColor for 8 bits, RGB48 for 16
    std::optional<VRect> filterRect;        // default: the whole image
    bool bigDocument = true;                // offer 32-bit rectangles
    bool canUseICCProfiles = true;
    bool supportsPadding = true;
    std::int16_t samplingSupport = 1;
    std::int16_t playInfo = plugInDialogDisplay;
    std::int64_t maxSpace = std::int64_t{1} << 40;
    bool callParameters = true;       // a run starts with the Parameters selector
    bool descriptorProcs = true;      // offer the scripting descriptor procs
    bool alertSuite = true;           // offer the host alert suite
    bool fileListSuite = true;        // offer the file-list suite (browseUrl)
    bool refuseNewHandles = false;    // newProc answers null
};

// Scripting descriptor items, and their text form (one "key type value"
// line each: "omd_ long 2", "tssz doub 0.25").
struct DescriptorItem {
    DescriptorKeyID key = 0;
    DescriptorTypeID type = typeInteger;
    std::int32_t integer = 0;
    double real = 0;
};
std::string formatDescriptor(const std::vector<DescriptorItem>& items);
std::optional<std::vector<DescriptorItem>> parseDescriptor(std::string_view text);
std::string fourCCText(std::uint32_t code);
std::optional<std::uint32_t> fourCCCode(std::string_view text);

struct HostEvents {
    std::vector<std::string> alerts;    // "title: text"
    std::vector<std::string> urls;      // browseUrl
    std::vector<std::string> problems;  // interface breaches
    int advanceCalls = 0;
};

class FilterHost {
public:
    FilterHost(PluginMainProc entry, HostImage image, HostOptions options = {});
    ~FilterHost();
    FilterHost(const FilterHost&) = delete;
    FilterHost& operator=(const FilterHost&) = delete;

    // The About selector; the host's alert suite answers with aboutButton.
    std::int16_t about(int aboutButton = 0);
    // One selector with a fresh result; the out-buffer is taken into the
    // document afterwards and handles left locked are noted.
    std::int16_t call(std::int16_t selector);
    // Parameters (unless switched off), Prepare, Start, Continue while a
    // rectangle is requested, then Finish after a successful run.
    std::int16_t runFilter();

    // The recorded step to play, in text form (an empty text is a step
    // without parameters); clearDescriptor: no recorded step.
    void setDescriptorText(const std::string& text);
    void clearDescriptor();
    // What the descriptor holds now, in text form; nullopt when there is none.
    std::optional<std::string> descriptorText() const;

    // Notes handles still alive that nobody keeps, and descriptors left
    // open; the list of all problems so far.
    const std::vector<std::string>& endSession();

    FilterRecord& record();
    const HostImage& image() const;
    HostEvents& events();
    intptr_t& dataSlot();

    // Handles for a test to look into.
    Handle newHandle(std::int64_t size);
    std::vector<char>* handleBytes(Handle handle);
    bool isLocked(Handle handle) const;
    bool isLive(Handle handle) const;
    int liveHandleCount() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace standin
