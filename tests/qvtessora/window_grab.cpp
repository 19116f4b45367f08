// Starts a program on the current X display, waits until its top-level
// window with the given title is shown and has settled, and saves a picture
// of that whole window. Used to look at the editor on a virtual X server
// (scripts/editor-screenshot.sh).
//
//   window_grab --title TITLE --out FILE.png [--settle MS] [--wait] -- PROGRAM ARGS...
//
// The program is ended once the picture is taken; with --wait it is left to
// end by itself (within a minute), and its exit status is window_grab's.
#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

struct Options {
    QString title;
    QString out;
    int settleMs = 3000;
    bool wait = false;
    QString program;
    QStringList arguments;
};

std::optional<Options> parse(const QStringList& args) {
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--") && i + 1 < args.size()) {
            o.program = args[i + 1];
            o.arguments = args.mid(i + 2);
            break;
        }
        if (a == QLatin1String("--wait")) {
            o.wait = true;
            continue;
        }
        if (i + 1 >= args.size()) return std::nullopt;
        if (a == QLatin1String("--title")) o.title = args[++i];
        else if (a == QLatin1String("--out")) o.out = args[++i];
        else if (a == QLatin1String("--settle")) o.settleMs = args[++i].toInt();
        else return std::nullopt;
    }
    if (o.title.isEmpty() || o.out.isEmpty() || o.program.isEmpty()) return std::nullopt;
    return o;
}

QString windowName(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr);
    QString name;
    if (reply) {
        name = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
        std::free(reply);
    }
    return name;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

// The shown top-level window with the title, in root coordinates.
std::optional<QRect> findWindow(xcb_connection_t* c, const QString& title) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return std::nullopt;
    std::optional<QRect> found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        const xcb_window_t w = children[i];
        if (windowName(c, w, netName, utf8) != title && windowName(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) != title)
            continue;
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (shown && g) found = QRect(g->x, g->y, g->width, g->height);
        std::free(g);
    }
    std::free(tree);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    // Read before Qt takes options such as "-title" out of the arguments.
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const std::optional<Options> options = parse(args);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: window_grab --title TITLE --out FILE.png [--settle MS] [--wait] -- PROGRAM ARGS...\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "window_grab: no X display\n");
        return 2;
    }
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(options->program, options->arguments);
    if (!program.waitForStarted()) {
        std::fprintf(stderr, "window_grab: cannot start %s\n", qPrintable(options->program));
        return 1;
    }

    std::optional<QRect> area;
    QElapsedTimer waited;
    waited.start();
    while (!(area = findWindow(c, options->title)) && waited.elapsed() < 60000) {
        if (program.state() == QProcess::NotRunning) break;
        QThread::msleep(100);
    }
    int rc = 1;
    if (area) {
        QThread::msleep(static_cast<unsigned long>(options->settleMs));
        area = findWindow(c, options->title);  // the window may have been laid out again
        if (area && QGuiApplication::primaryScreen()
                        ->grabWindow(0, area->x(), area->y(), area->width(), area->height())
                        .save(options->out)) {
            std::printf("%s: %dx%d window\n", qPrintable(options->out), area->width(), area->height());
            rc = 0;
        }
    } else {
        std::fprintf(stderr, "window_grab: no window titled \"%s\" appeared\n", qPrintable(options->title));
    }
    if (options->wait && rc == 0) {
        if (!program.waitForFinished(60000)) {
            std::fprintf(stderr, "window_grab: %s did not end\n", qPrintable(options->program));
            rc = 1;
        } else if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
            rc = 1;
        }
    }
    program.terminate();
    if (!program.waitForFinished(5000)) program.kill();
    xcb_disconnect(c);
    return rc;
}
