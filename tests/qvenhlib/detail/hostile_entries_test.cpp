// Every entry of the edge-preserving filters and detail adjustments against
// hostile calls: a plane without pixels or with rows closer than a row in
// each image argument, each float parameter or field beyond the finite
// range, counts outside their range, sizes beyond 32-bit byte counts. The
// entry answers with its refusal, and nothing it was handed changes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "../hostile_support.h"
#include "prim/core.h"
#include "qvenhlib/areaflood.h"
#include "qvenhlib/detail/basedetail.h"
#include "qvenhlib/detail/bilateral8u.h"
#include "qvenhlib/detail/bilateralgrid.h"
#include "qvenhlib/detail/bilateralgridcn.h"
#include "qvenhlib/detail/cgsolve.h"
#include "qvenhlib/detail/detailadjust.h"
#include "qvenhlib/detail/detailpyr.h"
#include "qvenhlib/detail/details.h"
#include "qvenhlib/detail/jointbilateral3.h"
#include "qvenhlib/detail/ladjust.h"
#include "qvenhlib/detail/localhisteq.h"
#include "qvenhlib/detail/lsadjust.h"
#include "qvenhlib/detail/sadjust.h"
#include "qvenhlib/detail/tonemap.h"
#include "qvenhlib/detail/unsharpen.h"
#include "qvenhlib/detail/upsample2x.h"
#include "qvenhlib/detail/wlssolver.h"
#include "qvenhlib/maxtree.h"

using namespace qv;
using hostile::Arena;
using hostile::Call;
using hostile::describe;
using hostile::kNonFinite;
using hostile::kSpoilt;

