// The stored coefficient tables of the 3-D DCT denoiser.
//
// Only row 0 and the diagonal of each table are given. Entry (r, c) with
// r <= c lies on the way from row 0 to the diagonal along column c, taken
// log-linearly: row0[c]^(1 - r / c) * diag[c]^(r / c). It reproduces both
// given lines exactly, falls with frequency where they do, and the table is
// made symmetric by mirroring.
#include <cmath>

#include "qvenhlib/denoise/denoise3dct.h"

namespace qv {
namespace {

// Both arrays below are sized by these counts, and storedTable checks its indexes against them. A
// set or level left out of the braces would be filled with zeros without a compile error.
constexpr int kSets = 5;
constexpr int kLevels = 4;

// [set][level][column], sets of strength 0, 0.5, 1.0, 1.5, 2.0.
constexpr float kRow0[kSets][kLevels][8] = {
    {{0.3841f, 0.5160f, 0.6561f, 0.8171f, 0.9125f, 0.9826f, 0.9849f, 0.9828f},
     {0.1404f, 0.1969f, 0.2600f, 0.3096f, 0.3197f, 0.2973f, 0.2563f, 0.2188f},
     {0.0661f, 0.0927f, 0.1216f, 0.1453f, 0.1499f, 0.1309f, 0.1063f, 0.0848f},
     {0.1187f, 0.1126f, 0.1052f, 0.0916f, 0.0796f, 0.0643f, 0.0510f, 0.0405f}},
    {{0.2982f, 0.4143f, 0.5357f, 0.6394f, 0.6825f, 0.6714f, 0.6250f, 0.5841f},
     {0.1314f, 0.1863f, 0.2418f, 0.2895f, 0.3003f, 0.2633f, 0.2147f, 0.1764f},
     {0.0638f, 0.0914f, 0.1198f, 0.1416f, 0.1461f, 0.1272f, 0.1018f, 0.0815f},
     {0.1183f, 0.1113f, 0.1048f, 0.0920f, 0.0795f, 0.0640f, 0.0497f, 0.0393f}},
    {{0.1589f, 0.2429f, 0.2996f, 0.2891f, 0.2183f, 0.1389f, 0.0708f, 0.0300f},
     {0.1116f, 0.1619f, 0.2130f, 0.2405f, 0.2294f, 0.1741f, 0.1192f, 0.0761f},
     {0.0618f, 0.0889f, 0.1171f, 0.1361f, 0.1367f, 0.1141f, 0.0872f, 0.0644f},
     {0.1152f, 0.1105f, 0.1034f, 0.0915f, 0.0779f, 0.0625f, 0.0487f, 0.0377f}},
    {{0.1076f, 0.1598f, 0.1694f, 0.1247f, 0.0630f, 0.0273f, 0.0159f, 0.0074f},
     {0.0878f, 0.1328f, 0.1712f, 0.1757f, 0.1437f, 0.0984f, 0.0557f, 0.0258f},
     {0.0572f, 0.0836f, 0.1090f, 0.1252f, 0.1214f, 0.0974f, 0.0699f, 0.0467f},
     {0.1173f, 0.1097f, 0.1026f, 0.0897f, 0.0744f, 0.0609f, 0.0464f, 0.0353f}},
    {{0.0783f, 0.1055f, 0.0907f, 0.0493f, 0.0168f, 0.0096f, 0.0078f, 0.0046f},
     {0.0720f, 0.1099f, 0.1328f, 0.1243f, 0.0897f, 0.0479f, 0.0231f, 0.0086f},
     {0.0513f, 0.0754f, 0.0986f, 0.1120f, 0.1021f, 0.0785f, 0.0520f, 0.0315f},
     {0.1138f, 0.1062f, 0.0997f, 0.0871f, 0.0721f, 0.0563f, 0.0429f, 0.0318f}},
};

// Element c is entry (c, c). Element 0 describes the same entry as element 0 of kRow0, so the two
// must stay equal: in set 0, level 0 both are 0.3841.
constexpr float kDiagonal[kSets][kLevels][8] = {
    {{0.3841f, 0.6243f, 0.8022f, 0.9601f, 0.9979f, 1.0109f, 0.9851f, 0.9977f},
     {0.1404f, 0.2369f, 0.3023f, 0.3062f, 0.2602f, 0.1915f, 0.1375f, 0.1025f},
     {0.0661f, 0.1122f, 0.1389f, 0.1381f, 0.1107f, 0.0751f, 0.0491f, 0.0326f},
     {0.1187f, 0.1057f, 0.0916f, 0.0742f, 0.0559f, 0.0349f, 0.0222f, 0.0137f}},
    {{0.2982f, 0.4963f, 0.6340f, 0.6515f, 0.5817f, 0.4777f, 0.3898f, 0.3415f},
     {0.1314f, 0.2250f, 0.2832f, 0.2815f, 0.2228f, 0.1550f, 0.1017f, 0.0664f},
     {0.0638f, 0.1121f, 0.1391f, 0.1374f, 0.1057f, 0.0718f, 0.0451f, 0.0282f},
     {0.1183f, 0.1039f, 0.0921f, 0.0726f, 0.0524f, 0.0350f, 0.0221f, 0.0135f}},
    {{0.1589f, 0.2830f, 0.2961f, 0.1937f, 0.0801f, 0.0246f, 0.0062f, 0.0011f},
     {0.1116f, 0.1914f, 0.2283f, 0.1995f, 0.1370f, 0.0714f, 0.0333f, 0.0132f},
     {0.0618f, 0.1078f, 0.1335f, 0.1249f, 0.0956f, 0.0595f, 0.0337f, 0.0190f},
     {0.1152f, 0.1041f, 0.0896f, 0.0714f, 0.0516f, 0.0338f, 0.0205f, 0.0121f}},
    {{0.1076f, 0.1666f, 0.1205f, 0.0439f, 0.0086f, 0.0016f, 0.0004f, 0.0001f},
     {0.0878f, 0.1535f, 0.1736f, 0.1287f, 0.0657f, 0.0239f, 0.0071f, 0.0015f},
     {0.0572f, 0.0987f, 0.1208f, 0.1098f, 0.0738f, 0.0448f, 0.0220f, 0.0100f},
     {0.1173f, 0.1047f, 0.0922f, 0.0696f, 0.0477f, 0.0317f, 0.0181f, 0.0106f}},
    {{0.0783f, 0.0962f, 0.0456f, 0.0089f, 0.0012f, 0.0003f, 0.0001f, 0.0000f},
     {0.0720f, 0.1275f, 0.1253f, 0.0704f, 0.0250f, 0.0065f, 0.0013f, 0.0002f},
     {0.0513f, 0.0910f, 0.1115f, 0.0935f, 0.0581f, 0.0299f, 0.0122f, 0.0044f},
     {0.1138f, 0.0997f, 0.0851f, 0.0653f, 0.0455f, 0.0285f, 0.0157f, 0.0083f}},
};

// Holds the tables expanded to 8 by 8, so a lookup needs no pow. Being symmetric, each reads the
// same by rows or by columns.
struct StoredTables {
    float table[kSets][kLevels][64];

