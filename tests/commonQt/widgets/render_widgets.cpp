// Renders each editor widget, in the editor's style, to a PNG so a person can
// look at them:  QT_QPA_PLATFORM=offscreen qvwidgets_render <folder>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <cstdio>

#include "qvwidgets/imageview.h"
#include "qvwidgets/navview.h"
#include "qvwidgets/qvheaderbutton.h"
#include "qvwidgets/qvimage.h"
#include "qvwidgets/qvslider.h"
#include "qvwidgets/qvstyle.h"

namespace {

// A made-up landscape, 1600 x 1200, with detail enough to see zoom and pan.
QImage landscape()
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient ends at y = 700; below that its last colour continues, so the fill still covers
    // the whole image.
    QLinearGradient sky(0, 0, 0, 700);
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(1, QColor(240, 190, 140));
    p.fillRect(image.rect(), sky);
    QRadialGradient sun(QPointF(1150, 380), 140);
    sun.setColorAt(0, QColor(255, 240, 180));
    // Alpha 0 at the rim fades the sun into the sky instead of leaving a hard edge.
    sun.setColorAt(1, QColor(255, 200, 120, 0));
    p.setBrush(sun);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(1150, 380), 140, 140);
    const QColor hills[] = {QColor(70, 110, 80), QColor(50, 90, 60), QColor(30, 65, 45)};
    // The hills start around y = 600, 760 and 920, each swinging by up to 70, and are painted from
    // back to front so the nearer ones cover the farther.
    for (int layer = 0; layer < 3; ++layer) {
        // Starts at the bottom left and ends at the bottom right, so filling the path closes it
        // along the lower edge.
        QPainterPath path(QPointF(0, 1200));
        for (int x = 0; x <= 1600; x += 40)
            path.lineTo(x, 600 + layer * 160 + 70 * std::sin(x / (180.0 - layer * 40) + layer));
        path.lineTo(1600, 1200);
        p.setBrush(hills[layer]);
        p.drawPath(path);
    }
    // The hills were drawn without a pen; lines need one to be visible.
    p.setPen(QPen(QColor(250, 250, 250), 3));
    for (int x = 100; x < 1600; x += 200)  // fence posts, to see the pan
        p.drawLine(x, 1080, x, 1160);
    p.drawLine(0, 1100, 1600, 1100);
    return image;
}

QvHeaderButton* header(const QString& text, bool open, QWidget* parent)
{
    auto* button = new QvHeaderButton(parent);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(10, 10));
    button->setFixedHeight(28);
    button->setCheckable(true);
    button->setChecked(open);
    // setChecked does not emit clicked, so the arrow has to be set by calling doClicked with the
    // same state.
    button->doClicked(open);
    return button;
}

QvSlider* slider(const QString& label, const QString& key, double minimum, double maximum,
                 double defaultValue, const QString& format, double value, QWidget* parent)
{
    // The parent owns the slider. The default is passed separately from the value shown, which
    // updateSlider sets without a commit.
    auto* s = new QvSlider(parent, label, key, minimum, maximum, defaultValue, format, false);
    s->updateSlider(value);
    return s;
}

bool save(QWidget& widget, const QDir& folder, const QString& name)
{
    // Showing the widget and handling pending events lets its layout settle before the picture is
    // taken.
    widget.show();
    QApplication::processEvents();
    const QString path = folder.filePath(name);
    const bool ok = widget.grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED to write", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // Built before the argument count is checked, because QApplication removes the options it
    // knows, such as -platform, from argc and argv.
    QApplication app(argc, argv);
    QApplication::setStyle(new QvStyle);  // before any window, as the editor does
    if (argc != 2) {
        std::fprintf(stderr, "usage: QT_QPA_PLATFORM=offscreen %s <folder>\n", argv[0]);
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath(".") creates the folder itself with its missing parents, and succeeds if it already
    // exists.
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // Gathered with &=, so one failed picture does not stop the rest but still makes the exit code
    // 1.
    bool ok = true;

    // A slider group as a panel shows it: an open header, its sliders, a
    // closed header.
    QWidget panel;
    panel.resize(260, 230);
    auto* column = new QVBoxLayout(&panel);
    column->addWidget(header(QStringLiteral("&Tessora"), true, &panel));
    column->addWidget(slider("Tessora Size", "TSSZ", 0.0, 1.0, 0.0, "%5.2f", 0.35, &panel));
    column->addWidget(slider("Details Boost", "DTBT", 0.2, 5.0, 1.0, "%5.2f", 1.0, &panel));
    column->addWidget(slider("Reduce Weak", "DT", 0.0, 100.0, 10.0, "%5.0f", 10.0, &panel));
    column->addWidget(header(QStringLiteral("&Adjust"), false, &panel));
    column->addStretch();
    ok &= save(panel, folder, QStringLiteral("sliders.png"));

    // The preview container at the fit zoom (the Light surround shows), then
    // at 100 % panned, with the navigator following it.
    QImage photo = landscape();
    // The view and the navigator are given the address of photo, so photo is declared first and
    // destroyed last.
    ImageView view(&photo);
    view.resize(600, 560);
    NavView navigator(&photo);
    // Belongs to the view; it is only borrowed here and must not be deleted.
    QvImage* preview = view.getImageViewPtr();
    // Connected before the first zoom, so the navigator hears of each change of the visible
    // rectangle from then on.
    QObject::connect(preview, &QvImage::viewRectChanged, &navigator, &NavView::displayImageRect);
    // Shown and laid out before setZoom(0), so that the fit is worked out for the preview's final
    // size.
    view.show();
    QApplication::processEvents();
    preview->setZoom(0);
    ok &= save(view, folder, QStringLiteral("preview-fit.png"));
    preview->setZoom(1.0);
    QPoint pan(-200, 80);  // towards the sun and the hills
    preview->updateOrigPositionWithOffset(pan);
    ok &= save(view, folder, QStringLiteral("preview-100.png"));
    // Saved after the pan, so the navigator's picture belongs to the 100 % view and not to the
    // fit.
    ok &= save(navigator, folder, QStringLiteral("navigator.png"));

    // Everyday widgets in the style: a field, a selected list row, buttons.
    QWidget sample;
    sample.resize(300, 240);
    auto* rows = new QVBoxLayout(&sample);
    auto* edit = new QLineEdit(QStringLiteral("My preset"), &sample);
    rows->addWidget(edit);
    auto* list = new QListWidget(&sample);
    list->addItems({QStringLiteral("Soft Watercolour"), QStringLiteral("Bold Poster"), QStringLiteral("Ink Lines")});
    // Row 1 is the second entry, so the picture shows a selected row between two plain ones.
    list->setCurrentRow(1);
    rows->addWidget(list);
    auto* combo = new QComboBox(&sample);
    combo->addItems({QStringLiteral("RGB"), QStringLiteral("YCbCr")});
    rows->addWidget(combo);
    auto* check = new QCheckBox(QStringLiteral("Inverse Color"), &sample);
    check->setChecked(true);
    rows->addWidget(check);
    rows->addWidget(new QPushButton(QStringLiteral("OK"), &sample));
    ok &= save(sample, folder, QStringLiteral("style.png"));

    return ok ? 0 : 1;
}