namespace {

// The size of the ordinary planes in this file. Both numbers are even because the joint
// upsampler's low planes are kW / 2 x kH / 2, here 12 x 8, and have to double back exactly to the
// 24 x 16 of its outputs and guide.
constexpr int kW = 24, kH = 16;
using Calls = std::vector<Call>;
using Run = std::function<int()>;

// The tail of a case's name. std::to_string spells a NaN or an infinity out as text, so a failing
// case shows which of the bad values it was given.
std::string value(float v) { return " = " + std::to_string(v); }

// `count` float planes of kW x kH, the one at `bad` spoilt.
std::vector<GIMG<float>*> planes(Arena& a, int count, int bad, Arena::Spoilt how) {
    // The arena makes the planes and the vector holds plain pointers to them, so they can be used
    // only while the arena that was passed in exists.
    std::vector<GIMG<float>*> out;
    // An index that no plane has spoils none: callers that want good planes throughout pass bad =
    // -1, and their `how` is then never read. With count 3 and bad 1 the result is good, spoilt,
    // good.
    for (int i = 0; i < count; ++i) out.push_back(i == bad ? a.spoilt<float>(how, kW, kH) : a.image<float>(kW, kH));
    return out;
}

// For an entry of `count` plane arguments: every argument spoilt both ways.
void eachSpoiltPlane(Calls& calls, const std::string& entry, int count, int refusal,
                     const std::function<Run(Arena&, std::vector<GIMG<float>*>)>& call) {
    // Preparation and call are two stages. The outer lambda receives an arena and builds the
    // arguments in it; the Run it returns makes the call whose answer is compared with `refusal`.
    // The captures are by value because the cases are run after this function has returned, and
    // that copies the std::function behind the reference `call` too.
    for (int i = 0; i < count; ++i)
        for (Arena::Spoilt how : kSpoilt)
            calls.push_back({entry + ", plane argument " + std::to_string(i) + " " + describe(how), refusal,
                             [=](Arena& a) { return call(a, planes(a, count, i, how)); }});
}

// For an entry of float values: each value beyond the finite range in turn.
void eachNonFinite(Calls& calls, const std::string& entry, int count, int refusal,
                   const std::function<Run(Arena&, std::vector<float>)>& call, float fine = 0.5f) {
    // One value is bad at a time while the others stay at `fine`, so a refusal can be put down to
    // that value, and an entry that checks only its first parameter fails the later cases.
    for (int i = 0; i < count; ++i)
        for (float bad : kNonFinite) {
            std::vector<float> values(static_cast<std::size_t>(count), fine);
            // For count 3 and i = 1 the entry receives {fine, bad, fine}. The vector is copied
            // into the case, so the next turn of the loop starts from a fresh one.
            values[static_cast<std::size_t>(i)] = bad;
            calls.push_back({entry + ", value " + std::to_string(i) + value(bad), refusal,
                             [=](Arena& a) { return call(a, values); }});
        }
}

// For a class whose float fields are its parameters: each field beyond the
// finite range in turn.
template <class Object>
void eachNonFiniteField(Calls& calls, const std::string& entry, std::vector<float Object::*> fields, int refusal,
                        const std::function<int(Object&, GIMG<float>&)>& call) {
    // Each case gets an object of its own with one field overwritten. The other fields keep what
    // the constructor gave them, so the refusal has to come whatever work those values ask for.
    for (std::size_t f = 0; f < fields.size(); ++f)
        for (float bad : kNonFinite)
            calls.push_back({entry + ", field " + std::to_string(f) + value(bad), refusal, [=](Arena& a) {
                                 auto object = a.keep(std::make_shared<Object>());
                                 // The subscript binds before ->*, so this picks the f-th member
                                 // pointer and applies it to the object. The field is spoilt here,
                                 // in the preparation, before the Run that makes the call exists.
                                 object->*fields[f] = bad;
                                 GIMG<float>* p = a.image<float>(kW, kH);
                                 return Run([=] { return call(*object, *p); });
                             }});
}

// In this group a bad plane or plane list is answered with 2, a bad strength, blend or sampling
// with 4, and a bad setup with 5. medianRoundTrip16 is the exception, its cases expecting a fixed
// 0.
Calls gridCalls() {
    Calls calls;
    // A good setup comes before proc in each case that uses this helper, so that the refusal is
    // about the argument under test and not about a grid that was never set up. Setup itself is
    // tested further down, on filters that have not been through here.
    const auto setUp = [](Arena& a) {
        auto grid = a.keep(std::make_shared<BilateralFilter>());
        grid->setup(kW, kH, 4, 0, 0.0f, 1.0f, 0.1f);
        return grid;
    };
    eachSpoiltPlane(calls, "BilateralFilter::proc", 2, 2, [=](Arena& a, std::vector<GIMG<float>*> p) {
        auto grid = setUp(a);
        return Run([=] { return grid->proc(*p[0], *p[1], 0.0f); });
    });
    // The same good plane serves as both arguments, which leaves the blend as the one bad thing in
    // the call.
    eachNonFinite(calls, "BilateralFilter::proc, history blend", 1, 4, [=](Arena& a, std::vector<float> v) {
        auto grid = setUp(a);
        GIMG<float>* p = a.image<float>(kW, kH);
        return Run([=] { return grid->proc(*p, *p, v[0]); });
    });
    eachNonFinite(calls, "BilateralFilter::setup", 3, 5, [](Arena& a, std::vector<float> v) {
        auto grid = a.keep(std::make_shared<BilateralFilter>());
        // The shifts keep the two neighbouring arguments apart: with the good value 0.5 they
        // become -0.5 and 1.5, where unshifted they would both be 0.5 and could be refused for
        // that alone. A NaN or an infinity is still one after adding or subtracting 1, so the bad
        // value gets through unchanged in kind.
        return Run([=] { return grid->setup(kW, kH, 4, 0, v[0] - 1.0f, v[1] + 1.0f, v[2]); });
    });
    calls.push_back({"BilateralFilter::setup, cells beyond 32 bits", 5, [](Arena& a) {
                         auto grid = a.keep(std::make_shared<BilateralFilter>());
                         // 1 << 30 still fits in an int, so neither side is out of range by
                         // itself. Their product is 2^60, far beyond 32 bits, and a count worked
                         // out in 32 bits would wrap to a small number and pass for a possible
                         // size.
                         return Run([=] { return grid->setup(1 << 30, 1 << 30, 2, 0, 0.0f, 1.0f, 0.01f); });
                     }});

    // Set up for two channels, which is why the plane lists given to proc below hold two planes.
    const auto setUpCn = [](Arena& a) {
        auto grid = a.keep(std::make_shared<BilateralFilterCn>());
        grid->setup(2, kW, kH, 4, 0.0f, 1.0f, 0.1f);
        return grid;
    };
    // Of the three plane arguments, 0 and 1 are the channels and 2 is the guide, so the cases
    // reach both list entries as well as the guide.
    eachSpoiltPlane(calls, "BilateralFilterCn::proc", 3, 2, [=](Arena& a, std::vector<GIMG<float>*> p) {
        auto grid = setUpCn(a);
        return Run([=]() mutable {
            // The list is built inside the Run because it has to exist during the call: an array
            // local to the outer lambda would be gone by then, and proc would be given a dangling
            // pointer.
            IMG<float, 1>* list[] = {p[0], p[1]};
            return grid->proc(list, *p[2]);
        });
    });
    // The guide is good here, so the answer 2 has to come from the null list itself, before an
    // entry of it is read.
    calls.push_back({"BilateralFilterCn::proc without a plane list", 2, [=](Arena& a) {
                         auto grid = setUpCn(a);
                         GIMG<float>* guide = a.image<float>(kW, kH);
                         return Run([=] { return grid->proc(nullptr, *guide); });
                     }});
    // Two counts that must be refused, zero and one above what the filter takes; the remaining
    // arguments are the ones setUpCn uses with two channels.
    for (int channels : {0, 9})
        calls.push_back({"BilateralFilterCn::setup, " + std::to_string(channels) + " channels", 5, [=](Arena& a) {
                             auto grid = a.keep(std::make_shared<BilateralFilterCn>());
                             return Run([=] { return grid->setup(channels, kW, kH, 4, 0.0f, 1.0f, 0.1f); });
                         }});
    eachNonFinite(calls, "BilateralFilterCn::setup", 3, 5, [](Arena& a, std::vector<float> v) {
        auto grid = a.keep(std::make_shared<BilateralFilterCn>());
        return Run([=] { return grid->setup(2, kW, kH, 4, v[0] - 1.0f, v[1] + 1.0f, v[2]); });
    });

    // split keeps no state between cases: each Run makes its own temporary object, and nothing has
    // to be set up first.
    eachSpoiltPlane(calls, "BilateralBaseDetail::split", 2, 2, [](Arena&, std::vector<GIMG<float>*> p) {
        return Run([=] { return BilateralBaseDetail().split(*p[0], *p[1], 0.2f); });
    });
    eachNonFinite(calls, "BilateralBaseDetail::split, strength", 1, 4, [](Arena& a, std::vector<float> v) {
        GIMG<float>* plane = a.image<float>(kW, kH);
        GIMG<float>* detail = a.image<float>(kW, kH);
        return Run([=] { return BilateralBaseDetail().split(*plane, *detail, v[0]); });
    });
    // The strengths are a local array of the Run, so the pointer handed over stays valid for the
    // whole call. All three are finite, leaving the spoilt plane as the reason to refuse.
    eachSpoiltPlane(calls, "splitBaseDetail3", 3, 2, [](Arena&, std::vector<GIMG<float>*> p) {
        return Run([=] {
            const float strengths[3] = {0.2f, 0.2f, 0.2f};
            return splitBaseDetail3(strengths, *p[0], *p[1], *p[2]);
        });
    });
    eachNonFinite(calls, "splitBaseDetail3, strengths", 3, 4, [](Arena& a, std::vector<float> v) {
        std::vector<GIMG<float>*> p = planes(a, 3, -1, Arena::Spoilt::Released);
        // v.data() points into the copy of the vector that the Run holds, not into the parameter
        // of the outer lambda, which no longer exists when the Run is called.
        return Run([=] { return splitBaseDetail3(v.data(), *p[0], *p[1], *p[2]); });
    });
    // Null strengths count as a bad parameter, not as a bad plane, so the expected answer is 4
    // although it is a pointer that is null.
    calls.push_back({"splitBaseDetail3 without strengths", 4, [](Arena& a) {
                         std::vector<GIMG<float>*> p = planes(a, 3, -1, Arena::Spoilt::Released);
                         return Run([=] { return splitBaseDetail3(nullptr, *p[0], *p[1], *p[2]); });
                     }});
    // Written out by hand because the arguments are of two sample types, one float plane and two
    // of short, while `planes` makes float planes only. Argument 0 is the float plane, 1 the input
    // and 2 the output.
    for (int i = 0; i < 3; ++i)
        for (Arena::Spoilt how : kSpoilt)
            calls.push_back({"medianRoundTrip16, argument " + std::to_string(i) + " " + describe(how), 0,
                             [=](Arena& a) {
                                 IMG<float, 1>* plane =
                                     i == 0 ? a.spoilt<float>(how, kW, kH) : a.image<float>(kW, kH);
                                 IMG<short, 1>* in = i == 1 ? a.spoilt<short>(how, kW, kH) : a.image<short>(kW, kH);
                                 IMG<short, 1>* out = i == 2 ? a.spoilt<short>(how, kW, kH) : a.image<short>(kW, kH);
                                 return Run([=] {
                                     // The Run answers 0 whatever happens inside, so the number
                                     // proves nothing here. The case rests on the call coming back
                                     // and on the planes being unchanged afterwards.
                                     medianRoundTrip16(*plane, 5, *in, *out);
                                     return 0;
                                 });
                             }});
    eachSpoiltPlane(calls, "MedianBilateral::proc", 1, 2, [](Arena& a, std::vector<GIMG<float>*> p) {
        auto m = a.keep(std::make_shared<MedianBilateral>());
        // A finite sampling is set first, so that the spoilt plane is what the filter refuses and
        // not its own parameter.
        m->rangeSampling = 0.1f;
        return Run([=] { return m->proc(*p[0]); });
    });
    eachNonFinite(calls, "MedianBilateral::proc, range sampling", 1, 4, [](Arena& a, std::vector<float> v) {
        auto m = a.keep(std::make_shared<MedianBilateral>());
        m->rangeSampling = v[0];
        GIMG<float>* p = a.image<float>(kW, kH);
        return Run([=] { return m->proc(*p); });
    });
    return calls;
}

// The direct filters answer with 0 in both the joint filter's cases and the 8-bit ones, whatever
// was wrong with the call.
Calls directFilterCalls() {
    Calls calls;
    eachSpoiltPlane(calls, "BLF3CnJoint::Proc", 6, 0, [](Arena&, std::vector<GIMG<float>*> p) {
        return Run([=] {
            // Arguments 0 to 2 become the planes and 3 to 5 the guides, so a spoilt argument 4 is
            // the second guide. Both lists have to be checked to their ends for all the cases to
            // pass.
            IMG<float, 1>* planeList[3] = {p[0], p[1], p[2]};
            IMG<float, 1>* guideList[3] = {p[3], p[4], p[5]};
            const float range = 0.2f, spatial[3] = {1.0f, 1.0f, 1.0f};
            return BLF3CnJoint().Proc(planeList, guideList, &range, spatial);
        });
    });
    // Range sigma, three spatial sigmas, centre weight.
    eachNonFinite(calls, "BLF3CnJoint::Proc", 5, 0, [](Arena& a, std::vector<float> v) {
        // Three good planes are enough, as the same list is passed as planes and as guides below.
        std::vector<GIMG<float>*> p = planes(a, 3, -1, Arena::Spoilt::Released);
        return Run([=] {
            IMG<float, 1>* list[3] = {p[0], p[1], p[2]};
            BLF3CnJoint filter;
            filter.centreWeight = v[4];
            // The five values are split by position: v[0] is the range, the three floats from
            // &v[1] on are the spatial sigmas, and v[4] went into the field above. A bad value at
            // index 2 therefore reaches the filter as the second spatial sigma, with 0.5 on either
            // side.
            return filter.Proc(list, list, &v[0], &v[1]);
        });
    });

    // The 8-bit filter on raw planes of kW x kH, rows kW + 3 bytes apart.
    struct BytePlanes {
        std::vector<std::vector<unsigned char>> bytes;
        // These point into the buffers of `bytes`, so the struct must not be copied: a copy's
        // origins would still lead to the first object's bytes. It is therefore made once through
        // make_shared and kept by the arena.
        std::vector<unsigned char*> origins;
        BytePlanes(Arena& a, int count) : bytes(static_cast<std::size_t>(count)) {
            for (auto& b : bytes) {
                // Room for 16 rows of 27 bytes, 432 in all, the last three bytes of a row being
                // padding. The whole buffer is filled and watched, so a write into the padding
                // shows up as well.
                b.assign(static_cast<std::size_t>(kW + 3) * kH, 0);
                // The factor 37 is odd, so 256 neighbouring bytes all differ: index 7 gives 259,
                // stored as 3. A filter that ran on this pattern would find differences between
                // neighbours to smooth, which a flat plane would not offer.
                for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 37);
                origins.push_back(b.data());
            }
            // Watching starts after the pattern is written, since the pattern is the state that
            // has to survive the call.
            for (auto& b : bytes) a.watchBytes(b.data(), b.size());
        }
    };
    struct Case8u {
        const char* what;
        // Steps are bytes from one row to the next and counts are planes in the list, kept apart
        // for the planes and the guides so that one can be wrong while the other is right.
        int planeStep, planeCount, guideStep, guideCount;
        bool nullPlane;
        float spatialSigma, centreWeight;
    };
    const int step = kW + 3;
    // Each row departs from the good call, steps of 27, three planes, three guides, sigma 2 and
    // weight 1, in one respect. The two short steps are 23 bytes, one less than a row of 24
    // samples, which would make neighbouring rows overlap.
    const std::vector<Case8u> cases8u = {
        {"a missing plane", step, 3, step, 3, true, 2.0f, 1.0f},
        {"plane rows closer than a row", kW - 1, 3, step, 3, false, 2.0f, 1.0f},
        {"guide rows closer than a row", step, 3, kW - 1, 3, false, 2.0f, 1.0f},
        {"five planes", step, 5, step, 3, false, 2.0f, 1.0f},
        {"no guide", step, 3, step, 0, false, 2.0f, 1.0f},
        {"spatial sigma NaN", step, 3, step, 3, false, hostile::kNaN, 1.0f},
        {"spatial sigma infinite", step, 3, step, 3, false, hostile::kInf, 1.0f},
        {"centre weight NaN", step, 3, step, 3, false, 2.0f, hostile::kNaN},
        {"centre weight infinite", step, 3, step, 3, false, 2.0f, -hostile::kInf}};
    for (const Case8u& c : cases8u)
        calls.push_back({std::string("CBLFRGB, ") + c.what, 0, [=](Arena& a) {
                             // Five planes are made even for the cases that use three, so in the
                             // five-plane case all the pointers are good and the count is the one
                             // reason to refuse.
                             auto p = a.keep(std::make_shared<BytePlanes>(a, 5));
                             // The second pointer is cleared, not the first, so that a check of
                             // the first plane alone would miss it. As the same list also serves
                             // as guides, the second guide is null in this case too.
                             if (c.nullPlane) p->origins[1] = nullptr;
                             return Run([=] {
                                 return CBLFRGB(kW, kH, p->origins.data(), c.planeStep, c.planeCount,
                                                p->origins.data(), 20.0f, c.spatialSigma, c.centreWeight, c.guideStep,
                                                c.guideCount, 2);
                             });
                         }});
    return calls;
}

