/*
 * Runs a plug-in against an in-memory document and records what it does wrong. The constructor
 * fills the records and procedure tables that the plug-in sees, and they point into one State
 * object that has to stay at its address. Each selector makes that State current for the thread,
 * and the free callback functions find it there. A pixel request copies a rectangle out of the
 * document, and the output copy is written back at the next request or when the selector returns.
 * Handles and descriptor tokens are tracked by address, so misuse becomes a problem entry.
 */
#include "standin/filterhost.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "hostfilter/hostalerts.h"

// The block behind a Handle: the handle value is the address of this object, not of its bytes.
struct HostHandleOpaque {
    // Numbers handles from 1 in order of creation, so that a problem text can name one without
    // printing an address.
    std::uint64_t serial = 0;
    std::vector<char> bytes;
    // A flag, not a count: after two locks a single unlock leaves the handle unlocked.
    bool locked = false;
    // A disposed block stays in the table, which keeps its address from being given out again and
    // lets a later use be recognised.
    bool disposed = false;
};

// A reading pass over a parsed descriptor. The items are a copy, so the pass does not depend on
// the handle they came from.
struct PIOpaqueReadDescriptor {
    std::vector<standin::DescriptorItem> items;
    // Index of the item that the following getKey will deliver; current is the one it delivered
    // last and is null before the first.
    std::size_t next = 0;
    const standin::DescriptorItem* current = nullptr;
};

// Collects the items of a step being recorded; they become text in a handle only when the token is
// closed.
struct PIOpaqueWriteDescriptor {
    std::vector<standin::DescriptorItem> items;
};

namespace standin {

namespace {

constexpr OSErr kWrongType = -1702;     // a value read as the wrong type
constexpr OSErr kNoCurrentKey = -1701;  // a value read before any key
constexpr SPErr kSuiteNotFound = -1;

enum class Plane { In, Out };

const char* selectorName(std::int16_t selector) {
    switch (selector) {
        case filterSelectorAbout: return "About";
        case filterSelectorParameters: return "Parameters";
        case filterSelectorPrepare: return "Prepare";
        case filterSelectorStart: return "Start";
        case filterSelectorContinue: return "Continue";
        case filterSelectorFinish: return "Finish";
        default: return "unknown";
    }
}

// An inverted rectangle counts as empty too, and so does the all-zero one a fresh record holds,
// which means "nothing requested".
bool isEmpty(const VRect& r) { return r.right <= r.left || r.bottom <= r.top; }

VRect wide(const Rect16& r) { return VRect{r.top, r.left, r.bottom, r.right}; }

// Limits each edge to the 16-bit range instead of letting it wrap: 40000 becomes 32767, not a
// negative number.
Rect16 narrow(const VRect& r) {
    const auto cut = [](std::int32_t v) { return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX)); };
    return Rect16{cut(r.top), cut(r.left), cut(r.bottom), cut(r.right)};
}

}  // namespace

// ---- descriptor text -------------------------------------------------------------

std::string fourCCText(std::uint32_t code) {
    // The highest byte comes first, with shifts of 24, 16, 8 and 0: 0x6f6d645f gives "omd_".
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
    return text;
}

std::optional<std::uint32_t> fourCCCode(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    return HOSTFILTER_FOURCC(text[0], text[1], text[2], text[3]);
}

std::string formatDescriptor(const std::vector<DescriptorItem>& items) {
    std::string out;
    char value[64];
    for (const DescriptorItem& item : items) {
        // Only integers take the first branch; an item of whatever other type is written from its
        // real field.
        if (item.type == typeInteger) {
            std::snprintf(value, sizeof value, "%d", item.integer);
        } else {
            // Seventeen digits bring every double back unchanged.
            std::snprintf(value, sizeof value, "%.17g", item.real);
        }
        out += fourCCText(item.key) + " " + fourCCText(item.type) + " " + value + "\n";
    }
    return out;
}

