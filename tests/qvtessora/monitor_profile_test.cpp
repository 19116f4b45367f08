// The monitor profile under X11, on a virtual X server (run through
// xvfb-run): the root window's "_ICC_PROFILE" property, or none.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>

#include "monitorprofile.h"
#include "qvimproc.h"

namespace {

// Null when the application does not run on X11. The connection belongs to Qt and must not be
// closed here.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The root window of the first screen. Needs a connection, which SetUp makes sure of before a test
// body runs.
xcb_window_t rootWindow() { return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root; }

xcb_atom_t atom(const char* name) {
    xcb_connection_t* c = connection();
    // The 0 asks the server to create the name if it does not exist yet. The reply is heap memory
    // that the caller frees; without a reply the result is XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return a;
}

void setRootProperty(const QByteArray& bytes, xcb_atom_t type = XCB_ATOM_CARDINAL, std::uint8_t format = 8) {
    // X counts a property's length in units of its format: 64 bytes are 64 units at format 8 but
    // 16 at format 32.
    const auto units = static_cast<std::uint32_t>(bytes.size() / (format / 8));
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, rootWindow(), atom("_ICC_PROFILE"), type, format, units,
                        bytes.constData());
    // The server handles a connection's requests in order, so once this reply is here the property
    // has been changed and the code under test can read it.
    free(xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr));  // round trip
}

void removeRootProperty() {
    xcb_delete_property(connection(), rootWindow(), atom("_ICC_PROFILE"));
    free(xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr));
}

class MonitorProfile : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, but TearDown still runs, which is why it
        // checks the connection again.
        if (!connection()) GTEST_SKIP() << "not running on X11";
        removeRootProperty();
    }
    void TearDown() override {
        if (connection()) removeRootProperty();
    }
    QPoint onScreen() const { return QGuiApplication::primaryScreen()->geometry().center(); }
};

TEST_F(MonitorProfile, TheRootWindowPropertyIsTheProfile) {
    QByteArray icc(3000, '\0');
    // The values wrap at 256 and include zeros, so a reader that took the property for a
    // zero-terminated string would return too little.
    for (int i = 0; i < icc.size(); ++i) icc[i] = static_cast<char>(i * 7);
    setRootProperty(icc);
    QByteArray got;
    EXPECT_EQ(qvGetMonitorIccProfile(got, onScreen().x(), onScreen().y()), 3000);
    EXPECT_EQ(got, icc);
}

TEST_F(MonitorProfile, NoPropertyOrNoDisplayMeansNone) {
    // Starts with old content to show that the array is emptied when there is no profile, not
    // merely left alone.
    QByteArray got("stale");
    EXPECT_EQ(qvGetMonitorIccProfile(got, onScreen().x(), onScreen().y()), 0);
    EXPECT_TRUE(got.isEmpty());

    setRootProperty(QByteArray(64, 'p'));
    // The property is set this time, so the point outside the display is the only reason for the
    // empty result.
    EXPECT_EQ(qvGetMonitorIccProfile(got, -100000, -100000), 0) << "a point outside every display";
    EXPECT_TRUE(got.isEmpty());
}

TEST_F(MonitorProfile, APropertyOfAnotherKindIsNoProfile) {
    // First the wrong type with the right format, then the right type with the wrong format:
    // either alone must rule the property out.
    setRootProperty(QByteArray(64, 'p'), XCB_ATOM_STRING);
    QByteArray got;
    EXPECT_EQ(qvGetMonitorIccProfile(got, onScreen().x(), onScreen().y()), 0);
    setRootProperty(QByteArray(64, 'p'), XCB_ATOM_CARDINAL, 32);
    EXPECT_EQ(qvGetMonitorIccProfile(got, onScreen().x(), onScreen().y()), 0);
}

TEST_F(MonitorProfile, TheBindingFollowsTheWindowsDisplay) {
    QvImProc binding(QStringList{QStringLiteral(FAKE_ENGINE_ROOT "/qvitessora30")});
    QWidget window;
    window.setGeometry(QRect(onScreen(), QSize(50, 40)));
    window.show();
    binding.setup(&window);
    EXPECT_EQ(binding.monitorSize(), 0);
    EXPECT_EQ(binding.monitorProfile(), nullptr);

    const QByteArray icc(500, 'm');
    setRootProperty(icc);
    // The property was set after the first setup, so setup is called again to pick it up. The size
    // is asserted before 500 bytes are read through the pointer.
    binding.setup(&window);
    ASSERT_EQ(binding.monitorSize(), 500);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(binding.monitorProfile()), 500), icc);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Checked before the application object exists, because Qt ends the process when its xcb
    // platform cannot reach a display. Returning 0 counts as a pass.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no X display: nothing to test\n");
        return 0;
    }
    // Has to be set before QApplication is constructed, which is when the platform is chosen.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