Calls equaliserCalls() {
    Calls calls;
    // As with the grids, proc is tried on an equaliser that has been set up. Its cases expect 2
    // for a plane and 4 for a value, while setup's own cases below expect 5.
    const auto setUp = [](Arena& a) {
        auto eq = a.keep(std::make_shared<BilateralLocalHistEq>());
        eq->setup(kW, kH, 4, 0, 0.0f, 1.0f, 0.05f, 0.05f, 0.95f, 0.5f, 0.5f);
        return eq;
    };
    eachSpoiltPlane(calls, "BilateralLocalHistEq::proc", 1, 2, [=](Arena& a, std::vector<GIMG<float>*> p) {
        auto eq = setUp(a);
        return Run([=] { return eq->proc(*p[0], 1.0f, 0.0f, 0.8f); });
    });
    // The three values take the places of 1.0, 0.0 and 0.8 in the call above, again after a good
    // setup.
    eachNonFinite(calls, "BilateralLocalHistEq::proc", 3, 4, [=](Arena& a, std::vector<float> v) {
        auto eq = setUp(a);
        GIMG<float>* p = a.image<float>(kW, kH);
        return Run([=] { return eq->proc(*p, v[0], v[1], v[2]); });
    });
    eachNonFinite(calls, "BilateralLocalHistEq::setup, output and curve", 4, 5, [](Arena& a, std::vector<float> v) {
        auto eq = a.keep(std::make_shared<BilateralLocalHistEq>());
        // The four values fill the last four places of setup. The arguments before them are the
        // ones setUp uses, so the refusal can't come from the size or the range.
        return Run([=] { return eq->setup(kW, kH, 4, 0, 0.0f, 1.0f, 0.05f, v[0], v[1], v[2], v[3]); });
    });
    return calls;
}