// Works by column: key in 0 to 3, type in 5 to 8, value from 10. Keys may therefore contain
// spaces. One bad line rejects the whole text, while an empty text gives an empty list, which is a
// step without parameters and not an error.
std::optional<std::vector<DescriptorItem>> parseDescriptor(std::string_view text) {
    std::vector<DescriptorItem> items;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        // Eleven is the shortest possible line: four, a space, four, a space and one character of
        // value, as in "omd_ long 2". The check also makes the fixed positions below valid to
        // read.
        if (line.size() < 11 || line[4] != ' ' || line[9] != ' ') return std::nullopt;
        DescriptorItem item;
        // Both pieces are exactly four characters long, so the conversion cannot come back empty
        // here.
        item.key = *fourCCCode(std::string_view(line).substr(0, 4));
        item.type = *fourCCCode(std::string_view(line).substr(5, 4));
        const std::string value = line.substr(10);
        char* end = nullptr;
        if (item.type == typeInteger) {
            // The whole value has to be consumed, so "2x" is refused, and so is a number that does
            // not fit 32 bits.
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), item.integer);
            if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
        } else if (item.type == typeFloat) {
            item.real = std::strtod(value.c_str(), &end);
            if (end != value.c_str() + value.size()) return std::nullopt;
        } else {
            return std::nullopt;
        }
        items.push_back(item);
    }
    return items;
}

// ---- the host's state ------------------------------------------------------------

struct FilterHost::State {
    PluginMainProc entry = nullptr;
    HostImage image;
    HostOptions options;
    HostEvents events;

    FilterRecord record{};
    BigDocumentStruct bigDocument{};
    HandleProcs handleProcs{};
    ReadDescriptorProcs readProcs{};
    WriteDescriptorProcs writeProcs{};
    PIDescriptorParameters descriptorParameters{};
    SPBasicSuite basic{};
    AboutRecord aboutRecord{};
    unsigned char errorString[256]{};
    // The plug-in's own storage between selectors; endSession treats its value as a handle that is
    // being kept.
    intptr_t dataSlot = 0;
    // The handle holding the document's ICC profile, owned by the host; null when the document has
    // none.
    Handle profile = nullptr;
    int aboutButton = 0;

    // Owns every block given out, disposed ones included, until the host is destroyed.
    std::map<Handle, std::unique_ptr<HostHandleOpaque>> handles;
    std::uint64_t nextSerial = 1;
    // Tokens handed out and not yet closed. Membership is tested before a token is dereferenced,
    // so a stale pointer is never followed.
    std::set<PIReadDescriptor> openReads;
    std::set<PIWriteDescriptor> openWrites;

    // The out-buffer of the last request, taken into the document later.
    std::vector<std::uint8_t> inBuffer;
    std::vector<std::uint8_t> outBuffer;
    // Rectangle, planes and row step as they were when outBuffer was filled. The plug-in may have
    // put its next request into the record before the buffer is written back, so the record cannot
    // be used for that.
    VRect outRect{};
    int outLo = 0;
    int outHi = -1;
    std::int64_t outRowBytes = 0;

    void problem(std::string text) { events.problems.push_back(std::move(text)); }

    // Looks up a handle for a callback and notes a problem when it is unknown or already disposed;
    // use is the start of that text. Callers have to handle null.
    HostHandleOpaque* find(Handle h, const char* use) {
        const auto it = handles.find(h);
        if (it == handles.end()) {
            problem(std::string(use) + " of a handle the host never gave");
            return nullptr;
        }
        if (it->second->disposed) {
            problem(std::string(use) + " of handle " + std::to_string(it->second->serial) + " after it was disposed");
            return nullptr;
        }
        return it->second.get();
    }

    Handle newHandle(std::int64_t size) {
        // A refusal is an ordinary answer here and notes no problem. Size zero is allowed and
        // gives a live handle without bytes.
        if (options.refuseNewHandles || size < 0 || size > INT32_MAX) return nullptr;
        auto record = std::make_unique<HostHandleOpaque>();
        record->serial = nextSerial++;
        record->bytes.assign(static_cast<std::size_t>(size), 0);
        Handle h = reinterpret_cast<Handle>(record.get());
        handles.emplace(h, std::move(record));
        return h;
    }

    // Null is ignored. A second disposal is reported by find, and disposing a locked handle is
    // noted but still carried out.
    void dispose(Handle h) {
        if (!h) return;
        if (HostHandleOpaque* record = find(h, "dispose")) {
            if (record->locked) problem("handle " + std::to_string(record->serial) + " disposed while locked");
            record->disposed = true;
            record->locked = false;
            // Swapping with an empty vector releases the memory, which clear() would not promise,
            // while the record itself stays for later checks.
            std::vector<char>().swap(record->bytes);
        }
    }

