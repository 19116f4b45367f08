/*
 * Finds the screen under a point, derives a property name from its index and reads that property
 * from the X root window over Qt's own connection. The output is cleared first, so each early
 * return leaves it empty.
 */
#include "monitorprofile.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <memory>

namespace {

// A profile larger than this is taken as damaged.
constexpr std::uint32_t kMaxProfileBytes = 16u << 20;

// Xcb replies come from malloc, so they need free, not delete.
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};

// Null without an application or on a platform other than X11. Qt owns the connection; don't close
// it.
xcb_connection_t* x11Connection() {
    auto* app = qGuiApp;
    if (!app) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t existingAtom(xcb_connection_t* c, const QByteArray& name) {
    // The 1 asks for an existing atom only, so a lookup never creates the name on the server.
    std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.constData()),
                              nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

int qvGetMonitorIccProfile(QByteArray& profile, int x, int y) {
    profile.clear();
    QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
    if (!screen) return 0;
    xcb_connection_t* c = x11Connection();
    if (!c) return 0;
    const qsizetype index = QGuiApplication::screens().indexOf(screen);
    // Index 0 uses the bare name, index 1 gives _ICC_PROFILE_1.
    const QByteArray name = index <= 0 ? QByteArray("_ICC_PROFILE") : "_ICC_PROFILE_" + QByteArray::number(index);
    const xcb_atom_t atom = existingAtom(c, name);
    if (atom == XCB_ATOM_NONE) return 0;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!root) return 0;
    // The length is in 4-byte units, hence the division; a larger property leaves bytes_after
    // above zero and is refused.
    std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root->root, atom, XCB_ATOM_CARDINAL, 0, kMaxProfileBytes / 4), nullptr));
    // Only a whole profile of bytes is used.
    if (!reply || reply->format != 8 || reply->type != XCB_ATOM_CARDINAL || reply->bytes_after != 0) return 0;
    const int length = xcb_get_property_value_length(reply.get());
    if (length <= 0) return 0;
    // Copies the bytes, as the reply is freed on return.
    profile = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    return length;
}