// smoothBase of an adjustment class: each plane spoilt, and a base range
// step beyond the finite range, leave both planes.
template <class Adjust>
void smoothBaseCalls(Calls& calls, const std::string& entry) {
    // One template serves LAdjust, SAdjust and ToneMap, which needs no common base: it asks only
    // for a field baseRangeSampling and a method smoothBase taking two planes.
    eachSpoiltPlane(calls, entry + "::smoothBase", 2, 0, [](Arena& a, std::vector<GIMG<float>*> p) {
        auto adjust = a.keep(std::make_shared<Adjust>());
        adjust->baseRangeSampling = 0.1f;
        return Run([=] {
            // smoothBase's answer, if any, is not looked at and the Run gives 0 itself. What the
            // case checks is that both planes keep their contents, the good one included.
            adjust->smoothBase(*p[0], *p[1]);
            return 0;
        });
    });
    eachNonFinite(calls, entry + "::smoothBase, range step", 1, 0, [](Arena& a, std::vector<float> v) {
        auto adjust = a.keep(std::make_shared<Adjust>());
        // Here the planes are good and the field is bad, the reverse of the cases above.
        adjust->baseRangeSampling = v[0];
        GIMG<float>* plane = a.image<float>(kW, kH);
        GIMG<float>* detail = a.image<float>(kW, kH);
        return Run([=] {
            adjust->smoothBase(*plane, *detail);
            return 0;
        });
    });
}

// The procNow and proc cases, and setCurve's, expect 2 for a bad image and 4 for a bad value.
// brightnessProc answers in the status codes of prim instead, and smoothBase cases expect the
// Run's own 0.
Calls adjustmentCalls() {
    Calls calls;
    eachSpoiltPlane(calls, "LAdjust::procNow", 1, 2,
                    [](Arena&, std::vector<GIMG<float>*> p) { return Run([=] { return LAdjust().procNow(*p[0]); }); });
    using L = LAdjust;
    // The fields are listed by hand. A float field added to the class is not tried until it is
    // added here as well, and one that procNow doesn't check makes its cases fail.
    eachNonFiniteField<L>(calls, "LAdjust::procNow",
                          {&L::eqAmount, &L::eqClip, &L::eqStrength, &L::brightness, &L::eqHigh, &L::eqLow,
                           &L::baseRangeSampling, &L::detailGain, &L::detailExponent},
                          4, [](L& l, GIMG<float>& p) { return l.procNow(p); });
    // brightnessProc is also an entry in its own right, so it has to check the field itself and
    // can't leave that to procNow. It reads brightness alone from this list, hence the single
    // field.
    eachNonFiniteField<L>(calls, "LAdjust::brightnessProc", {&L::brightness}, prim::StsBadArg,
                          [](L& l, GIMG<float>& p) { return l.brightnessProc(p); });
    // Both kinds of spoilt plane are expected to give the null-pointer status, the one with rows
    // too close together included.
    eachSpoiltPlane(calls, "LAdjust::brightnessProc", 1, prim::StsNullPtrErr, [](Arena&, std::vector<GIMG<float>*> p) {
        return Run([=] { return LAdjust().brightnessProc(*p[0]); });
    });
    smoothBaseCalls<LAdjust>(calls, "LAdjust");

    using S = SAdjust;
    eachSpoiltPlane(calls, "SAdjust::procNow", 1, 2, [](Arena&, std::vector<GIMG<float>*> p) {
        return Run([=] {
            // The object is made inside the Run and used once, so no case can see a field that
            // another one changed.
            SAdjust s;
            s.slope = 1.5f;
            return s.procNow(*p[0]);
        });
    });
    eachNonFiniteField<S>(calls, "SAdjust::procNow",
                          {&S::eqAmount, &S::eqHistoryBlend, &S::baseRangeSampling, &S::slope, &S::offset,
                           &S::highKnee, &S::lowKnee, &S::detailGain, &S::detailExponent},
                          4, [](S& s, GIMG<float>& p) { return s.procNow(p); });
    // setCurve's outputs are the knot arrays.
    for (float S::*field : {&S::slope, &S::offset, &S::highKnee, &S::lowKnee})
        for (float bad : kNonFinite)
            calls.push_back({"SAdjust::setCurve, a field" + value(bad), 4, [=](Arena& a) {
                                 auto s = a.keep(std::make_shared<SAdjust>());
                                 s->*field = bad;
                                 // sizeof measures the knots themselves only because the arrays
                                 // lie inside the object. If they became std::vector, it would
                                 // give the size of the vector object, and changed knots could go
                                 // unnoticed.
                                 a.watchBytes(s->curveLevels.data(), sizeof s->curveLevels);
                                 a.watchBytes(s->curveValues.data(), sizeof s->curveValues);
                                 // Both arguments are finite, so the spoilt field is what setCurve
                                 // has to refuse, and it must do so before it writes the first
                                 // knot.
                                 return Run([=] { return s->setCurve(0.25f, 0.25f); });
                             }});
    eachNonFinite(calls, "SAdjust::setCurve", 2, 4, [](Arena& a, std::vector<float> v) {
        auto s = a.keep(std::make_shared<SAdjust>());
        a.watchBytes(s->curveLevels.data(), sizeof s->curveLevels);
        a.watchBytes(s->curveValues.data(), sizeof s->curveValues);
        // The reverse of the field cases: the object keeps its defaults and one of the two
        // arguments is bad, the other being 0.5.
        return Run([=] { return s->setCurve(v[0], v[1]); });
    });
    smoothBaseCalls<SAdjust>(calls, "SAdjust");

    using T = ToneMap;
    eachSpoiltPlane(calls, "ToneMap::proc", 1, 2,
                    [](Arena&, std::vector<GIMG<float>*> p) { return Run([=] { return ToneMap().proc(*p[0]); }); });
    eachNonFiniteField<T>(calls, "ToneMap::proc",
                          {&T::eqAmount, &T::eqClip, &T::eqScale, &T::eqLow, &T::eqStrength, &T::baseRangeSampling,
                           &T::detailGain, &T::detailExponent},
                          4, [](T& t, GIMG<float>& p) { return t.proc(p); });
    smoothBaseCalls<ToneMap>(calls, "ToneMap");

    using U = Unsharpen;
    eachSpoiltPlane(calls, "Unsharpen::proc", 1, 2, [](Arena&, std::vector<GIMG<float>*> p) {
        return Run([=] {
            Unsharpen u;
            u.amount = 2.0f;
            return u.proc(*p[0]);
        });
    });
    eachNonFiniteField<U>(calls, "Unsharpen::proc", {&U::amount, &U::radius}, 4,
                          [](U& u, GIMG<float>& p) { return u.proc(p); });

    for (Arena::Spoilt how : kSpoilt)
        calls.push_back({"LSAdjust::proc, image " + describe(how), 2, [=](Arena& a) {
                             // LSAdjust works on one image of three channels, while
                             // eachSpoiltPlane makes single-channel planes, so the loop over the
                             // ways of spoiling is repeated here.
                             auto* image = a.spoilt<float, 3>(how, kW, kH);
                             return Run([=] { return LSAdjust().proc(*image); });
                         }});
    // Setters stand in for the member pointers used above, because some of these fields belong to
    // the nested lightness and saturation objects, and a pointer to a member of LSAdjust can't
    // name a field inside one of its members.
    const std::vector<std::pair<const char*, std::function<void(LSAdjust&, float)>>> lsFields = {
        {"sharpen amount", [](LSAdjust& l, float v) { l.sharpenAmount = v; }},
        {"sharpen radius", [](LSAdjust& l, float v) { l.sharpenRadius = v; }},
        {"hue shift", [](LSAdjust& l, float v) { l.hueShift = v; }},
        {"the lightness's brightness", [](LSAdjust& l, float v) { l.lightness.brightness = v; }},
        {"the saturation's slope", [](LSAdjust& l, float v) { l.saturation.slope = v; }}};
    for (const auto& [field, set] : lsFields)
        for (float bad : kNonFinite)
            calls.push_back({std::string("LSAdjust::proc, ") + field + value(bad), 4, [=](Arena& a) {
                                 auto ls = a.keep(std::make_shared<LSAdjust>());
                                 set(*ls, bad);
                                 auto* image = a.image<float, 3>(kW, kH);
                                 return Run([=] { return ls->proc(*image); });
                             }});
    return calls;
}