    // The quiet counterpart of find, for queries by the test that should not add to the problems.
    bool isVisible(Handle h) const {
        const auto it = handles.find(h);
        return it != handles.end() && !it->second->disposed;
    }

    // ---- rectangles and pixels ----

    bool wideRects() const { return options.bigDocument && bigDocument.PluginUsing32BitCoordinates == 1; }

    // The 32-bit rectangles count only if the host offers them and the plug-in has set its flag to
    // 1; otherwise the 16-bit ones are widened.
    VRect requested(Plane plane) const {
        if (wideRects()) return plane == Plane::In ? bigDocument.inRect32 : bigDocument.outRect32;
        return wide(plane == Plane::In ? record.inRect : record.outRect);
    }

    // Decides whether runFilter sends another Continue. A mask rectangle keeps the run going as
    // well, although advance supplies no mask pixels.
    bool anyRequest() const {
        if (wideRects())
            return !isEmpty(bigDocument.inRect32) || !isEmpty(bigDocument.outRect32) || !isEmpty(bigDocument.maskRect32);
        return !isEmpty(wide(record.inRect)) || !isEmpty(wide(record.outRect)) || !isEmpty(wide(record.maskRect));
    }

    bool withinImage(const VRect& r, int lo, int hi, const char* what) {
        // Edges may touch the image border, since right and bottom are exclusive. Planes run from
        // 0 to 2 and lo may equal hi for a single plane.
        if (r.left < 0 || r.top < 0 || r.right > image.width || r.bottom > image.height || lo < 0 || hi > 2 || lo > hi) {
            char text[160];
            std::snprintf(text, sizeof text, "%s request beyond the image: %d,%d,%d,%d planes %d..%d", what, r.left,
                          r.top, r.right, r.bottom, lo, hi);
            problem(text);
            return false;
        }
        return true;
    }

    // Planes lo..hi of r, interleaved; rows a little longer than the pixels,
    // so that a plug-in that ignores the row step shows.
    std::vector<std::uint8_t> gather(const VRect& r, int lo, int hi, std::int64_t& rowBytes) const {
        const int bytes = image.sampleBytes();
        const std::int64_t planes = hi - lo + 1;
        const std::int64_t width = r.right - r.left;
        // Eight extra bytes follow each row: ten pixels of three planes take 38 bytes at 8 bits a
        // channel and 68 at 16.
        rowBytes = width * planes * bytes + 8;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(rowBytes * (r.bottom - r.top)));
        for (std::int64_t y = r.top; y < r.bottom; ++y) {
            const std::uint8_t* src = image.pixels.data() + y * image.rowBytes();
            std::uint8_t* dst = buffer.data() + (y - r.top) * rowBytes;
            for (std::int64_t x = 0; x < width; ++x)
                for (int p = lo; p <= hi; ++p)
                    std::memcpy(dst + (x * planes + (p - lo)) * bytes, src + ((r.left + x) * 3 + p) * bytes,
                                static_cast<std::size_t>(bytes));
        }
        return buffer;
    }

    // Writes the pending output copy back into the document, leaving the row padding and the
    // planes outside outLo..outHi alone. An empty buffer means nothing is pending, so calling it
    // again is harmless.
    void commitOut() {
        if (outBuffer.empty()) return;
        const int bytes = image.sampleBytes();
        const std::int64_t planes = outHi - outLo + 1;
        const std::int64_t width = outRect.right - outRect.left;
        for (std::int64_t y = outRect.top; y < outRect.bottom; ++y) {
            const std::uint8_t* src = outBuffer.data() + (y - outRect.top) * outRowBytes;
            std::uint8_t* dst = image.pixels.data() + y * image.rowBytes();
            for (std::int64_t x = 0; x < width; ++x)
                for (int p = outLo; p <= outHi; ++p)
                    std::memcpy(dst + ((outRect.left + x) * 3 + p) * bytes, src + (x * planes + (p - outLo)) * bytes,
                                static_cast<std::size_t>(bytes));
        }
        // Emptying the buffer marks it as written; the pointer is withdrawn because the plug-in's
        // access to these pixels ends here.
        outBuffer.clear();
        record.outData = nullptr;
    }

    // Serves the plug-in's current request: the previous output is stored, then new input and
    // output copies are made. Pointers from an earlier request are no longer valid afterwards.
    std::int16_t advance() {
        ++events.advanceCalls;
        // This has to come before the copying below, so that an input rectangle overlapping the
        // previous output sees the new pixels.
        commitOut();
        inBuffer.clear();
        record.inData = nullptr;
        record.outData = nullptr;
        const VRect in = requested(Plane::In);
        const VRect out = requested(Plane::Out);
        if (!isEmpty(in)) {
            if (!withinImage(in, record.inLoPlane, record.inHiPlane, "input")) return filterBadParameters;
            std::int64_t rowBytes = 0;
            inBuffer = gather(in, record.inLoPlane, record.inHiPlane, rowBytes);
            record.inData = inBuffer.data();
            record.inRowBytes = static_cast<std::int32_t>(rowBytes);
        }
        if (!isEmpty(out)) {
            if (!withinImage(out, record.outLoPlane, record.outHiPlane, "output")) return filterBadParameters;
            // The output buffer starts with the document's present pixels, so whatever the plug-in
            // leaves unwritten stays unchanged when it is stored.
            outBuffer = gather(out, record.outLoPlane, record.outHiPlane, outRowBytes);
            outRect = out;
            outLo = record.outLoPlane;
            outHi = record.outHiPlane;
            record.outData = outBuffer.data();
            record.outRowBytes = static_cast<std::int32_t>(outRowBytes);
        }
        return 0;
    }
};

