/*
 * Fills a parameter record from a stream of random numbers and supplies a clock-seeded stream for
 * it. Each field takes one coin and value pair, maps the value into its range and rounds it. The
 * pairs are consumed in statement order, so moving, adding or removing a field changes what later
 * fields get from the same stream.
 */
#include "window/randomparams.h"

#include <QTime>
#include <cmath>
#include <cstdlib>

namespace {

// Two decimals, halves away from zero for positive values and cut toward zero
// for negative ones, as trunc(100 v + 0.5) / 100 does.
double twoDecimals(double v) { return std::trunc(100.0 * v + 0.5) / 100.0; }

std::int32_t cutToInt(double v) { return static_cast<std::int32_t>(std::trunc(twoDecimals(v))); }

// The coin and the value of one field.
struct Draw {
    double coin;
    double u;
    // A coin of exactly 0.5 counts as low.
    bool high() const { return coin > 0.5; }
};

}  // namespace

void drawRandomParams(piParam& p, const RandomDraw& draw) {
    const auto next = [&draw] {
        const double coin = draw();
        // Fields that ignore the coin still use it up, which keeps the pairs aligned.
        return Draw{coin, draw()};
    };
    Draw d = next();
    p.colorspace = cutToInt(d.u + 0.5);
    d = next();
    p.tessoraSize = twoDecimals(d.u);
    d = next();
    p.featureBoost = twoDecimals(10.0 * d.u);
    d = next();
    p.detailsStrength = twoDecimals(d.u + d.u);
    d = next();
    // With u = 0.5, a high coin gives 3.0 and a low one 0.6.
    p.detailsBoost = twoDecimals(d.high() ? 1.0 + 4.0 * d.u : 0.2 + 0.8 * d.u);
    d = next();
    p.detailsSize = twoDecimals(d.high() ? 0.2 + 0.8 * d.u : 0.2 * d.u);
    d = next();
    p.removeSmall = twoDecimals(0.5 * d.u);
    d = next();
    p.removeWeak = twoDecimals(d.high() ? 0.1 + 0.9 * d.u : 0.1 * d.u);
    // Contrast is drawn before brightness although it follows it in the record.
    d = next();
    p.contrast = twoDecimals(d.high() ? 1.0 + 3.0 * d.u : d.u);
    d = next();
    // The low half is negative, where rounding cuts toward zero: u = 0.25 gives -0.75, stored as
    // -0.74.
    p.brightness = twoDecimals(d.high() ? d.u : d.u - 1.0);
    d = next();
    p.saturation = twoDecimals(d.high() ? 1.0 + 3.0 * d.u : d.u);
    d = next();
    p.saturationBoost = twoDecimals(d.high() ? 1.0 + 4.0 * d.u : 0.2 + 0.8 * d.u);
    d = next();
    // Yields 0 to 7, with both ends about half as likely as the values between.
    p.edgeType = cutToInt(7.0 * d.u + 0.5);
    d = next();
    p.inverseEdgeColor = cutToInt(d.u + 0.5);
    d = next();
    p.edgeStrength = twoDecimals(5.0 * d.u);
    d = next();
    p.tessoraEdge = twoDecimals(d.high() ? 0.3 + 0.7 * d.u : 0.3 * d.u);
    d = next();
    p.reduceWeak = twoDecimals(d.high() ? 10.0 + 90.0 * d.u : 10.0 * d.u);
    d = next();
    p.reduceSmall = twoDecimals(d.high() ? 0.2 + 0.8 * d.u : 0.2 * d.u);
    d = next();
    p.fattenEdge = twoDecimals(10.0 * d.u);
}

// The returned callable holds no state: it draws from the process-wide rand() sequence, which
// other rand() or srand() calls also move.
RandomDraw clockSeededDraw() {
    std::srand(static_cast<unsigned>(QTime::currentTime().msec()));
    return [] { return std::rand() / 2147483647.0; };
}