// The joint upsampler of one sample type: 2 low planes of kW/2 x kH/2 into
// 2 outputs of kW x kH under 1 guide of kW x kH, each spoilt in turn, or
// smaller than the work needs.
template <class T>
void upsamplerCalls(Calls& calls, const std::string& type) {
    const std::string entry = "CUpSampleQV2X<" + type + ">";
    struct Geometry {
        const char* what;
        // Role and index together pick one plane out of the 3 x 2 table that `call` builds. The
        // guide role has index 0 in use only, as one guide is passed.
        int role, index;  // 0 low, 1 out, 2 guide; which plane of the role
        int w, h;         // its size, when it is not spoilt
    };
    // Builds one whole call with a single plane singled out by role and index. `spoilt` is a
    // position in kSpoilt, or -1 to leave that plane sound and merely give it the size w x h.
    const auto call = [](Arena& a, int role, int index, int w, int h, int spoilt, float sigma, int planeCount) {
        GIMG<T>* p[3][2];
        // Regular sizes by role: low planes 12 x 8, outputs 24 x 16, guides 24 x 16.
        const int sizes[3][2] = {{kW / 2, kH / 2}, {kW, kH}, {kW, kH}};
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < 2; ++i) {
                const bool chosen = r == role && i == index;
                const int pw = chosen ? w : sizes[r][0], ph = chosen ? h : sizes[r][1];
                // For role 0, index 1, w = 11, h = 8 and spoilt = -1, the second low plane becomes
                // a good plane of 11 x 8, and the others take their size from the table.
                p[r][i] = chosen && spoilt >= 0 ? a.spoilt<T>(kSpoilt[spoilt], pw, ph) : a.image<T>(pw, ph);
            }
        return Run([=] {
            // Two planes repeated to fill five places, so that a count of 5 still finds a real
            // plane behind each pointer. The refusal must then come from the count and not from
            // what lies past the end of a shorter list.
            GIMG<T>* low[5] = {p[0][0], p[0][1], p[0][0], p[0][1], p[0][0]};
            GIMG<T>* out[5] = {p[1][0], p[1][1], p[1][0], p[1][1], p[1][0]};
            GIMG<T>* guides[1] = {p[2][0]};
            return CUpSampleQV2X(low, out, planeCount, guides, 1, sigma);
        });
    };
    for (int role = 0; role < 3; ++role)
        for (int spoilt = 0; spoilt < 2; ++spoilt)
            calls.push_back({entry + ", role " + std::to_string(role) + " " + describe(kSpoilt[spoilt]), 0,
                             [=](Arena& a) {
                                 const int w = role == 0 ? kW / 2 : kW, h = role == 0 ? kH / 2 : kH;
                                 // Low planes and outputs are spoilt at index 1, the guide at
                                 // index 0. Taking the second plane means that checking just the
                                 // first of a list is not enough.
                                 return call(a, role, role == 2 ? 0 : 1, w, h, spoilt, 4.0f, 2);
                             }});
    // Sound planes that are one sample too small: 11 x 8 beside a first low plane of 12 x 8, 24 x
    // 15 beside a first output of 24 x 16, and a guide 23 wide where twice the low width is 24.
    // Accepting one would mean reading or writing past a row or past the last row.
    const Geometry small[] = {{"a second low plane below the grid", 0, 1, kW / 2 - 1, kH / 2},
                              {"a second output below the first", 1, 1, kW, kH - 1},
                              {"a guide below twice the grid", 2, 0, kW - 1, kH}};
    for (const Geometry& g : small)
        calls.push_back({entry + ", " + g.what, 0,
                         [=](Arena& a) { return call(a, g.role, g.index, g.w, g.h, -1, 4.0f, 2); }});
    // The size given for the chosen plane is its regular 12 x 8 and -1 spoils nothing, so all
    // planes are in order and the count of 5 is what differs.
    calls.push_back({entry + ", five planes", 0, [=](Arena& a) { return call(a, 0, 0, kW / 2, kH / 2, -1, 4.0f, 5); }});
    for (float bad : kNonFinite)
        calls.push_back({entry + ", sigma" + value(bad), 0,
                         [=](Arena& a) { return call(a, 0, 0, kW / 2, kH / 2, -1, bad, 2); }});
    calls.push_back({entry + " without a low plane list", 0, [](Arena& a) {
                         GIMG<T>* out = a.image<T>(kW, kH);
                         GIMG<T>* guide = a.image<T>(kW, kH);
                         return Run([=] {
                             GIMG<T>* outs[1] = {out};
                             GIMG<T>* guides[1] = {guide};
                             // The cast gives the null pointer the type of a plane list, and with
                             // it the sample type T, which a bare nullptr doesn't carry.
                             return CUpSampleQV2X(static_cast<GIMG<T>* const*>(nullptr), outs, 1, guides, 1, 4.0f);
                         });
                     }});
}

