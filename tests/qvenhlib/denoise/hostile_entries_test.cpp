// Every entry of the denoisers and restoration against hostile calls: a
// plane without pixels or with rows closer than a row in each image
// argument, each float parameter or field beyond the finite range, indexes
// and counts outside their range, sizes beyond 32-bit byte counts. The
// entry answers with its refusal, and nothing it was handed changes.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "../hostile_support.h"
#include "qvenhlib/denoise/crossbilateral3.h"
#include "qvenhlib/denoise/dct3dfilter.h"
#include "qvenhlib/denoise/deblurlr.h"
#include "qvenhlib/denoise/denoise3dct.h"
#include "qvenhlib/denoise/dnplanepyramid.h"
#include "qvenhlib/denoise/dtdwt2d.h"
#include "qvenhlib/denoise/dtdwt2d_band.h"
#include "qvenhlib/denoise/dtdwt2d_dncbcr.h"
#include "qvenhlib/denoise/dtdwt2d_dncr.h"
#include "qvenhlib/denoise/dtdwt2d_dnycbcr.h"
#include "qvenhlib/denoise/dtdwt2d_denoise.h"
#include "qvenhlib/denoise/imbmann.h"
#include "qvenhlib/denoise/lappyramid.h"
#include "qvenhlib/denoise/nldenoisedriver.h"
#include "qvenhlib/denoise/nlimdenoise.h"
#include "qvenhlib/denoise/nlimdncn.h"
#include "qvenhlib/denoise/nlphasedenoise.h"
#include "qvenhlib/denoise/nlwtdenoisedriver.h"
#include "qvenhlib/denoise/noiseestmedf.h"
#include "qvenhlib/denoise/noiselevelest.h"
#include "qvenhlib/denoise/phasesplit.h"
#include "qvenhlib/denoise/pyrnldenoise.h"
#include "qvenhlib/denoise/wltdenoise.h"
#include "qvenhlib/unblotrgb.h"

using namespace qv;
using hostile::Arena;
using hostile::Call;
using hostile::describe;
using hostile::kNonFinite;
using hostile::kSpoilt;