    StoredTables() {
        for (int s = 0; s < kSets; ++s)
            for (int l = 0; l < kLevels; ++l) fill(kRow0[s][l], kDiagonal[s][l], table[s][l]);
    }

    // Visits the 36 entries with r <= c and writes each with its mirror, which together set all 64
    // elements of out. The inputs must not be negative, since pow of a negative base with a
    // fractional exponent gives NaN.
    static void fill(const float* row0, const float* diagonal, float* out) {
        for (int c = 0; c < 8; ++c)
            for (int r = 0; r <= c; ++r) {
                // The end points are taken as given, not through pow.
                float v = row0[c];
                // Testing the diagonal first also catches r = c = 0, so the division below never
                // has c = 0.
                if (r == c) {
                    v = diagonal[c];
                } else if (r > 0) {
                    // Without the cast this would be an integer division, giving 0 for every r
                    // below c.
                    const double t = static_cast<double>(r) / c;
                    // In set 0, level 0, r = 1 and c = 2 give t = 0.5 and sqrt(0.6561 * 0.8022),
                    // about 0.7255. A zero on the diagonal, as in column 7 of set 4, level 0,
                    // makes the entries strictly between it and row 0 zero too.
                    v = static_cast<float>(std::pow(static_cast<double>(row0[c]), 1.0 - t) *
                                           std::pow(static_cast<double>(diagonal[c]), t));
                }
                // Entry (1, 2) goes to out[10] here and to out[17] below; on the diagonal both
                // writes hit the same element.
                out[8 * r + c] = v;
                out[8 * c + r] = v;
            }
    }
};

}  // namespace

// An index out of range gives null, so callers must check before reading. The table stays owned
// here and must not be freed.
const float* CDenoise3DCT::storedTable(int set, int level) {
    if (set < 0 || set >= kSets || level < 0 || level >= kLevels) return nullptr;
    // Built once, on the first call with valid indexes; the language makes that initialisation
    // thread-safe, and the returned pointers stay valid until the program ends.
    static const StoredTables tables;
    return tables.table[set][level];
}

}  // namespace qv
