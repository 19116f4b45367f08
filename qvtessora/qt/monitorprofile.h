// The ICC profile of the display that contains a point of the desktop.
#pragma once

#include <QByteArray>

// Fills profile with the bytes and returns their length, or clears it and
// returns 0 when no display contains the point or the display has no
// profile. Under X11 the profile is the root window's "_ICC_PROFILE"
// property ("_ICC_PROFILE_n" for the n-th further display); elsewhere there
// is none, which the conversion takes as sRGB.
int qvGetMonitorIccProfile(QByteArray& profile, int x, int y);