Calls solverCalls() {
    Calls calls;
    upsamplerCalls<unsigned char>(calls, "unsigned char");
    upsamplerCalls<float>(calls, "float");
    upsamplerCalls<unsigned short>(calls, "unsigned short");
    upsamplerCalls<short>(calls, "short");

    // A 2 x 2 diagonal system in one-based upper-triangle rows.
    struct System {
        // The solution is x = (0.5, 0.25), from 2x = 1 and 4x = 1. The start (0.25, 0.5) is
        // deliberately different, so a solver that took even one step would change x and be
        // noticed; starting at the solution would hide it.
        double values[2] = {2.0, 4.0}, rhs[2] = {1.0, 1.0}, x[2] = {0.25, 0.5}, work[8] = {};
        // Row 1 begins at entry 1, row 2 at entry 2, and the final 3 is one past the last entry.
        // Each row holds just its diagonal, in columns 1 and 2.
        int rowIndex[3] = {1, 2, 3}, columns[2] = {1, 2};
    };
    using Solve = int (*)(int, const double*, const int*, const int*, const double*, double*, double, double*, int);
    for (const auto& [name, solve] : {std::pair<const char*, Solve>{"pcgSolve", pcgSolve}, {"cgSolve", cgSolve}})
        for (float bad : kNonFinite)
            calls.push_back({std::string(name) + ", tolerance" + value(bad), -1, [=, solve = solve](Arena& a) {
                                 auto s = a.keep(std::make_shared<System>());
                                 // x is both the starting point and the result, so it is what a
                                 // refused call must leave alone. The scratch in `work` is not
                                 // watched.
                                 a.watchBytes(s->x, sizeof s->x);
                                 return Run([=] {
                                     return solve(2, s->values, s->rowIndex, s->columns, s->rhs, s->x, bad, s->work,
                                                  10);
                                 });
                             }});

    // proc takes pointers, so a null is a possible argument besides the spoilt planes; the case
    // after this one covers it for the input.
    eachSpoiltPlane(calls, "WlsSolver::proc", 3, 0, [](Arena& a, std::vector<GIMG<float>*> p) {
        auto solver = a.keep(std::make_shared<WlsSolver>());
        return Run([=] { return solver->proc(p[0], p[1], p[2], true, 5, 0.5f, 1.2f); });
    });
    calls.push_back({"WlsSolver::proc without an input", 0, [](Arena& a) {
                         auto solver = a.keep(std::make_shared<WlsSolver>());
                         GIMG<float>* out = a.image<float>(kW, kH);
                         // One plane stands in for the other two arguments, which is enough
                         // because the null input has to be refused before they are used.
                         return Run([=] { return solver->proc(nullptr, out, out, false, 5, 0.5f, 1.2f); });
                     }});
    eachNonFinite(calls, "WlsSolver::proc, lambda and alpha", 2, 0, [](Arena& a, std::vector<float> v) {
        auto solver = a.keep(std::make_shared<WlsSolver>());
        std::vector<GIMG<float>*> p = planes(a, 3, -1, Arena::Spoilt::Released);
        return Run([=] { return solver->proc(p[0], p[1], p[2], false, 5, v[0], v[1]); });
    });
    eachNonFinite(calls, "WlsSolver::solve, lambda and alpha", 2, 0, [](Arena& a, std::vector<float> v) {
        auto solver = a.keep(std::make_shared<WlsSolver>());
        // The solver is sized for 4 x 3 first, matching the dimensions given to solve, so that a
        // difference in size can't be the reason for the refusal.
        solver->resize(4, 3);
        // One block of 36 doubles holds three arrays of 4 * 3 = 12 values, starting at 0, 12 and
        // 24. Watching the block as a whole covers the two arrays passed first as well as the
        // last.
        auto data = a.keep(std::make_shared<std::array<double, 36>>());
        data->fill(0.5);
        a.watchBytes(data->data(), sizeof(double) * 36);
        return Run([=] {
            return solver->solve(data->data(), data->data() + 12, 4, 3, data->data() + 24, v[0], v[1], 5);
        });
    });
    calls.push_back({"WlsSolver::solve without arrays", 0, [](Arena& a) {
                         auto solver = a.keep(std::make_shared<WlsSolver>());
                         solver->resize(4, 3);
                         // Sized like the case before, so the null arrays are the one fault. They
                         // must be noticed before the first element is touched.
                         return Run([=] { return solver->solve(nullptr, nullptr, 4, 3, nullptr, 0.5, 1.2, 5); });
                     }});
    // The expected 120 can't be the Run's return value, which is 0. The case passes only if resize
    // leaves the Run without returning, as an exception does.
    calls.push_back({"WlsSolver::resize, a system beyond 32-bit counts", 120, [](Arena& a) {
                         auto solver = a.keep(std::make_shared<WlsSolver>());
                         return Run([=] {
                             // Each side fits in an int easily, but together they ask for 2^40
                             // unknowns, which no 32-bit count can hold.
                             solver->resize(1 << 20, 1 << 20);
                             return 0;
                         });
                     }});
    calls.push_back({"powArray without arrays", 0, [](Arena&) {
                         return Run([] {
                             // The length is 4, not 0, so there is work to do and the null arrays
                             // matter: a loop that started would read through a null pointer. The
                             // Run's 0 shows merely that the call came back.
                             powArray(4, nullptr, 2, nullptr);
                             return 0;
                         });
                     }});

    for (int i = 0; i < 2; ++i)
        for (Arena::Spoilt how : kSpoilt)
            calls.push_back({"DetailPyr::build, base " + std::to_string(i) + " " + describe(how), 1, [=](Arena& a) {
                                 // The pyramid takes unsigned short planes, so these are made one
                                 // by one instead of through `planes`. The one at position i is
                                 // spoilt and the other is good, and it has to stay unchanged as
                                 // well.
                                 GIMG<unsigned short>* guide = i == 0 ? a.spoilt<unsigned short>(how, kW, kH)
                                                                      : a.image<unsigned short>(kW, kH);
                                 GIMG<unsigned short>* result = i == 1 ? a.spoilt<unsigned short>(how, kW, kH)
                                                                       : a.image<unsigned short>(kW, kH);
                                 auto pyr = a.keep(std::make_shared<DetailPyr>());
                                 return Run([=] { return pyr->build(guide, result, 2); });
                             }});
    // Both planes are sound, but one is 24 samples wide and the other 22. Walking both with the
    // guide's width would run past the rows of the result.
    calls.push_back({"DetailPyr::build, bases of two sizes", 1, [](Arena& a) {
                         GIMG<unsigned short>* guide = a.image<unsigned short>(kW, kH);
                         GIMG<unsigned short>* result = a.image<unsigned short>(kW - 2, kH);
                         auto pyr = a.keep(std::make_shared<DetailPyr>());
                         return Run([=] { return pyr->build(guide, result, 2); });
                     }});
    return calls;
}