namespace {

// The host whose callbacks run: the one in a call, else the last one used.
thread_local FilterHost::State* tCurrent = nullptr;

// Needs a host on this thread: the pointer is null before the first one is made and after the
// current one is destroyed.
FilterHost::State& current() { return *tCurrent; }

// ---- the callbacks ----

Handle newProc(int32_t size) { return current().newHandle(size); }
void disposeProc(Handle h) { current().dispose(h); }

// The pointer stays usable until the handle is disposed, as the bytes never move on unlock. The
// second argument is ignored.
char* lockProc(Handle h, Boolean) {
    HostHandleOpaque* record = current().find(h, "lock");
    if (!record) return nullptr;
    record->locked = true;
    return record->bytes.data();
}

void unlockProc(Handle h) {
    if (HostHandleOpaque* record = current().find(h, "unlock")) record->locked = false;
}

int16_t advanceState() { return current().advance(); }

// Parses the handle's bytes into a new token. Text that does not parse gives null without a
// problem entry, whereas a bad handle gives both. The key list is ignored, so all items are
// delivered.
PIReadDescriptor openReadDescriptor(PIDescriptorHandle descriptor, const DescriptorKeyID*) {
    FilterHost::State& host = current();
    HostHandleOpaque* record = host.find(descriptor, "reading a descriptor");
    if (!record) return nullptr;
    const auto items = parseDescriptor(std::string_view(record->bytes.data(), record->bytes.size()));
    if (!items) return nullptr;
    auto* token = new PIOpaqueReadDescriptor{*items, 0, nullptr};
    host.openReads.insert(token);
    return token;
}

OSErr closeReadDescriptor(PIReadDescriptor token) {
    FilterHost::State& host = current();
    // Removing the token first makes a second close an error report instead of a second delete.
    if (host.openReads.erase(token) == 0) {
        host.problem("closing a read descriptor that is not open");
        return kNoCurrentKey;
    }
    delete token;
    return 0;
}

Boolean getKey(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags) {
    if (!current().openReads.count(token) || token->next >= token->items.size()) return 0;
    // The item list does not change after opening, so this pointer stays valid until the token is
    // closed. At the end of the list getKey answers 0 and leaves current on the last item.
    token->current = &token->items[token->next++];
    if (key) *key = token->current->key;
    if (type) *type = token->current->type;
    if (flags) *flags = 0;
    return 1;
}

OSErr getInteger(PIReadDescriptor token, int32_t* value) {
    if (!current().openReads.count(token) || !token->current) return kNoCurrentKey;
    // A real number is not cut down to an integer; getFloat does accept an integer, so 2 is read
    // as 2.0.
    if (token->current->type != typeInteger) return kWrongType;
    *value = token->current->integer;
    return 0;
}

OSErr getFloat(PIReadDescriptor token, double* value) {
    if (!current().openReads.count(token) || !token->current) return kNoCurrentKey;
    if (token->current->type == typeFloat) {
        *value = token->current->real;
    } else if (token->current->type == typeInteger) {
        *value = token->current->integer;
    } else {
        return kWrongType;
    }
    return 0;
}

PIWriteDescriptor openWriteDescriptor() {
    auto* token = new PIOpaqueWriteDescriptor{};
    current().openWrites.insert(token);
    return token;
}

// Turns the collected items into text in a new handle and gives that handle to the caller. It is
// not made the host's descriptor here: the plug-in has to store it, or endSession reports it as
// leaked.
OSErr closeWriteDescriptor(PIWriteDescriptor token, PIDescriptorHandle* newDescriptor) {
    FilterHost::State& host = current();
    if (host.openWrites.erase(token) == 0) {
        host.problem("closing a write descriptor that is not open");
        return kNoCurrentKey;
    }
    const std::string text = formatDescriptor(token->items);
    delete token;
    Handle h = host.newHandle(static_cast<std::int64_t>(text.size()));
    // The token is already gone at this point, so after this error it must not be closed again.
    if (!h) return memFullErr;
    std::memcpy(reinterpret_cast<HostHandleOpaque*>(h)->bytes.data(), text.data(), text.size());
    if (newDescriptor) *newDescriptor = h;
    return 0;
}

// Items are appended in call order, and a repeated key is kept twice instead of replacing the
// first.
OSErr putInteger(PIWriteDescriptor token, DescriptorKeyID key, int32_t value) {
    if (!current().openWrites.count(token)) return kNoCurrentKey;
    DescriptorItem item;
    item.key = key;
    item.type = typeInteger;
    item.integer = value;
    token->items.push_back(item);
    return 0;
}

OSErr putFloat(PIWriteDescriptor token, DescriptorKeyID key, const double* value) {
    if (!current().openWrites.count(token) || !value) return kNoCurrentKey;
    DescriptorItem item;
    item.key = key;
    item.type = typeFloat;
    item.real = *value;
    token->items.push_back(item);
    return 0;
}

OSErr browseUrl(const char* url) {
    current().events.urls.emplace_back(url ? url : "");
    return 0;
}

int32_t showAlert(const char* title, const char* text, int32_t, const char* const* buttons, int32_t count) {
    FilterHost::State& host = current();
    host.events.alerts.push_back(std::string(title ? title : "") + ": " + (text ? text : ""));
    (void)buttons;
    // Without buttons there is no index to answer with. Otherwise the chosen one is limited to
    // those shown: 5 with three buttons gives 2. Outside about() the choice is 0, the first
    // button.
    if (count <= 0) return -1;
    return std::clamp(host.aboutButton, 0, count - 1);
}

const PSGetFileListSuite4 kFileListSuite{browseUrl};
const HostAlertSuite1 kAlertSuite{showAlert};

// Name and version both have to match, and a suite switched off in the options looks the same as
// an unknown one.
SPErr acquireSuite(const char* name, int32_t version, const void** suite) {
    const HostOptions& options = current().options;
    if (!name || !suite) return kSuiteNotFound;
    if (options.fileListSuite && std::strcmp(name, kPSGetFileListSuite) == 0 && version == kPSGetFileListSuiteVersion4) {
        *suite = &kFileListSuite;
        return 0;
    }
    if (options.alertSuite && std::strcmp(name, kHostAlertSuite) == 0 && version == kHostAlertSuiteVersion1) {
        *suite = &kAlertSuite;
        return 0;
    }
    return kSuiteNotFound;
}

// The suites are constants that live as long as the program, so there is nothing to count or free.
SPErr releaseSuite(const char*, int32_t) { return 0; }

// Makes host the one whose callbacks run, from now on.
class Active {
public:
    // No destructor puts the earlier host back: the last one used stays current after the call, so
    // callbacks used between calls still find a host.
    explicit Active(FilterHost::State* host) { tCurrent = host; }
};

}  // namespace