namespace {

// Builds lists of calls that must be refused and hands each list to a shared checker. A Call holds
// a description, the expected result and a set-up function; the set-up takes an arena, creates the
// objects and planes in it, marks memory that must stay unchanged, and returns a Run that makes
// only the hostile call. Small helpers multiply one entry into a case per plane argument and kind
// of spoiling, or per float argument and non-finite value. Set-up must finish with everything else
// acceptable, otherwise the refusal would come from the wrong cause.
constexpr int kW = 64, kH = 64;
using Calls = std::vector<Call>;
using Run = std::function<int()>;
using Plane = GIMG<float>;

// Ends a case description with the value used, for example " = inf" for infinity, so a failure
// tells which of the values got through.
std::string value(float v) { return " = " + std::to_string(v); }

// `count` float planes of w x h, the one at `bad` spoilt.
std::vector<Plane*> planes(Arena& a, int count, int bad, Arena::Spoilt how, int w = kW, int h = kH) {
    // With `bad` at -1 no index matches and all planes are good; the kind of spoiling passed along
    // is then just a filler.
    std::vector<Plane*> out;
    for (int i = 0; i < count; ++i) out.push_back(i == bad ? a.spoilt<float>(how, w, h) : a.image<float>(w, h));
    return out;
}

// Makes one case per argument position and kind of spoiling, with the other planes intact, so an
// entry that checks only its first plane fails on the later positions. `refusal` is the result
// expected in all of them.
void eachSpoiltPlane(Calls& calls, const std::string& entry, int count, int refusal,
                     const std::function<Run(Arena&, std::vector<Plane*>)>& call, int w = kW, int h = kH) {
    // The closures run after this function has returned, so the entry's callback, the index and
    // the sizes are captured by copy; a reference to the loop variables would dangle.
    for (int i = 0; i < count; ++i)
        for (Arena::Spoilt how : kSpoilt)
            calls.push_back({entry + ", plane argument " + std::to_string(i) + " " + describe(how), refusal,
                             [=](Arena& a) { return call(a, planes(a, count, i, how, w, h)); }});
}

// Makes one case per value position and non-finite number. `fine` fills the other positions and
// must be something the entry accepts for all of them, as otherwise the call would be refused
// without the bad value playing a part.
void eachNonFinite(Calls& calls, const std::string& entry, int count, int refusal,
                   const std::function<Run(Arena&, std::vector<float>)>& call, float fine = 0.5f) {
    for (int i = 0; i < count; ++i)
        for (float bad : kNonFinite) {
            // A fresh vector per case keeps a bad value from one case out of the next; the closure
            // then stores its own copy.
            std::vector<float> values(static_cast<std::size_t>(count), fine);
            values[static_cast<std::size_t>(i)] = bad;
            calls.push_back({entry + ", value " + std::to_string(i) + value(bad), refusal,
                             [=](Arena& a) { return call(a, values); }});
        }
}

// A float result of -1 (a refused measurement) as the integer -1.
int measured(float v) { return v == -1.0f ? -1 : 0; }

// Lets the void mixRow stand in a table of functions returning int. The constant 0 says nothing
// about a refusal, so such a case rests on the watched bands staying as they were.
int mixed(CDTDWT2d& t, int level, int k, int y) {
    t.mixRow(level, k, y);
    return 0;
}

// Covers the transform, its bands and the wavelet denoisers for one and for several planes. The
// transform refuses with 0, 2 or 4 depending on the method, the bands with 2 and the denoisers
// with 4.
Calls waveletCalls() {
    Calls calls;
    // Shared set-up: a 64 x 64 transform of two levels whose input band and four first-level bands
    // of tree (0,0) are watched, so a step that filters before checking its arguments is noticed.
    // The arena takes ownership, which keeps the plain pointer usable in the Run.
    const auto transform = [](Arena& a) {
        auto t = a.keep(std::make_shared<CDTDWT2d>(kW, kH, 2));
        a.watch(t->bandA->image);
        for (int k = 0; k < 4; ++k) a.watch(t->bands[0][0][0][k]->image);
        return t;
    };
    for (Arena::Spoilt how : kSpoilt)
        calls.push_back({"CDTDWT2d::getMagnitude, out " + describe(how), 0, [=](Arena& a) {
                             auto t = transform(a);
                             // An 8 x 8 image fits easily into the 32 x 32 bands of level 0, so
                             // size cannot be the reason for the refusal.
                             Plane* out = a.spoilt<float>(how, 8, 8);
                             return Run([=] { return t->getMagnitude(0, 0, true, *out); });
                         }});
    for (float bad : kNonFinite)
        calls.push_back({"CDTDWT2d::noiseWeights, noise" + value(bad), 0, [=](Arena& a) {
                             auto t = transform(a);
                             auto out = a.keep(std::make_shared<std::array<float, 6>>());
                             // The array is given a known content and watched, so a weight written
                             // before the noise value is rejected counts as a failure even when
                             // the returned 0 is right.
                             out->fill(7.0f);
                             a.watchBytes(out->data(), sizeof(float) * 6);
                             return Run([=] { return t->noiseWeights(bad, out->data()); });
                         }});
    // The noise value is an ordinary one here, so the null array is the only thing to refuse.
    calls.push_back({"CDTDWT2d::noiseWeights without an array", 0, [=](Arena& a) {
                         auto t = transform(a);
                         return Run([=] { return t->noiseWeights(0.5f, nullptr); });
                     }});
    calls.push_back({"CDTDWT2d::pairMix, bands larger than the temporary", 0, [=](Arena& a) {
                         auto t = transform(a);
                         return Run([=] {
                             // bandA has the full 64 x 64 working size and is passed as both
                             // bands. pairMix returns nothing, so the watched bandA carries the
                             // check.
                             t->pairMix(*t->bandA, *t->bandA);
                             return 0;
                         });
                     }});
    // One row of the table below: text for the description, the expected code, and the call on a
    // transform that is created afresh for each case.
    struct Step {
        std::string what;
        int expected;
        std::function<int(CDTDWT2d&)> call;
    };
    // Each entry breaks a single index. A bad tree or half gives 4 and a bad row range 2, while
    // mixRow has no result and is listed with 0. The last row is inclusive, so asking for rows 0
    // to 64 of a 64-row band goes one past the end; for mixRow, row 64 lies well past the 32 rows
    // of a level-0 band.
    const std::vector<Step> steps = {
        {"analyzeFirstLevel, tree 2", 4, [](CDTDWT2d& t) { return t.analyzeFirstLevel(2, 0); }},
        {"analyzeFirstLevel, half -1", 4, [](CDTDWT2d& t) { return t.analyzeFirstLevel(0, -1); }},
        {"analyzeLaterLevels, tree -1", 4, [](CDTDWT2d& t) { return t.analyzeLaterLevels(-1, 0); }},
        {"synthesizeLaterLevels, column tree 2", 4, [](CDTDWT2d& t) { return t.synthesizeLaterLevels(0, 2); }},
        {"synthesizeFirstLevelColumns, half 5", 4, [](CDTDWT2d& t) { return t.synthesizeFirstLevelColumns(0, 5); }},
        {"synthesizeFirstLevelRows from row -1", 2, [](CDTDWT2d& t) { return t.synthesizeFirstLevelRows(-1, 3); }},
        {"synthesizeFirstLevelRows past the last row", 2,
         [](CDTDWT2d& t) { return t.synthesizeFirstLevelRows(0, kH); }},
        {"mixRow, level 9", 0, [](CDTDWT2d& t) { return mixed(t, 9, 1, 0); }},
        {"mixRow, band 0", 0, [](CDTDWT2d& t) { return mixed(t, 0, 0, 0); }},
        {"mixRow, row past the band", 0, [](CDTDWT2d& t) { return mixed(t, 0, 1, kH); }},
        {"mixRow, row -1", 0, [](CDTDWT2d& t) { return mixed(t, 0, 1, -1); }}};
    // The step is copied into the closure, because the table is a local that is gone by the time
    // the calls are run.
    for (const Step& s : steps)
        calls.push_back({"CDTDWT2d::" + s.what, s.expected, [=](Arena& a) {
                             auto t = transform(a);
                             return Run([=] { return s.call(*t); });
                         }});

    // Bands: sizes the constructor refuses, caller memory that cannot hold
    // the band, planes to load and store that are missing or short.
    const std::vector<std::pair<std::string, std::function<void()>>> made = {
        {"a negative border", [] { CDTDWT2dBand(8, 8, 0, -3); }},
        {"a bordered size beyond 32 bits", [] { CDTDWT2dBand(8, 8, 0, INT_MAX / 2); }},
        {"a negative width", [] { CDTDWT2dBand(-8, 8, 0, 5); }},
        {"no caller memory", [] { CDTDWT2dBand(8, 8, 0, 5, nullptr, 80); }},
        {"caller rows closer than a row", [] {
             // Eight columns with a border of 5 on both sides make 18 floats, yet a step of 18 * 4
             // = 72 bytes is the refused case, so a stored row needs more than that. The area
             // itself has 19 x 19 floats.
             std::vector<float> area(19 * 19);
             CDTDWT2dBand(8, 8, 0, 5, area.data(), 18 * 4);
         }}};
    // The name `make` comes from a structured binding, so an init capture gives the closure its
    // own copy of the function.
    for (const auto& [what, make] : made)
        calls.push_back({"CDTDWT2dBand, " + what, 2, [make = make](Arena&) {
                             return Run([=] {
                                 // A constructor has no return value: the 0 below is reached only
                                 // when the band was built, so the expected 2 has to arrive as a
                                 // thrown code.
                                 make();
                                 return 0;
                             });
                         }});
    // A 16 x 16 band with border 5, watched so that a load which copies some rows before refusing
    // is caught.
    const auto band = [](Arena& a) {
        auto b = a.keep(std::make_shared<CDTDWT2dBand>(16, 16, 0, 5));
        a.watch(b->image);
        return b;
    };
    // The step of 64 bytes is exactly 16 floats and the size matches the band, which leaves the
    // null pointer as the only fault of the call.
    calls.push_back({"CDTDWT2dBand::load without a plane", 2, [=](Arena& a) {
                         auto b = band(a);
                         return Run([=] { return b->load(nullptr, 64, 16, 16); });
                     }});
    calls.push_back({"CDTDWT2dBand::load, rows closer than a row", 2, [=](Arena& a) {
                         auto b = band(a);
                         Plane* p = a.image<float>(16, 16);
                         // 60 bytes hold 15 floats, one fewer than the 16 columns announced, so
                         // consecutive rows would overlap by one pixel.
                         return Run([=] { return b->load(p->data, 60, 16, 16); });
                     }});
    for (Arena::Spoilt how : kSpoilt)
        calls.push_back({"CDTDWT2dBand::loadImage, image " + describe(how), 2, [=](Arena& a) {
                             auto b = band(a);
                             Plane* p = a.spoilt<float>(how, 16, 16);
                             return Run([=] { return b->loadImage(*p); });
                         }});
    // One column short is enough for a refusal: loadImage must not read a sixteenth pixel from a
    // row of fifteen.
    calls.push_back({"CDTDWT2dBand::loadImage, an image smaller than the band", 2, [=](Arena& a) {
                         auto b = band(a);
                         Plane* p = a.image<float>(15, 16);
                         return Run([=] { return b->loadImage(*p); });
                     }});
    // The counterpart of load for the opposite direction: here the null pointer would be written
    // through, not read.
    calls.push_back({"CDTDWT2dBand::store without a plane", 2, [=](Arena& a) {
                         auto b = band(a);
                         return Run([=] { return b->store(nullptr, 64, 16, 16); });
                     }});
    // With overlapping rows a store would overwrite the end of one row with the start of the next,
    // so the destination plane must come back unchanged.
    calls.push_back({"CDTDWT2dBand::store, rows closer than a row", 2, [=](Arena& a) {
                         auto b = band(a);
                         Plane* p = a.image<float>(16, 16);
                         return Run([=] { return b->store(p->data, 60, 16, 16); });
                     }});

    // The denoisers of one and of several planes.
    const auto single = [](Arena& a) {
        // The denoiser is set up for the planes' own 64 x 64 size with three levels, so what
        // remains to be refused is the plane or the number under test.
        auto d = a.keep(std::make_shared<CDTDWT2dDenoise>());
        d->setup(kW, kH, 3);
        return d;
    };
    // Here the noise of 0.1 is acceptable and the plane is not; the Smooth case further down turns
    // this around.
    eachSpoiltPlane(calls, "CDTDWT2dDenoise::Smooth", 1, 4, [=](Arena& a, std::vector<Plane*> p) {
        auto d = single(a);
        return Run([=] { return d->Smooth(*p[0], 0.1f); });
    });
    eachSpoiltPlane(calls, "CDTDWT2dDenoise::denoise", 1, 4, [=](Arena& a, std::vector<Plane*> p) {
        auto d = single(a);
        return Run([=] { return d->denoise(*p[0], 0.05f, 0.1f); });
    });
    eachNonFinite(calls, "CDTDWT2dDenoise::Smooth", 1, 4, [=](Arena& a, std::vector<float> v) {
        auto d = single(a);
        Plane* p = a.image<float>(kW, kH);
        return Run([=] { return d->Smooth(*p, v[0]); });
    });
    // Both numbers are tried separately, so a check on just one of them would let two of the three
    // kinds of call pair through.
    eachNonFinite(calls, "CDTDWT2dDenoise::denoise", 2, 4, [=](Arena& a, std::vector<float> v) {
        auto d = single(a);
        Plane* p = a.image<float>(kW, kH);
        return Run([=] { return d->denoise(*p, v[0], v[1]); });
    });

    // `reference` is handed to setup and has to agree with the overload used afterwards: true for
    // the call with four planes, false for the one with three.
    const auto cbcr = [](Arena& a, bool reference) {
        auto d = a.keep(std::make_shared<CDTDWT2dDnCbCr>());
        d->setup(kW, kH, 3, reference);
        return d;
    };
    // The refusal must be the same at all four positions.
    eachSpoiltPlane(calls, "CDTDWT2dDnCbCr::denoiseC, four planes", 4, 4, [=](Arena& a, std::vector<Plane*> p) {
        auto d = cbcr(a, true);
        return Run([=] { return d->denoiseC(p[0], p[1], p[2], p[3], 0.1f, 0.1f, 0.5f, 0.05f, 0.5f); });
    });
    eachSpoiltPlane(calls, "CDTDWT2dDnCbCr::denoiseC, three planes", 3, 4, [=](Arena& a, std::vector<Plane*> p) {
        auto d = cbcr(a, false);
        return Run([=] { return d->denoiseC(p[0], p[1], p[2], 0.1f, 0.1f, 0.5f, 0.05f, 0.5f); });
    });
    eachNonFinite(calls, "CDTDWT2dDnCbCr::denoiseC", 5, 4, [=](Arena& a, std::vector<float> v) {
        auto d = cbcr(a, true);
        // The planes are all good here, so only the five numbers can cause the refusal. They go to
        // the four-plane overload, which needs the set-up with a reference.
        std::vector<Plane*> p = planes(a, 4, -1, Arena::Spoilt::Released);
        return Run([=] { return d->denoiseC(p[0], p[1], p[2], p[3], v[0], v[1], v[2], v[3], v[4]); });
    });
    for (float bad : kNonFinite)
        calls.push_back({"CDTDWT2dDnCbCr::denoiseC, a gain cap" + value(bad), 4, [=](Arena& a) {
                             auto d = cbcr(a, false);
                             // The cap is a public field, not an argument, and is changed after
                             // setup. denoiseC therefore has to check it at the time of use; a
                             // check in setup alone would not see this value.
                             d->gainCap[2] = bad;
                             std::vector<Plane*> p = planes(a, 3, -1, Arena::Spoilt::Released);
                             return Run([=] { return d->denoiseC(p[0], p[1], p[2], 0.1f, 0.1f, 0.5f, 0.05f, 0.5f); });
                         }});
    // Two planes and three numbers are handed to this denoiser; the two lists below spoil one
    // group while the other stays acceptable.
    const auto cr = [](Arena& a) {
        auto d = a.keep(std::make_shared<CDTDWT2dDnCR>());
        d->setup(kW, kH, 3);
        return d;
    };
    eachSpoiltPlane(calls, "CDTDWT2dDnCR::denoise", 2, 4, [=](Arena& a, std::vector<Plane*> p) {
        auto d = cr(a);
        return Run([=] { return d->denoise(p[0], p[1], 0.1f, 0.1f, 0.5f); });
    });
    eachNonFinite(calls, "CDTDWT2dDnCR::denoise", 3, 4, [=](Arena& a, std::vector<float> v) {
        auto d = cr(a);
        std::vector<Plane*> p = planes(a, 2, -1, Arena::Spoilt::Released);
        return Run([=] { return d->denoise(p[0], p[1], v[0], v[1], v[2]); });
    });
    // Same size and level count as the other denoisers. The integer 1 after the planes is kept
    // constant in both lists below, as only planes and floats are varied.
    const auto ycc = [](Arena& a) {
        auto d = a.keep(std::make_shared<CDTDWT2dDnYCbCr>());
        d->setup(kW, kH, 3);
        return d;
    };
    eachSpoiltPlane(calls, "CDTDWT2dDnYCbCr::denoise", 3, 4, [=](Arena& a, std::vector<Plane*> p) {
        auto d = ycc(a);
        return Run([=] { return d->denoise(p[0], p[1], p[2], 1, 0.1f, 0.5f, 0.1f, 0.1f, 0.1f, 0.5f); });
    });
    eachNonFinite(calls, "CDTDWT2dDnYCbCr::denoise", 6, 4, [=](Arena& a, std::vector<float> v) {
        auto d = ycc(a);
        std::vector<Plane*> p = planes(a, 3, -1, Arena::Spoilt::Released);
        // The six spoilable floats start after the integer argument, so value 0 in a failure
        // message is the fifth argument of the call.
        return Run([=] { return d->denoise(p[0], p[1], p[2], 1, v[0], v[1], v[2], v[3], v[4], v[5]); });
    });
    return calls;
}

// Covers the two block-based denoisers that take arrays of plane pointers, their public settings
// and a helper inherited by one of them. Refusals are 4, except for the helper, which has no
// result.
Calls nonLocalCalls() {
    Calls calls;
    // The image denoiser: matching plane, one input, one output.
    eachSpoiltPlane(calls, "CNLImDenoise::denoise", 3, 4, [](Arena& a, std::vector<Plane*> p) {
        auto nl = a.keep(std::make_shared<CNLImDenoise>(3, 2, 8, 24));
        // denoise wants arrays of plane pointers, so one-element arrays are built inside the Run;
        // they live exactly as long as the call that uses them.
        return Run([=]() mutable {
            Plane* in[1] = {p[1]};
            Plane* out[1] = {p[2]};
            return nl->denoise(p[0], 1, in, out);
        });
    });
    // These settings are plain public fields that anyone can overwrite after construction, so
    // denoise has to check them itself on each call. The table pairs a description with a function
    // that sets the field.
    const std::vector<std::pair<std::string, std::function<void(CNLImDenoise&, float)>>> imageFields = {
        {"a strength", [](CNLImDenoise& n, float v) { n.strengths[0] = v; }},
        {"a noise cap", [](CNLImDenoise& n, float v) { n.noiseCaps[0] = v; }},
        {"the ramp factor", [](CNLImDenoise& n, float v) { n.rampFactor = v; }},
        {"the group factor", [](CNLImDenoise& n, float v) { n.groupFactor = v; }}};
    // Combines four fields with the non-finite values. `set` is copied by an init capture because
    // it names a structured binding of a local table.
    for (const auto& [field, set] : imageFields)
        for (float bad : kNonFinite)
            calls.push_back({"CNLImDenoise::denoise, " + field + value(bad), 4, [=, set = set](Arena& a) {
                                 auto nl = a.keep(std::make_shared<CNLImDenoise>(3, 2, 8, 24));
                                 set(*nl, bad);
                                 // The field is already spoilt at this point and three good planes
                                 // follow, so matching, input and output cannot be what is
                                 // refused.
                                 std::vector<Plane*> p = planes(a, 3, -1, Arena::Spoilt::Released);
                                 return Run([=]() mutable {
                                     Plane* in[1] = {p[1]};
                                     Plane* out[1] = {p[2]};
                                     return nl->denoise(p[0], 1, in, out);
                                 });
                             }});
    eachSpoiltPlane(calls, "CNLBase::computeSSI", 1, 0, [](Arena& a, std::vector<Plane*> p) {
        auto nl = a.keep(std::make_shared<CNLImDenoise>(3, 2, 8, 24));
        // prepare must run first: it sets up the sums that the next line watches and that
        // computeSSI would write. Without it there would be nothing to compare.
        nl->prepare(kW, kH, 1);
        a.watch(nl->squareSums[0]);
        return Run([=]() mutable {
            // No result comes back, so the watched sums show whether the spoilt plane was read
            // into them.
            nl->computeSSI(p.data());
            return 0;
        });
    });

    // The multi-plane denoiser: matching, pilot, guide, input, output.
    eachSpoiltPlane(calls, "CNLImDnCn::denoise", 5, 4, [](Arena& a, std::vector<Plane*> p) {
        // Positions 0 to 4 of the planes go to matching, pilot, guide, input and output in that
        // order, which is what the plane number in a failure message refers to.
        auto nl = a.keep(std::make_shared<CNLImDnCn>(12, 1, 8, 24));
        return Run([=]() mutable {
            Plane* matching[1] = {p[0]};
            Plane* in[1] = {p[3]};
            Plane* out[1] = {p[4]};
            return nl->denoise(1, matching, p[1], p[2], 1, in, out);
        });
    });
    eachNonFinite(calls, "CNLImDnCn::setParams", 8, 4, [](Arena& a, std::vector<float> v) {
        auto nl = a.keep(std::make_shared<CNLImDnCn>(12, 1, 8, 24));
        // Watches seven consecutive floats starting at `strength`, so the settings must be stored
        // all together or not at all. This relies on the fields standing next to each other;
        // inserting or moving one changes what is watched.
        a.watchBytes(&nl->strength, sizeof(float) * 7);
        // The leading 1 is an integer and not varied. The eight floats follow it, so one bad value
        // among them must keep the other seven from being stored as well.
        return Run([=] { return nl->setParams(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); });
    });
    for (float bad : kNonFinite)
        calls.push_back({"CNLImDnCn::denoise, the strength field" + value(bad), 4, [=](Arena& a) {
                             auto nl = a.keep(std::make_shared<CNLImDnCn>(12, 1, 8, 24));
                             // Writes the field directly and so goes round the check in setParams;
                             // denoise must notice it on its own.
                             nl->strength = bad;
                             std::vector<Plane*> p = planes(a, 3, -1, Arena::Spoilt::Released);
                             return Run([=]() mutable {
                                 Plane* matching[1] = {p[0]};
                                 Plane* in[1] = {p[1]};
                                 Plane* out[1] = {p[2]};
                                 // The first plane serves as matching plane and pilot, and no
                                 // guide is given, so three planes are enough for this call.
                                 return nl->denoise(1, matching, p[0], nullptr, 1, in, out);
                             });
                         }});
    return calls;
}

// An estimate of noise 0.05 on a mid-grey image, with one field spoilt
// when `bad` is 0..5.
NoiseEstimate estimate(int bad = -1, float value = 0.0f) {
    NoiseEstimate e{0.6f, 0.05f, 0.5f, 0.6f, 0.05f, 0.5f};
    // The order of these pointers gives the field numbers in the descriptions their meaning: field
    // 3, for example, is halfMean. With `bad` at -1 none is touched and the estimate stays
    // acceptable.
    float* fields[6] = {&e.mean, &e.noise, &e.noiseFactor, &e.halfMean, &e.halfNoise, &e.halfNoiseFactor};
    if (bad >= 0) *fields[bad] = value;
    return e;
}

// Covers the two drivers: noise estimation, which refuses with 0, and setup and processing, which
// refuse with 4. Processing cases first need a successful setup, done by the two small lambdas
// further down.
Calls driverCalls() {
    Calls calls;
    constexpr int kSide = 96;  // the fast settings' search window fits half of it
    for (Arena::Spoilt how : kSpoilt) {
        calls.push_back({"CNLDriverBase::estimatePlaneNoise, plane " + describe(how), 0, [=](Arena& a) {
                             auto d = a.keep(std::make_shared<CNLDenoiseDriver>());
                             Plane* p = a.spoilt<float>(how, kSide, kSide);
                             auto result = a.keep(std::make_shared<std::array<float, 2>>());
                             // Both result values are watched, so an estimator that writes a mean
                             // or a noise before it rejects the plane fails even though it returns
                             // 0.
                             a.watchBytes(result->data(), sizeof(float) * 2);
                             return Run([=] { return d->estimatePlaneNoise(p, result->data()); });
                         }});
        calls.push_back({"CNLDriverBase::estimateNoise, plane " + describe(how), 0, [=](Arena& a) {
                             auto d = a.keep(std::make_shared<CNLDenoiseDriver>());
                             Plane* p = a.spoilt<float>(how, kSide, kSide);
                             auto out = a.keep(std::make_shared<NoiseEstimate>());
                             // Watches the whole estimate byte for byte, including fields a
                             // partial calculation might fill first.
                             a.watchBytes(out, sizeof(NoiseEstimate));
                             return Run([=] { return d->estimateNoise(p, out); });
                         }});
    }
    // Only the estimate is null; the two flags are the same as in the successful set-ups below.
    calls.push_back({"CNLDenoiseDriver::setup without an estimate", 4, [](Arena& a) {
                         auto d = a.keep(std::make_shared<CNLDenoiseDriver>());
                         return Run([=] { return d->setup(nullptr, true, false); });
                     }});
    // Six fields, each tried with the non-finite values, so a setup that checks only the full-size
    // half of the estimate fails from field 3 on.
    for (int f = 0; f < 6; ++f)
        for (float bad : kNonFinite)
            calls.push_back({"CNLWTDenoiseDriver::setup, estimate field " + std::to_string(f) + value(bad), 4,
                             [=](Arena& a) {
                                 auto d = a.keep(std::make_shared<CNLWTDenoiseDriver>());
                                 return Run([=] {
                                     // Built inside the Run because setup takes its address; the
                                     // object is alive for the whole call.
                                     const NoiseEstimate e = estimate(f, bad);
                                     return d->setup(&e, true, false);
                                 });
                             }});

    // Gives a joint driver that has accepted a good estimate, so process cannot refuse merely
    // because setup was left out.
    const auto joint = [](Arena& a) {
        auto d = a.keep(std::make_shared<CNLDenoiseDriver>());
        // This estimate ends with the lambda while the driver lives on, so the driver has to take
        // what it needs during setup.
        const NoiseEstimate e = estimate();
        d->setup(&e, true, false);
        return d;
    };
    // The same preparation for the wavelet driver; process and processWavelet below both start
    // from it.
    const auto wavelet = [](Arena& a) {
        auto d = a.keep(std::make_shared<CNLWTDenoiseDriver>());
        const NoiseEstimate e = estimate();
        d->setup(&e, true, false);
        return d;
    };
    // The side of 96 is passed explicitly at the end, since the helper's usual 64 is smaller than
    // the drivers are tested with.
    eachSpoiltPlane(
        calls, "CNLDenoiseDriver::process", 3, 4,
        [=](Arena& a, std::vector<Plane*> p) {
            auto d = joint(a);
            return Run([=]() mutable { return d->process(p.data(), 0.1f, 1.0f, 1.0f, 3, 1, 1, 0, 0, 0); });
        },
        kSide, kSide);
    // All nine numbers are replaced by 0.5 except the one being tried. Fields that normally hold
    // larger values, such as the 3 above, must accept 0.5 as well, or the case would prove
    // nothing.
    eachNonFinite(calls, "CNLDenoiseDriver::process", 9, 4, [=](Arena& a, std::vector<float> v) {
        auto d = joint(a);
        std::vector<Plane*> p = planes(a, 3, -1, Arena::Spoilt::Released, kSide, kSide);
        return Run([=]() mutable {
            return d->process(p.data(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        });
    });
    // The third plane is 86 x 96 beside two of 96 x 96. Its pixels are in order; only the
    // disagreement between the planes is to be refused.
    calls.push_back({"CNLDenoiseDriver::process, a chroma plane of another size", 4, [=](Arena& a) {
                         auto d = joint(a);
                         Plane* p[3] = {a.image<float>(kSide, kSide), a.image<float>(kSide, kSide),
                                        a.image<float>(kSide - 10, kSide)};
                         return Run([=]() mutable { return d->process(p, 0.1f, 1.0f, 1.0f, 3, 1, 1, 0, 0, 0); });
                     }});
    eachSpoiltPlane(
        calls, "CNLWTDenoiseDriver::process", 3, 4,
        [=](Arena& a, std::vector<Plane*> p) {
            auto d = wavelet(a);
            return Run([=]() mutable { return d->process(p.data(), 0.1f, 1.0f, 0, 3, 1, 1, 0, 1, 0, 0); });
        },
        kSide, kSide);
    // Ten numbers, one more than the joint driver takes, so the two lists cannot share a callback.
    eachNonFinite(calls, "CNLWTDenoiseDriver::process", 10, 4, [=](Arena& a, std::vector<float> v) {
        auto d = wavelet(a);
        std::vector<Plane*> p = planes(a, 3, -1, Arena::Spoilt::Released, kSide, kSide);
        return Run([=]() mutable {
            return d->process(p.data(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
        });
    });
    // processWavelet is called directly here, without process, so it must check the planes for
    // itself.
    eachSpoiltPlane(
        calls, "CNLWTDenoiseDriver::processWavelet", 3, 4,
        [=](Arena& a, std::vector<Plane*> p) {
            auto d = wavelet(a);
            return Run([=]() mutable {
                return d->processWavelet(p.data(), 0.1f, 1.0f, 0, 3, 1, 0, 0, 0.5f, 0.5f, 0.5f, 0);
            });
        },
        kSide, kSide);
    // Eleven numbers in argument order; the index in a failure message is the position after the
    // plane array.
    eachNonFinite(calls, "CNLWTDenoiseDriver::processWavelet", 11, 4, [=](Arena& a, std::vector<float> v) {
        auto d = wavelet(a);
        std::vector<Plane*> p = planes(a, 3, -1, Arena::Spoilt::Released, kSide, kSide);
        return Run([=]() mutable {
            return d->processWavelet(p.data(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]);
        });
    });
    return calls;
}

// Covers splitting planes into phases, joining them again, and the denoisers working on phases.
// Constructors and estimators refuse with 0, while average, merge and denoise refuse with 4.
Calls phaseCalls() {
    Calls calls;
    // The constructor reports nothing itself. A refused split is recognised by a phase count of 0,
    // which is read from the temporary object straight after it is built.
    eachSpoiltPlane(calls, "CPhaseSplit, split planes", 2, 0, [](Arena&, std::vector<Plane*> p) {
        return Run([=]() mutable { return CPhaseSplit(2, p.data(), 2, 2).phaseCount(); });
    });
    calls.push_back({"CPhaseSplit::average without a destination", 4, [](Arena& a) {
                         Plane* source = a.image<float>(kW, kH);
                         auto split = a.keep(std::make_shared<CPhaseSplit>(1, &source, 2, 2));
                         return Run([=] {
                             // The array argument exists but its single entry is null, so checking
                             // the array pointer alone is not enough.
                             Plane* destination = nullptr;
                             return split->average(1, &destination);
                         });
                     }});
    for (Arena::Spoilt how : kSpoilt)
        calls.push_back({"CPhaseSplit::average, destination " + describe(how), 4, [=](Arena& a) {
                             Plane* source = a.image<float>(kW, kH);
                             auto split = a.keep(std::make_shared<CPhaseSplit>(1, &source, 2, 2));
                             // A 64 x 64 plane split 2 x 2 has phases of 32 x 32, and the
                             // destination has just that size, so its state is the only thing
                             // wrong.
                             Plane* destination = a.spoilt<float>(how, kW / 2, kH / 2);
                             return Run([=]() mutable { return split->average(1, &destination); });
                         }});
    calls.push_back({"CPhaseSplit::average, a destination larger than a phase", 4, [](Arena& a) {
                         Plane* source = a.image<float>(kW, kH);
                         auto split = a.keep(std::make_shared<CPhaseSplit>(1, &source, 2, 2));
                         // 33 columns against a phase of 32: one column too many is already
                         // refused, since average would have no source for it.
                         Plane* destination = a.image<float>(kW / 2 + 1, kH / 2);
                         return Run([=]() mutable { return split->average(1, &destination); });
                     }});
    for (Arena::Spoilt how : kSpoilt)
        calls.push_back({"CPhaseSplit::merge, plane " + describe(how), 4, [=](Arena& a) {
                             // This constructor takes a size in place of source planes, so merge
                             // can be tested without splitting anything first.
                             auto split = a.keep(std::make_shared<CPhaseSplit>(1, kW, kH, 2, 2));
                             Plane* plane = a.spoilt<float>(how, kW, kH);
                             return Run([=]() mutable { return split->merge(1, &plane); });
                         }});

    // Setup comes before all phase cases, with the same three arguments throughout, so results
    // differ only through the planes and numbers passed later.
    const auto phase = [](Arena& a) {
        auto d = a.keep(std::make_shared<CNLPhaseDenoise>());
        d->setup(2, 32, true);
        return d;
    };
    // A two-float noise record whose first value can be chosen. It is watched in both roles: as
    // the output of the estimators and as the input of denoise, which must not alter it either.
    const auto noiseRecord = [](Arena& a, float level = 0.05f) {
        auto n = a.keep(std::make_shared<std::array<float, 2>>());
        *n = {level, 1.0f};
        a.watchBytes(n->data(), sizeof(float) * 2);
        return n;
    };
    eachSpoiltPlane(calls, "CNLPhaseDenoise::estimateNoise", 1, 0, [=](Arena& a, std::vector<Plane*> p) {
        auto d = phase(a);
        auto n = noiseRecord(a);
        return Run([=] { return d->estimateNoise(p[0], n->data()); });
    });
    // The second way of obtaining a noise record gets the same checks as estimateNoise: 0 as the
    // result and the record left alone.
    eachSpoiltPlane(calls, "CNLPhaseDenoise::measureNoise", 1, 0, [=](Arena& a, std::vector<Plane*> p) {
        auto d = phase(a);
        auto n = noiseRecord(a);
        return Run([=] { return d->measureNoise(p[0], n->data()); });
    });
    eachSpoiltPlane(calls, "CNLPhaseDenoise::denoise", 1, 4, [=](Arena& a, std::vector<Plane*> p) {
        auto d = phase(a);
        auto n = noiseRecord(a);
        return Run([=] { return d->denoise(p[0], n->data(), 1.2f, 3.0f, 1.5f); });
    });
    // The plane and the three numbers are acceptable, so the null record alone must lead to 4.
    calls.push_back({"CNLPhaseDenoise::denoise without a noise record", 4, [=](Arena& a) {
                         auto d = phase(a);
                         Plane* p = a.image<float>(kW, kH);
                         return Run([=] { return d->denoise(p, nullptr, 1.2f, 3.0f, 1.5f); });
                     }});
    eachNonFinite(calls, "CNLPhaseDenoise::denoise", 4, 4, [=](Arena& a, std::vector<float> v) {
        auto d = phase(a);
        // The first of the four tried values goes into the record and the other three are
        // arguments, so denoise has to check the record's content and not just its pointer.
        auto n = noiseRecord(a, v[0]);
        Plane* p = a.image<float>(kW, kH);
        return Run([=] { return d->denoise(p, n->data(), v[1], v[2], v[3]); });
    });
    // The three-plane version is prepared with the same arguments as the single-plane one, and its
    // cases below follow the same pattern.
    const auto phase3 = [](Arena& a) {
        auto d = a.keep(std::make_shared<CNLPhaseDenoise3>());
        d->setup(2, 32, true);
        return d;
    };
    eachSpoiltPlane(calls, "CNLPhaseDenoise3::estimateNoise", 3, 0, [=](Arena& a, std::vector<Plane*> p) {
        auto d = phase3(a);
        auto n = noiseRecord(a);
        return Run([=]() mutable { return d->estimateNoise(p.data(), n->data()); });
    });
    eachSpoiltPlane(calls, "CNLPhaseDenoise3::denoise", 3, 4, [=](Arena& a, std::vector<Plane*> p) {
        auto d = phase3(a);
        auto n = noiseRecord(a);
        // The lambda is mutable because the callee takes a non-const array of plane pointers, and
        // a captured vector is const otherwise.
        return Run([=]() mutable { return d->denoise(p.data(), n->data(), 1.2f, 3.0f, 1.5f); });
    });
    calls.push_back({"CNLPhaseDenoise3::denoise, a plane of another size", 4, [=](Arena& a) {
                         auto d = phase3(a);
                         auto n = noiseRecord(a);
                         // The third plane is 56 x 64, smaller than the other two. Looping over
                         // the first plane's size would read past its rows.
                         Plane* p[3] = {a.image<float>(kW, kH), a.image<float>(kW, kH), a.image<float>(kW - 8, kH)};
                         return Run([=]() mutable { return d->denoise(p, n->data(), 1.2f, 3.0f, 1.5f); });
                     }});
    eachNonFinite(calls, "CNLPhaseDenoise3::denoise", 4, 4, [=](Arena& a, std::vector<float> v) {
        auto d = phase3(a);
        auto n = noiseRecord(a, v[0]);
        std::vector<Plane*> p = planes(a, 3, -1, Arena::Spoilt::Released);
        return Run([=]() mutable { return d->denoise(p.data(), n->data(), v[1], v[2], v[3]); });
    });
    return calls;
}

// Covers noise estimators, the Laplacian pyramid and the pyramid denoiser. The refusals differ: 0
// or -1 for measurements, 2 for the pyramid, 0 for a padded width, 4 for the denoiser.
Calls estimatorCalls() {
    Calls calls;
    // Starts the record at 3 and 4 so that a cleared or partly written result differs visibly from
    // an untouched one.
    const auto record = [](Arena& a) {
        auto out = a.keep(std::make_shared<std::array<float, 2>>());
        *out = {3.0f, 4.0f};
        a.watchBytes(out->data(), sizeof(float) * 2);
        return out;
    };
    eachSpoiltPlane(calls, "CNoiseEstbyMedf::estimate", 1, 0, [=](Arena& a, std::vector<Plane*> p) {
        auto out = record(a);
        return Run([=] { return CNoiseEstbyMedf().estimate(*p[0], out->data()); });
    });
    // The image is good and the array is null, the opposite of the case before.
    calls.push_back({"CNoiseEstbyMedf::estimate without a result array", 0, [](Arena& a) {
                         Plane* p = a.image<float>(kW, kH);
                         return Run([=] { return CNoiseEstbyMedf().estimate(*p, nullptr); });
                     }});
    // This estimator returns a float, with -1 meaning refused. The conversion keeps only that
    // distinction, so a real measurement would show up as 0.
    eachSpoiltPlane(calls, "CNoiseEstbyMedf::estNoise", 1, -1, [](Arena&, std::vector<Plane*> p) {
        return Run([=] { return measured(CNoiseEstbyMedf().estNoise(*p[0])); });
    });
    eachSpoiltPlane(calls, "CNoiseEstbyMedf::estNoiseMinBlock", 1, -1, [](Arena&, std::vector<Plane*> p) {
        return Run([=] { return measured(CNoiseEstbyMedf().estNoiseMinBlock(*p[0])); });
    });
    eachNonFinite(calls, "CNoiseEstbyMedf::estimate, fractions", 3, 0, [=](Arena& a, std::vector<float> v) {
        auto out = record(a);
        Plane* p = a.image<float>(kW, kH);
        return Run([=] {
            CNoiseEstbyMedf e;
            // The three settings are fields of the estimator, so they are set on a fresh object
            // inside the Run. The offset makes the ordinary brightFactor 0.5 + 0.5 = 1, while a
            // non-finite value stays non-finite after the addition.
            e.histogramFraction = v[0];
            e.darkFraction = v[1];
            e.brightFactor = v[2] + 0.5f;
            return e.estimate(*p, out->data());
        });
    });
    eachSpoiltPlane(calls, "CNoiseLevelEst::estimate", 1, -1, [](Arena&, std::vector<Plane*> p) {
        return Run([=] { return measured(CNoiseLevelEst(0.5f, 0.0f, 1.0f).estimate(*p[0])); });
    });
    // The offsets turn two ordinary values of 0.5 into the bounds 0 and 1, the same as in the case
    // above. Without them the lower and upper bound would coincide and the interval would be
    // empty.
    eachNonFinite(calls, "CNoiseLevelEst::estimate, fraction and bounds", 3, -1, [](Arena& a, std::vector<float> v) {
        Plane* p = a.image<float>(kW, kH);
        return Run([=] { return measured(CNoiseLevelEst(v[0], v[1] - 0.5f, v[2] + 0.5f).estimate(*p)); });
    });

    // Pyramids: the plane to build from and the images to write into.
    eachSpoiltPlane(calls, "CLapPyramid::build", 1, 2, [](Arena& a, std::vector<Plane*> p) {
        // The pyramid is created empty, so the refusal has to come from build before any level
        // exists.
        auto pyr = a.keep(std::make_shared<CLapPyramid>());
        return Run([=] { return pyr->build(*p[0], 2, true); });
    });
    // Builds a pyramid with two levels from a good plane. The flag must suit the later call:
    // collapse is tried on a Laplacian pyramid, getDetail on one built without it.
    const auto built = [](Arena& a, bool laplacian) {
        auto pyr = a.keep(std::make_shared<CLapPyramid>());
        Plane* p = a.image<float>(kW, kH);
        pyr->build(*p, 2, laplacian);
        // Two levels give three images, 0 to 2, hence the inclusive bound. They are watched
        // because a refused output must not disturb the pyramid either.
        for (int i = 0; i <= 2; ++i) a.watch(pyr->levelImages[i]);
        return pyr;
    };
    for (Arena::Spoilt how : kSpoilt) {
        calls.push_back({"CLapPyramid::collapse, out " + describe(how), 2, [=](Arena& a) {
                             auto pyr = built(a, true);
                             Plane* out = a.spoilt<float>(how, kW, kH);
                             return Run([=] { return pyr->collapse(*out); });
                         }});
        calls.push_back({"CLapPyramid::getDetail, out " + describe(how), 2, [=](Arena& a) {
                             auto pyr = built(a, false);
                             Plane* out = a.spoilt<float>(how, kW, kH);
                             // Detail 0 has the full 64 x 64 size of the source, which is the size
                             // the spoilt output is made with.
                             return Run([=] { return pyr->getDetail(0, *out); });
                         }});
    }
    // INT_MAX cannot be padded any further within an int, so the size must be reported as width 0
    // and not wrap to a negative one.
    calls.push_back({"CLapPyramid::paddedSize beyond 32 bits", 0, [](Arena&) {
                         return Run([] { return CLapPyramid::paddedSize(INT_MAX, INT_MAX - 3, 7).width; });
                     }});
    // The plane is small but 2^40 does not fit a 32-bit int, so the level count has to be checked
    // before it is used in a shift.
    calls.push_back({"CLapPyramid::paddedSize, 40 levels", 0, [](Arena&) {
                         return Run([] { return CLapPyramid::paddedSize(kW, kH, 40).width; });
                     }});
    for (Arena::Spoilt how : kSpoilt) {
        calls.push_back({"CPyrNLDenoise::analyse, image " + describe(how), 4, [=](Arena& a) {
                             auto d = a.keep(std::make_shared<CPyrNLDenoise>());
                             // Three channels per pixel here, unlike the single-channel planes
                             // elsewhere in this list; a short row is therefore judged against
                             // three floats per pixel.
                             auto* image = a.spoilt<float, 3>(how, kW, kH);
                             return Run([=] { return d->analyse(*image); });
                         }});
        calls.push_back({"CPyrNLDenoise::denoise, image " + describe(how), 4, [=](Arena& a) {
                             auto d = a.keep(std::make_shared<CPyrNLDenoise>());
                             auto* image = a.spoilt<float, 3>(how, kW, kH);
                             return Run([=] { return d->denoise(*image, false); });
                         }});
    }
    for (float bad : kNonFinite)
        calls.push_back({"CPyrNLDenoise::denoise, a level gain" + value(bad), 4, [=](Arena& a) {
                             auto d = a.keep(std::make_shared<CPyrNLDenoise>());
                             // The gain is a public array and denoise is the first call on the
                             // object, so the check belongs to denoise and cannot depend on an
                             // earlier analyse.
                             d->detailGain[1] = bad;
                             auto* image = a.image<float, 3>(kW, kH);
                             return Run([=] { return d->denoise(*image, false); });
                         }});
    return calls;
}

// Covers deblurring, the wavelet denoising functions, the blotch filter and the cross bilateral
// filter. Functions of one family may refuse with different values, so the expected code is given
// per entry.
Calls restorationCalls() {
    Calls calls;
    eachNonFinite(calls, "CDeblurLR::Setup, sigma and threshold", 2, 4, [](Arena& a, std::vector<float> v) {
        auto d = a.keep(std::make_shared<CDeblurLR>());
        // With ordinary values this is a sigma of 0.5 + 0.5 = 1 and a threshold of 0.5; the offset
        // leaves a non-finite sigma non-finite.
        return Run([=] { return d->Setup(5, v[0] + 0.5f, v[1]); });
    });
    eachSpoiltPlane(calls, "CDeblurLR::deblur", 2, 4, [](Arena& a, std::vector<Plane*> p) {
        auto d = a.keep(std::make_shared<CDeblurLR>());
        // Setup with good values comes first, since deblur works with the kernel it prepares.
        d->Setup(5, 1.0f, 0.0001f);
        return Run([=] { return d->deblur(*p[0], *p[1]); });
    });
    for (float bad : kNonFinite)
        calls.push_back({"CDeblurLR::calGaussKernal" + value(bad), 0, [=](Arena& a) {
                             auto d = a.keep(std::make_shared<CDeblurLR>());
                             d->Setup(5, 1.0f, 0.0001f);
                             // The kernel only exists after Setup, and its length is taken from
                             // the size Setup stored. The size is watched too, as a changed size
                             // with old contents would be just as wrong.
                             a.watchBytes(d->kernel, sizeof(float) * d->kernelSize * d->kernelSize);
                             a.watchBytes(&d->kernelSize, sizeof(int));
                             return Run([=] {
                                 // Returns nothing, so an unchanged kernel and size are the
                                 // evidence of refusal.
                                 d->calGaussKernal(bad);
                                 return 0;
                             });
                         }});
    // The first argument is null in both of these cases, so they differ only in the two planes.
    eachSpoiltPlane(calls, "splitGaussDetail", 2, 0, [](Arena&, std::vector<Plane*> p) {
        return Run([=] { return splitGaussDetail(nullptr, *p[0], *p[1]); });
    });
    // The detail is 65 columns wide against 64 in the source; filling it would read one pixel
    // beyond each source row.
    calls.push_back({"splitGaussDetail, a detail larger than the source", 0, [](Arena& a) {
                         Plane* source = a.image<float>(kW, kH);
                         Plane* detail = a.image<float>(kW + 1, kH);
                         return Run([=] { return splitGaussDetail(nullptr, *source, *detail); });
                     }});

    // The parameters 0.02 and 0.01 are acceptable, and the two arrays live inside the Run together
    // with the call.
    eachSpoiltPlane(calls, "wltDenoise", 3, 4, [](Arena&, std::vector<Plane*> p) {
        return Run([=]() mutable {
            int n = 4;
            const float params[2] = {0.02f, 0.01f};
            return wltDenoise(n, p.data(), params);
        });
    });
    // Same planes and parameters as for wltDenoise, but this function refuses with 0, where the
    // other gives 4.
    eachSpoiltPlane(calls, "zdwltDn", 3, 0, [](Arena&, std::vector<Plane*> p) {
        return Run([=]() mutable {
            int n = 4;
            const float params[2] = {0.02f, 0.01f};
            return zdwltDn(n, p.data(), params);
        });
    });
    // Runs the same parameter cases for both functions. Their names pick the function through
    // `whole`, and the second member of the pair is the refusal each one uses.
    for (const auto& [name, result] : {std::pair<const char*, int>{"wltDenoise", 4}, {"zdwltDn", 0}}) {
        const bool whole = std::string(name) == "wltDenoise";
        // 0.02 is passed as the ordinary value at the end of this call, in place of the usual 0.5,
        // to stay with the size of parameter used above.
        eachNonFinite(calls, std::string(name) + ", params", 2, result, [=](Arena& a, std::vector<float> v) {
            std::vector<Plane*> p = planes(a, 3, -1, Arena::Spoilt::Released);
            return Run([=]() mutable {
                int n = 4;
                return whole ? wltDenoise(n, p.data(), v.data()) : zdwltDn(n, p.data(), v.data());
            });
        }, 0.02f);
        // The planes are good and the parameter pointer is null, so it must be tested before
        // either value is read.
        calls.push_back({std::string(name) + " without params", result, [=](Arena& a) {
                             std::vector<Plane*> p = planes(a, 3, -1, Arena::Spoilt::Released);
                             return Run([=]() mutable {
                                 int n = 4;
                                 return whole ? wltDenoise(n, p.data(), nullptr) : zdwltDn(n, p.data(), nullptr);
                             });
                         }});
    }

    // The two kernel functions must both return null: the result is 1 as soon as either hands out
    // a pointer. -1 and 8 lie at the two ends of the index range, and INT_MAX would overflow if it
    // were multiplied into an offset.
    for (int o : {-1, 8, INT_MAX})
        calls.push_back({"wltEvenKernel and wltOddKernel of orientation " + std::to_string(o), 0, [=](Arena&) {
                             return Run([=] { return wltEvenKernel(o) != nullptr || wltOddKernel(o) != nullptr; });
                         }});

    eachSpoiltPlane(calls, "UnblotRGB::Proc", 3, 0, [](Arena&, std::vector<Plane*> p) {
        return Run([=]() mutable {
            // The filter is built inside the Run and given a grid step and quality first, so the
            // refusal can only stem from the plane.
            UnblotRGB u;
            u.gridStep = 4;
            u.quality = 40;
            return u.Proc(p.data());
        });
    });

    // Sizes and steps are good in these cases; the list after it keeps the planes good and spoils
    // the numbers.
    eachSpoiltPlane(calls, "CCrossBilateral3::proc", 3, 4, [](Arena&, std::vector<Plane*> p) {
        return Run([=]() mutable {
            const float size[3] = {8, 8, 8}, step[3] = {0.1f, 0.1f, 0.1f};
            return CCrossBilateral3().proc(p.data(), size, step);
        });
    });
    eachNonFinite(calls, "CCrossBilateral3::proc, sizes and steps", 6, 4, [](Arena& a, std::vector<float> v) {
        std::vector<Plane*> p = planes(a, 3, -1, Arena::Spoilt::Released);
        // One vector of six supplies both arrays: values 0 to 2 are the sizes and 3 to 5 the
        // steps. The ordinary value is 8, so the steps are 8 as well here and must be accepted as
        // such.
        return Run([=]() mutable { return CCrossBilateral3().proc(p.data(), v.data(), v.data() + 3); });
    }, 8.0f);
    return calls;
}

// Block matching on a 24 x 24 tile: every reference block matched to
// position 0.
struct Grid {
    CBMMatchGrid grid;
    Grid() {
        grid.tileWidth = grid.tileHeight = 24;
        // A block of 8 fits into a side of 24 at 24 - 8 + 1 = 17 positions.
        grid.posWidth = grid.posHeight = 17;
        grid.blockSize = 8;
        grid.step = 4;
        grid.k = 8;
        // Reference blocks start every 4 pixels over those positions: 16 / 4 + 1 = 5 per side.
        grid.refCols = grid.refRows = 5;
        // 5 * 5 reference blocks with 8 matches each need 200 entries. The empty parentheses set
        // them to zero, which is what makes all matches point to position 0; change the sizes
        // above and this count has to follow.
        grid.matchIndex = new int[200]();
        grid.matchDist = new float[200]();
    }
};

// Covers the block matching denoiser, its DCT filter, the matcher and the plane pyramid. Planes
// are 16-bit here and tiles are float. Methods without a result are judged by watched memory.
Calls blockMatchingCalls() {
    Calls calls;
    using Plane16 = GIMG<short>;
    // Uses the smallest side the denoiser accepts, so a plane is not refused for its size and the
    // cases stay small.
    constexpr int kSide = CDenoise3DCT::kMinSide;
    const float weights[4] = {1, 1, 1, 1}, noise[4] = {0.01f, 0.01f, 0.01f, 0.01f};
    for (Arena::Spoilt how : kSpoilt)
        calls.push_back({"CDenoise3DCT::addPlane, plane " + describe(how), 4, [=](Arena& a) {
                             auto d = a.keep(std::make_shared<CDenoise3DCT>());
                             Plane16* p = a.spoilt<short>(how, kSide, kSide);
                             return Run([=] { return d->addPlane(p); });
                         }});
    // setParams's outputs are the settings it stores.
    eachNonFinite(calls, "CDenoise3DCT::setParams", 4, 0, [=](Arena& a, std::vector<float> v) {
        auto d = a.keep(std::make_shared<CDenoise3DCT>());
        a.watchBytes(d->levelWeight, sizeof d->levelWeight);
        // The first level's table has 64 floats; together with the weights before and the five
        // floats after, it would show settings that were stored only in part.
        a.watchBytes(d->levelTables[0], sizeof(float) * 64);
        a.watchBytes(&d->gainWeight, sizeof(float) * 5);  // gain weight, smoothing values and cells
        return Run([=] {
            float w[4] = {1, 1, 1, 1};
            // The bad weight is put third of four, so a check of the first entry alone would miss
            // it.
            w[2] = v[0];
            // With ordinary values the third number becomes 0.5 - 0.5 = 0. setParams returns
            // nothing, hence the fixed 0 below.
            d->setParams(true, w, noise, v[1], v[2], v[3] - 0.5f, 0.0f);
            return 0;
        });
    });
    calls.push_back({"CDenoise3DCT::run, a level step of 0", 4, [=](Arena& a) {
                         auto d = a.keep(std::make_shared<CDenoise3DCT>());
                         // The plane is added and the parameters are set before the step is
                         // spoilt, so run has all it needs apart from that one field.
                         d->addPlane(a.image<short>(kSide, kSide));
                         d->setParams(true, weights, noise, 0.5f, 0.0f, 0.0f, 0.0f);
                         d->levelStep[1] = 0;
                         return Run([=] { return d->run(); });
                     }});
    using Pass = int (CDenoise3DCT::*)();
    // The passes are public and can be called without run. On a new object no plane has been
    // added, so each one has to notice this itself. A pointer to member lets one closure serve all
    // five.
    for (const auto& [name, pass] : {std::pair<const char*, Pass>{"dnBaseLayer", &CDenoise3DCT::dnBaseLayer},
                                     {"dnLayer2", &CDenoise3DCT::dnLayer2},
                                     {"dnLayer1G", &CDenoise3DCT::dnLayer1G},
                                     {"dnLayer0G", &CDenoise3DCT::dnLayer0G},
                                     {"dnChroma", &CDenoise3DCT::dnChroma}})
        calls.push_back({std::string("CDenoise3DCT::") + name + " without planes", 4, [pass = pass](Arena& a) {
                             auto d = a.keep(std::make_shared<CDenoise3DCT>());
                             return Run([=] { return (d->*pass)(); });
                         }});
    // Each pair breaks one index and leaves the other at 0, in both directions, so a missing test
    // for negative or for too large values shows separately. The result is 0 only for a null
    // table.
    for (const auto& [set, level] : {std::pair{5, 0}, std::pair{0, 4}, std::pair{-1, 0}, std::pair{0, -1}})
        calls.push_back({"CDenoise3DCT::storedTable " + std::to_string(set) + ", " + std::to_string(level), 0,
                         [set = set, level = level](Arena&) {
                             return Run([=] { return CDenoise3DCT::storedTable(set, level) != nullptr; });
                         }});
    // Both single-plane filters refuse with 0. They are called on a new denoiser without any
    // planes of its own, as they work on the plane passed in.
    for (Arena::Spoilt how : kSpoilt) {
        calls.push_back({"CDenoise3DCT::smoothBilateral, plane " + describe(how), 0, [=](Arena& a) {
                             auto d = a.keep(std::make_shared<CDenoise3DCT>());
                             Plane16* p = a.spoilt<short>(how, kW, kH);
                             return Run([=] { return d->smoothBilateral(*p, 0.02f, 4.0f); });
                         }});
        calls.push_back({"CDenoise3DCT::dnPlaneWavelet, plane " + describe(how), 0, [=](Arena& a) {
                             auto d = a.keep(std::make_shared<CDenoise3DCT>());
                             Plane16* p = a.spoilt<short>(how, kW, kH);
                             return Run([=] { return d->dnPlaneWavelet(*p, 0.02f, 0.05f); });
                         }});
    }
    eachNonFinite(calls, "CDenoise3DCT::smoothBilateral", 2, 0, [](Arena& a, std::vector<float> v) {
        auto d = a.keep(std::make_shared<CDenoise3DCT>());
        Plane16* p = a.image<short>(kW, kH);
        // The second ordinary value becomes 0.5 + 4 = 4.5, close to the 4 used in the plane cases;
        // a non-finite one is unchanged by the addition.
        return Run([=] { return d->smoothBilateral(*p, v[0], v[1] + 4.0f); });
    });
    eachNonFinite(calls, "CDenoise3DCT::dnPlaneWavelet", 2, 0, [](Arena& a, std::vector<float> v) {
        auto d = a.keep(std::make_shared<CDenoise3DCT>());
        Plane16* p = a.image<short>(kW, kH);
        return Run([=] { return d->dnPlaneWavelet(*p, v[0], v[1]); });
    });

    // Returns a table of 64 equal entries, one for each coefficient of an 8 x 8 block, by value,
    // so a case can spoil its own copy.
    const auto table = [] {
        std::array<float, 64> t;
        t.fill(0.1f);
        return t;
    };
    for (float bad : kNonFinite) {
        calls.push_back({"CDCT3DFilter::setup, a table entry" + value(bad), 0, [=](Arena& a) {
                             auto g = a.keep(std::make_shared<Grid>());
                             auto f = a.keep(std::make_shared<CDCT3DFilter>());
                             return Run([=] {
                                 std::array<float, 64> t = table();
                                 // An entry in the middle is spoilt, so setup has to look through
                                 // the table and not just at its start.
                                 t[9] = bad;
                                 return f->setup(g->grid, t.data(), 0.0f);
                             });
                         }});
        calls.push_back({"CDCT3DFilter::setup, gain weight" + value(bad), 0, [=](Arena& a) {
                             auto g = a.keep(std::make_shared<Grid>());
                             auto f = a.keep(std::make_shared<CDCT3DFilter>());
                             // The temporary table lives until the end of this statement, which
                             // covers the setup call but nothing after it.
                             return Run([=] { return f->setup(g->grid, table().data(), bad); });
                         }});
        calls.push_back({"CDCT3DFilter::filterGroup, threshold scale" + value(bad), 4, [=](Arena& a) {
                             auto g = a.keep(std::make_shared<Grid>());
                             auto f = a.keep(std::make_shared<CDCT3DFilter>());
                             // filterGroup depends on a successful setup with the same grid, so
                             // this comes first and only the threshold scale is left to refuse.
                             f->setup(g->grid, table().data(), 0.0f);
                             Plane* tile = a.image<float>(24, 24);
                             return Run([=] { return f->filterGroup(*tile, g->grid, bad); });
                         }});
        calls.push_back({"CDCT3DFilter::setThresholdScale" + value(bad), 0, [=](Arena& a) {
                             auto g = a.keep(std::make_shared<Grid>());
                             auto f = a.keep(std::make_shared<CDCT3DFilter>());
                             f->setup(g->grid, table().data(), 0.0f);
                             // 512 thresholds are 8 * 8 * 8: a block of 8 x 8 for groups of 8.
                             // Scale and thresholds are watched together, since storing one
                             // without the other would leave the filter inconsistent.
                             a.watchBytes(f->thresholds, sizeof(float) * 512);
                             a.watchBytes(&f->thresholdScale, sizeof(float));
                             return Run([=] {
                                 f->setThresholdScale(bad);
                                 return 0;
                             });
                         }});
        calls.push_back({"CImBMAnn::proc, DC scale" + value(bad), 0, [=](Arena& a) {
                             auto g = a.keep(std::make_shared<Grid>());
                             // The matcher writes its results into the grid, so all 200 match
                             // indexes are watched; a search that starts before the scale is
                             // checked would change them.
                             a.watchBytes(g->grid.matchIndex, sizeof(int) * 200);
                             Plane* tile = a.image<float>(24, 24);
                             return Run([=] { return CImBMAnn(1, 8, bad).proc(*tile, g->grid); });
                         }});
    }
    for (Arena::Spoilt how : kSpoilt) {
        // The opposite of the earlier filterGroup case: the scale is 1 and the tile, of the grid's
        // own 24 x 24 size, is spoilt.
        calls.push_back({"CDCT3DFilter::filterGroup, tile " + describe(how), 4, [=](Arena& a) {
                             auto g = a.keep(std::make_shared<Grid>());
                             auto f = a.keep(std::make_shared<CDCT3DFilter>());
                             f->setup(g->grid, table().data(), 0.0f);
                             Plane* tile = a.spoilt<float>(how, 24, 24);
                             return Run([=] { return f->filterGroup(*tile, g->grid, 1.0f); });
                         }});
        // The matcher's DC scale is an ordinary 1 here, so the tile is at fault and the match
        // indexes must again stay as they are.
        calls.push_back({"CImBMAnn::proc, tile " + describe(how), 0, [=](Arena& a) {
                             auto g = a.keep(std::make_shared<Grid>());
                             a.watchBytes(g->grid.matchIndex, sizeof(int) * 200);
                             Plane* tile = a.spoilt<float>(how, 24, 24);
                             return Run([=] { return CImBMAnn(1, 8, 1.0f).proc(*tile, g->grid); });
                         }});
        calls.push_back({"CDnPlanePyramid, plane " + describe(how), -1, [=](Arena& a) {
                             Plane16* p = a.spoilt<short>(how, kW, kH);
                             // A constructor cannot return a code, so a refused plane is
                             // recognised by a level count of -1.
                             return Run([=] { return CDnPlanePyramid(p, 2).levelCount; });
                         }});
        calls.push_back({"CDnPlanePyramid::expandLevel, out " + describe(how), 0, [=](Arena& a) {
                             auto pyr = a.keep(std::make_shared<CDnPlanePyramid>(a.image<short>(kW, kH), 2));
                             // Expanding level 2, which is 16 x 16, gives 32 x 32; the output has
                             // that size and differs only in being spoilt.
                             Plane16* out = a.spoilt<short>(how, kW / 2, kH / 2);
                             return Run([=] { return pyr->expandLevel(*out, 2); });
                         }});
    }
    // A new matcher has not yet seen a tile through proc. The call has no result, so what is
    // tested is that it returns without touching the tile.
    calls.push_back({"CImBMAnn::extractPatches before any proc", 0, [](Arena& a) {
                         Plane* tile = a.image<float>(24, 24);
                         return Run([=] {
                             CImBMAnn(1, 8, 1.0f).extractPatches(*tile);
                             return 0;
                         });
                     }});
    return calls;
}

// One test per family, so a failure names the group and the call's description names the entry,
// argument and value. The lists are built when the test runs, not at program start.
TEST(DenoiserEntries, WaveletTransformsAndDenoisersRefuseHostileCalls) {
    hostile::expectRefusedUntouched(waveletCalls());
}
TEST(DenoiserEntries, NonLocalDenoisersRefuseHostileCalls) { hostile::expectRefusedUntouched(nonLocalCalls()); }
TEST(DenoiserEntries, DriversRefuseHostileCalls) { hostile::expectRefusedUntouched(driverCalls()); }
TEST(DenoiserEntries, PhaseSplitsAndPhaseDenoisersRefuseHostileCalls) {
    hostile::expectRefusedUntouched(phaseCalls());
}
TEST(DenoiserEntries, EstimatorsAndPyramidsRefuseHostileCalls) { hostile::expectRefusedUntouched(estimatorCalls()); }
TEST(DenoiserEntries, RestorationRefusesHostileCalls) { hostile::expectRefusedUntouched(restorationCalls()); }
TEST(DenoiserEntries, BlockMatchingDenoiserRefusesHostileCalls) {
    hostile::expectRefusedUntouched(blockMatchingCalls());
}

}  // namespace