Calls detailAdjustCalls() {
    Calls calls;
    // Each step with `count` amounts on one image (chromaAdjust two, hlsAdjust three).
    using Step = std::function<void(DetailAdjust&, IMG<float, 1>**, const std::vector<float>&)>;
    // Describes a step so that two generic loops can test them all: how many images and amounts it
    // takes, and a wrapper that spreads a list and a vector over its real parameters.
    struct StepOf {
        const char* name;
        // `amounts` must match the highest index the wrapper reads: detailCurve has 6 and reads
        // v[0] to v[5]. A smaller number would make the wrapper read past the end of the vector,
        // and a larger one would test values that never reach the step.
        int images, amounts;
        Step step;
    };
    // The expected answer is 0 for all of these, given by the Run itself, so the cases rest on the
    // images staying as they were.
    const StepOf steps[] = {
        {"toneCurve", 1, 4, [](DetailAdjust& d, IMG<float, 1>** p, const std::vector<float>& v) {
             d.toneCurve(p[0], v[0], v[1], v[2], v[3]);
         }},
        {"shadowsHighlights", 1, 2,
         [](DetailAdjust& d, IMG<float, 1>** p, const std::vector<float>& v) {
             d.shadowsHighlights(p[0], v[0], v[1]);
         }},
        {"detailCurve", 1, 6, [](DetailAdjust& d, IMG<float, 1>** p, const std::vector<float>& v) {
             d.detailCurve(p[0], v[0], v[1], v[2], v[3], v[4], v[5]);
         }},
        {"chromaAdjust", 2, 5, [](DetailAdjust& d, IMG<float, 1>** p, const std::vector<float>& v) {
             d.chromaAdjust(p[0], p[1], v[0], v[1], v[2], v[3], v[4]);
         }},
        {"levelsCurve", 1, 4, [](DetailAdjust& d, IMG<float, 1>** p, const std::vector<float>& v) {
             d.levelsCurve(p[0], v[0], v[1], v[2], v[3]);
         }},
        {"hlsAdjust", 3, 3, [](DetailAdjust& d, IMG<float, 1>** p, const std::vector<float>& v) {
             d.hlsAdjust(p, v[0], v[1], v[2]);
         }}};
    for (const StepOf& s : steps) {
        const std::string entry = std::string("DetailAdjust::") + s.name;
        const Step step = s.step;
        const int amounts = s.amounts;
        eachSpoiltPlane(calls, entry, s.images, 0, [=](Arena& a, std::vector<GIMG<float>*> p) {
            auto d = a.keep(std::make_shared<DetailAdjust>());
            return Run([=] {
                // The steps take an array of IMG<float, 1>*, so the pointers are converted one by
                // one into a list that lives as long as the call.
                std::vector<IMG<float, 1>*> list(p.begin(), p.end());
                // The good amounts are 0.3 here and, through the last argument, in the non-finite
                // cases below, so both loops start from the same call.
                step(*d, list.data(), std::vector<float>(static_cast<std::size_t>(amounts), 0.3f));
                return 0;
            });
        });
        eachNonFinite(calls, entry, amounts, 0, [=, images = s.images](Arena& a, std::vector<float> v) {
            auto d = a.keep(std::make_shared<DetailAdjust>());
            // As many good planes as the step has images, none of them spoilt: three for
            // hlsAdjust, two for chromaAdjust and one for the rest.
            std::vector<GIMG<float>*> p = planes(a, images, -1, Arena::Spoilt::Released);
            return Run([=] {
                std::vector<IMG<float, 1>*> list(p.begin(), p.end());
                step(*d, list.data(), v);
                return 0;
            });
        }, 0.3f);
    }
    calls.push_back({"DetailAdjust::chromaAdjust, v below u", 0, [](Arena& a) {
                         GIMG<float>* u = a.image<float>(kW, kH);
                         // v has 15 rows against the 16 of u. Both are sound planes, so the fault
                         // shows only when their sizes are compared.
                         GIMG<float>* v = a.image<float>(kW, kH - 1);
                         auto d = a.keep(std::make_shared<DetailAdjust>());
                         return Run([=] {
                             d->chromaAdjust(u, v, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f);
                             return 0;
                         });
                     }});
    return calls;
}

// A decomposition of an 8 x 6 image: six planes with their margins, a host
// image to read and one to write, all watched.
struct Decomposition {
    static constexpr int kImageW = 8, kImageH = 6;
    // Bytes from one row to the next: the image and a margin on both sides, two bytes a sample,
    // and four bytes of padding. It is declared ahead of `storage` because members are initialised
    // in the order of declaration and the size of the storage is computed from it.
    int step = (kImageW + 2 * Details::kMargin) * 2 + 4;
    // All six planes in one block, one behind the other. A plane takes step / 2 samples times the
    // image's rows plus both margins, so the step has to stay even.
    std::vector<std::int16_t> storage;
    // Three bytes a pixel without padding: rows of 24 bytes, 144 bytes in all. Source and
    // destination are filled with different values, so copying one over the other would be seen.
    std::vector<std::uint8_t> source, destination;
    // Holds raw pointers into `storage`. A copied Decomposition would have planes that lead back
    // to the original's samples, so the cases make one through make_shared and pass it by pointer.
    Details d;
    explicit Decomposition(Arena& a)
        : storage(static_cast<std::size_t>(6) * step / 2 * (kImageH + 2 * Details::kMargin), 100),
          source(3 * kImageW * kImageH, 90),
          destination(3 * kImageW * kImageH, 0xA5) {
        d.width = kImageW;
        d.height = kImageH;
        d.step = step;
        for (int i = 0; i < 6; ++i)
            d.planes[i] = storage.data() + static_cast<std::size_t>(i) * step / 2 * (kImageH + 2 * Details::kMargin);
        // The block is watched whole, margins and padding included. The spoilers that run later
        // change fields of `d` alone and leave these bytes as registered.
        a.watchBytes(storage.data(), storage.size() * sizeof(std::int16_t));
        a.watchBytes(source.data(), source.size());
        a.watchBytes(destination.data(), destination.size());
    }
    // The defaults make up the good call, and a case overrides the one argument it is about. The
    // default tile of 64 is larger than the 8 x 6 image.
    int decompose(const float lambda[3], int tile = 64, int rowBytes = 3 * kImageW, bool noSource = false) {
        const float alpha[3] = {1.2f, 1.2f, 1.2f}, overlap[3] = {0.1f, 0.1f, 0.1f};
        return d.decompose({nullptr, nullptr, nullptr, nullptr, nullptr},
                           {1, noSource ? nullptr : source.data(), rowBytes}, lambda, alpha, tile, overlap);
    }
    // The counterpart of decompose for writing: the region is the whole image, and the defaults
    // again are the values of the good call.
    int render(const float gain[3], float p0 = 0.1f, int rowBytes = 3 * kImageW, bool noDestination = false) {
        const float zeros[3] = {0.0f, 0.0f, 0.0f};
        return d.procResult({1, noDestination ? nullptr : destination.data(), rowBytes}, {0, 0, kImageW, kImageH, 1},
                            gain, zeros, zeros, p0, 0, 0, 0, 0, 0, 0, 0, 0);
    }
};