// ---- FilterHost ------------------------------------------------------------------

FilterHost::FilterHost(PluginMainProc entry, HostImage image, HostOptions options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    tCurrent = &s;
    s.entry = entry;
    s.image = std::move(image);
    s.options = options;

    // The plug-in receives pointers to these tables inside State, which is why they are members
    // and not locals.
    s.handleProcs = HandleProcs{newProc, disposeProc, lockProc, unlockProc};
    s.readProcs = ReadDescriptorProcs{openReadDescriptor, closeReadDescriptor, getKey, getInteger, getFloat};
    s.writeProcs = WriteDescriptorProcs{openWriteDescriptor, closeWriteDescriptor, putInteger, putFloat};
    s.basic = SPBasicSuite{acquireSuite, releaseSuite};
    s.aboutRecord.sSPBasic = &s.basic;

    // The order is top, left, bottom, right, so height comes before width.
    VRect filter = options.filterRect.value_or(VRect{0, 0, s.image.height, s.image.width});
    FilterRecord& r = s.record;
    r.imageMode = options.imageMode.value_or(s.image.bits == 16 ? plugInModeRGB48 : plugInModeRGBColor);
    r.planes = 3;
    // Larger images are reported as 32767 here; their true size is found only in the 32-bit record
    // set up below.
    r.imageSize = Point16{static_cast<std::int16_t>(std::min(s.image.height, INT16_MAX)),
                          static_cast<std::int16_t>(std::min(s.image.width, INT16_MAX))};
    r.filterRect = narrow(filter);
    r.maxSpace = options.maxSpace;
    r.supportsPadding = options.supportsPadding ? 1 : 0;
    r.samplingSupport = options.samplingSupport;
    r.advanceState = advanceState;
    r.handleProcs = &s.handleProcs;
    s.descriptorParameters.playInfo = options.playInfo;
    s.descriptorParameters.readDescriptorProcs = options.descriptorProcs ? &s.readProcs : nullptr;
    s.descriptorParameters.writeDescriptorProcs = options.descriptorProcs ? &s.writeProcs : nullptr;
    r.descriptorParameters = &s.descriptorParameters;
    r.errorString = s.errorString;
    r.canUseICCProfiles = options.canUseICCProfiles ? 1 : 0;
    if (!s.image.icc.empty()) {
        // The profile is the host's own handle, so the option that refuses handles to the plug-in
        // is lifted for this one allocation. Otherwise the copy below would have no block to write
        // to.
        const bool refuse = s.options.refuseNewHandles;
        s.options.refuseNewHandles = false;
        s.profile = s.newHandle(static_cast<std::int64_t>(s.image.icc.size()));
        s.options.refuseNewHandles = refuse;
        std::memcpy(s.handles[s.profile]->bytes.data(), s.image.icc.data(), s.image.icc.size());
        r.iCCprofileData = s.profile;
        r.iCCprofileSize = static_cast<std::int32_t>(s.image.icc.size());
    }
    // When the option is off, bigDocumentData stays null and the plug-in has only the 16-bit
    // rectangles.
    if (options.bigDocument) {
        s.bigDocument.imageSize32 = VPoint{s.image.height, s.image.width};
        s.bigDocument.filterRect32 = filter;
        r.bigDocumentData = &s.bigDocument;
    }
    r.sSPBasic = &s.basic;
}

// Open tokens are plain pointers and are deleted by hand, while handles free themselves with the
// table. The thread's pointer is cleared only if it refers to this host, so another host in use is
// left alone.
FilterHost::~FilterHost() {
    for (PIReadDescriptor token : state_->openReads) delete token;
    for (PIWriteDescriptor token : state_->openWrites) delete token;
    if (tCurrent == state_.get()) tCurrent = nullptr;
}

std::int16_t FilterHost::about(int aboutButton) {
    Active active(state_.get());
    state_->aboutButton = aboutButton;
    std::int16_t result = 0;
    // This selector gets the about record in place of the filter record, so it has no image to
    // work on.
    state_->entry(filterSelectorAbout, &state_->aboutRecord, &state_->dataSlot, &result);
    state_->aboutButton = 0;
    return result;
}

std::int16_t FilterHost::call(std::int16_t selector) {
    State& s = *state_;
    Active active(&s);
    std::int16_t result = 0;
    s.entry(selector, &s.record, &s.dataSlot, &result);
    // Output still pending is stored whatever the result, so pixels written before a failure do
    // reach the document.
    s.commitOut();
    for (const auto& [handle, record] : s.handles) {
        // Checked after each selector, so a handle that stays locked across three calls is noted
        // three times.
        if (record->locked && !record->disposed)
            s.problem("handle " + std::to_string(record->serial) + " still locked after " + selectorName(selector));
    }
    return result;
}