Calls detailsCalls() {
    Calls calls;
    // Used both as the lambdas of decompose and as the gains of procResult. The cases capture it
    // by value, so the pointer they pass leads into their own copy and not to this local array.
    const float fine[3] = {0.5f, 2.0f, 8.0f};
    const std::array<float, 3> lambda = {0.5f, 2.0f, 8.0f};
    // Each of these damages a finished decomposition, and the loop below tries all three on
    // decompose, procResult and comL3, which makes nine cases.
    const std::vector<std::pair<std::string, std::function<void(Decomposition&)>>> spoilers = {
        {"a plane missing", [](Decomposition& c) { c.d.planes[3] = nullptr; }},
        {"plane rows closer than a row", [](Decomposition& c) { c.d.step = 2 * (8 + 2 * Details::kMargin) - 2; }},
        {"no image", [](Decomposition& c) { c.d.width = 0; }}};
    // The damage is done in the preparation, after the constructor has registered its buffers.
    // decompose and procResult answer with -2, comL3 with -1.
    for (const auto& [what, spoil] : spoilers) {
        calls.push_back({"Details::decompose, " + what, -2, [=](Arena& a) {
                             auto c = a.keep(std::make_shared<Decomposition>(a));
                             spoil(*c);
                             return Run([=] { return c->decompose(lambda.data()); });
                         }});
        calls.push_back({"Details::procResult, " + what, -2, [=](Arena& a) {
                             auto c = a.keep(std::make_shared<Decomposition>(a));
                             spoil(*c);
                             return Run([=] { return c->render(fine); });
                         }});
        calls.push_back({"Details::comL3, " + what, -1, [=](Arena& a) {
                             auto c = a.keep(std::make_shared<Decomposition>(a));
                             spoil(*c);
                             return Run([=] { return c->d.comL3(64, 10, 0.5f, 1.2f, 0.1f); });
                         }});
    }
    calls.push_back({"Details::decompose without source pixels", -2, [=](Arena& a) {
                         auto c = a.keep(std::make_shared<Decomposition>(a));
                         // 24 is the good row size, 3 bytes for each of 8 pixels. It is spelt out
                         // only to reach the last parameter, which takes the source pixels away.
                         return Run([=] { return c->decompose(fine, 64, 24, true); });
                     }});
    calls.push_back({"Details::decompose, source rows closer than a row", -2, [=](Arena& a) {
                         auto c = a.keep(std::make_shared<Decomposition>(a));
                         // 23 bytes are one short of a row, so each row would begin inside the one
                         // before it.
                         return Run([=] { return c->decompose(fine, 64, 23); });
                     }});
    calls.push_back({"Details::decompose, tile 0", -2, [=](Arena& a) {
                         auto c = a.keep(std::make_shared<Decomposition>(a));
                         // A tile without extent can't cover the image however many are laid, so
                         // it is refused like a bad pointer, with -2.
                         return Run([=] { return c->decompose(fine, 0); });
                     }});
    eachNonFinite(calls, "Details::decompose, lambda", 3, -2, [](Arena& a, std::vector<float> v) {
        auto c = a.keep(std::make_shared<Decomposition>(a));
        return Run([=] { return c->decompose(v.data()); });
    });
    calls.push_back({"Details::procResult without destination pixels", -2, [=](Arena& a) {
                         auto c = a.keep(std::make_shared<Decomposition>(a));
                         return Run([=] { return c->render(fine, 0.1f, 24, true); });
                     }});
    calls.push_back({"Details::procResult, destination rows closer than a row", -2, [=](Arena& a) {
                         auto c = a.keep(std::make_shared<Decomposition>(a));
                         return Run([=] { return c->render(fine, 0.1f, 23); });
                     }});
    eachNonFinite(calls, "Details::procResult, gain", 3, -2, [](Arena& a, std::vector<float> v) {
        auto c = a.keep(std::make_shared<Decomposition>(a));
        // The gains are read from the Run's own copy of v, and the base tone keeps its default of
        // 0.1.
        return Run([=] { return c->render(v.data()); });
    });
    eachNonFinite(calls, "Details::procResult, base tone", 1, -2, [=](Arena& a, std::vector<float> v) {
        auto c = a.keep(std::make_shared<Decomposition>(a));
        // Here the gains are good and the base tone is the one bad value.
        return Run([=] { return c->render(fine, v[0]); });
    });
    return calls;
}

// The effect's area opening, which the filters' flattening shares.
Calls areaOpeningCalls() {
    // areaFilter answers 7 when its image is refused, whereas areaOpening and areaOpeningInPlace
    // answer 0, which is compared after a cast to int.
    Calls calls;
    using Byte = unsigned char;
    calls.push_back({"MaxTreeFilter::areaFilter without an image", 7,
                     [](Arena&) { return Run([] { return MaxTreeFilter().areaFilter(nullptr); }); }});
    for (Arena::Spoilt how : kSpoilt)
        calls.push_back({"MaxTreeFilter::areaFilter, image " + describe(how), 7, [=](Arena& a) {
                             GIMG<Byte>* image = a.spoilt<Byte>(how, kW, kH);
                             return Run([=] {
                                 MaxTreeFilter f;
                                 // Set on a filter local to the Run, so the image is what is wrong
                                 // with the call and not an area left at its default.
                                 f.area = 20.0;
                                 return f.areaFilter(image);
                             });
                         }});
    const auto open = [](GIMG<Byte>* src, GIMG<Byte>* out, int count) {
        return Run([=] {
            MaxTreeWorkspace memory;
            // The array has three entries so that a count of 3 stays inside it. The first two
            // write to the same plane with areas 20 and 40, and the third is empty. With a count
            // of 2, a spoilt `out` is therefore bad in both outputs.
            const AreaOpeningOutput outputs[3] = {{20, out->data, out->step}, {40, out->data, out->step}, {}};
            // Width and height are given as kW and kH, not taken from the plane, so areaOpening
            // can tell a spoilt plane only by its data pointer and its step.
            return static_cast<int>(areaOpening(src->data, src->step, kW, kH, false, true, outputs, count, memory));
        });
    };
    for (Arena::Spoilt how : kSpoilt) {
        calls.push_back({"areaOpening, plane " + describe(how), 0, [=](Arena& a) {
                             return open(a.spoilt<Byte>(how, kW, kH), a.image<Byte>(kW, kH), 1);
                         }});
        // The source is good and has to stay unchanged although the fault lies in the output.
        calls.push_back({"areaOpening, output " + describe(how), 0, [=](Arena& a) {
                             return open(a.image<Byte>(kW, kH), a.spoilt<Byte>(how, kW, kH), 2);
                         }});
    }
    // Both planes are sound; the count of 3 is what this case adds to the calls above.
    calls.push_back({"areaOpening, three outputs", 0,
                     [=](Arena& a) { return open(a.image<Byte>(kW, kH), a.image<Byte>(kW, kH), 3); }});
    calls.push_back({"areaOpeningInPlace without an image", 0, [](Arena&) {
                         return Run([] {
                             MaxTreeWorkspace memory;
                             return static_cast<int>(areaOpeningInPlace(nullptr, 20, false, true, memory));
                         });
                     }});
    return calls;
}

// Each group is a test of its own, so a failure names the family of entries it came from. The list
// is built first and then handed over, and the planes come into being later, when a case is given
// its arena.
TEST(FilterEntries, GridsAndSplitsRefuseHostileCalls) { hostile::expectRefusedUntouched(gridCalls()); }
TEST(FilterEntries, DirectFiltersRefuseHostileCalls) { hostile::expectRefusedUntouched(directFilterCalls()); }
TEST(FilterEntries, EqualiserRefusesHostileCalls) { hostile::expectRefusedUntouched(equaliserCalls()); }
TEST(FilterEntries, AdjustmentsRefuseHostileCalls) { hostile::expectRefusedUntouched(adjustmentCalls()); }
TEST(FilterEntries, UpsamplersAndSolversRefuseHostileCalls) { hostile::expectRefusedUntouched(solverCalls()); }
TEST(FilterEntries, DetailStepsRefuseHostileCalls) { hostile::expectRefusedUntouched(detailAdjustCalls()); }
TEST(FilterEntries, DetailEnhancementRefusesHostileCalls) { hostile::expectRefusedUntouched(detailsCalls()); }
TEST(FilterEntries, AreaOpeningRefusesHostileCalls) { hostile::expectRefusedUntouched(areaOpeningCalls()); }

}  // namespace