// Each step runs only if the one before it returned 0, and the first other result is returned,
// without a Finish. Pixels are not fetched here: the plug-in calls advanceState itself and ends
// the loop by emptying its rectangles.
std::int16_t FilterHost::runFilter() {
    std::int16_t result = 0;
    if (state_->options.callParameters) result = call(filterSelectorParameters);
    if (result == 0) result = call(filterSelectorPrepare);
    if (result == 0) result = call(filterSelectorStart);
    for (int rounds = 0; result == 0 && state_->anyRequest(); ++rounds) {
        // Stops a plug-in that never empties its rectangles after 10000 Continue calls, so a test
        // run ends with a problem entry instead of hanging.
        if (rounds == 10000) {
            state_->problem("the plug-in keeps requesting rectangles");
            return userCanceledErr;
        }
        result = call(filterSelectorContinue);
    }
    if (result == 0) result = call(filterSelectorFinish);
    return result;
}

void FilterHost::clearDescriptor() {
    Active active(state_.get());
    State& s = *state_;
    s.dispose(s.descriptorParameters.descriptor);
    s.descriptorParameters.descriptor = nullptr;
}

// Replaces the step, disposing the old handle first. The text is not checked here; a malformed one
// shows only when the plug-in opens it and gets null. If new handles are refused, no step remains.
void FilterHost::setDescriptorText(const std::string& text) {
    clearDescriptor();
    Active active(state_.get());
    State& s = *state_;
    Handle h = s.newHandle(static_cast<std::int64_t>(text.size()));
    if (!h) return;
    if (!text.empty()) std::memcpy(s.handles[h]->bytes.data(), text.data(), text.size());
    s.descriptorParameters.descriptor = h;
}

std::optional<std::string> FilterHost::descriptorText() const {
    const Handle h = state_->descriptorParameters.descriptor;
    // A descriptor the plug-in disposed but left in the record counts as none.
    if (!h || !state_->isVisible(h)) return std::nullopt;
    const std::vector<char>& bytes = state_->handles.at(h)->bytes;
    return std::string(bytes.begin(), bytes.end());
}

const std::vector<std::string>& FilterHost::endSession() {
    State& s = *state_;
    // These places may hold a handle beyond the run: the plug-in's parameters, its data slot, the
    // current descriptor and the host's profile. A live handle found elsewhere counts as leaked.
    const std::set<Handle> kept{s.record.parameters, reinterpret_cast<Handle>(s.dataSlot),
                                s.descriptorParameters.descriptor, s.profile};
    for (const auto& [handle, record] : s.handles) {
        if (record->disposed || kept.count(handle)) continue;
        s.problem("handle " + std::to_string(record->serial) + " of " + std::to_string(record->bytes.size()) +
                  " bytes leaked");
    }
    if (!s.openReads.empty()) s.problem("a read descriptor was left open");
    if (!s.openWrites.empty()) s.problem("a write descriptor was left open");
    // Nothing is freed or closed by the check, so a second call adds the same entries again. The
    // reference is to the growing list itself, not a copy.
    return s.events.problems;
}

FilterRecord& FilterHost::record() { return state_->record; }
const HostImage& FilterHost::image() const { return state_->image; }
HostEvents& FilterHost::events() { return state_->events; }
intptr_t& FilterHost::dataSlot() { return state_->dataSlot; }

Handle FilterHost::newHandle(std::int64_t size) { return state_->newHandle(size); }

// Gives direct access to the bytes without locking, and null for an unknown or disposed handle.
std::vector<char>* FilterHost::handleBytes(Handle handle) {
    if (!state_->isVisible(handle)) return nullptr;
    return &state_->handles.at(handle)->bytes;
}

bool FilterHost::isLocked(Handle handle) const {
    return state_->isVisible(handle) && state_->handles.at(handle)->locked;
}

bool FilterHost::isLive(Handle handle) const { return state_->isVisible(handle); }

// The profile handle is included, so a document with a profile starts at one, not zero.
int FilterHost::liveHandleCount() const {
    return static_cast<int>(std::count_if(state_->handles.begin(), state_->handles.end(),
                                          [](const auto& entry) { return !entry.second->disposed; }));
}

}  // namespace standin
