// The preview frame: fit and free zoom, placement, the reported view
// rectangle and reduction, hand panning, and what it paints.
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include "mouse.h"
#include "qvwidgets/qvimage.h"
#include "qvwidgets/qvstyle.h"

namespace {

// 16 x 16 blocks of distinct colours: smooth scaling leaves block interiors exact.
QImage blockImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb(x / 16 * 37 % 256, y / 16 * 53 % 256, (x / 16 + y / 16) * 29 % 256);
    }
    return image;
}

// Made once per size: the frame only reads its image.
QImage sharedBlockImage(QSize size)
{
    static QMap<std::pair<int, int>, QImage> made;
    auto key = std::make_pair(size.width(), size.height());
    if (!made.contains(key))
        made.insert(key, blockImage(size));
    return made.value(key);
}

// A preview frame of exact size inside a shown window (so that resizing it
// delivers resize events at once), recording what it reports. It starts as
// the window's layout code leaves it, at zoom 1 and placed.
struct Fixture {
    QImage image;
    QWidget window;
    QvImage* preview;
    QList<QRect> rects;
    QList<int> decs;
    QSignalSpy pressed;
    QSignalSpy small;

    Fixture(QSize imageSize, QSize widgetSize)
        : image(sharedBlockImage(imageSize)),
          preview(new QvImage(&image, &window)),
          pressed(preview, &QvImage::mousePressedOnImage),
          small(preview, &QvImage::smallMouseMovement)
    {
        window.resize(1200, 1200);
        preview->setGeometry(QRect(QPoint(0, 0), widgetSize));
        window.show();
        QObject::connect(preview, &QvImage::viewRectChanged, [this](QRect& r, int dec) {
            rects << r;
            decs << dec;
        });
        preview->setMouseMode(QvImage::Hand);
    }
    bool reportedCurrentView() const
    {
        return !rects.isEmpty() && rects.last() == preview->getViewImageRect() &&
               decs.last() == preview->getViewImageDec();
    }
    QList<bool> pressedSignals() const
    {
        QList<bool> out;
        for (const auto& args : pressed)
            out << args.at(0).toBool();
        return out;
    }
};

}  // namespace

class QvImageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setStyle(new QvStyle); }

    // From zoom 1 in a 500 x 500 frame; the visible part's centre stays put.
    void zoomPlacesAndReports_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<double>("request");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("origin");
        QTest::addColumn<int>("dec");
        QTest::addColumn<QRect>("view");
        const QSize big(4000, 3000), small(300, 200);
        QTest::newRow("4000x3000 fit") << big << 0.0 << 0.125 << QPoint(0, 62) << 8
                                       << QRect(QPoint(0, 0), QPoint(3992, 2992));
        QTest::newRow("300x200 fit is 1") << small << 0.0 << 1.0 << QPoint(100, 150) << 1
                                          << QRect(0, 0, 300, 200);
        QTest::newRow("300x200 not below 1") << small << 0.5 << 1.0 << QPoint(100, 150) << 1
                                             << QRect(0, 0, 300, 200);
        QTest::newRow("capped at 4") << big << 5.0 << 4.0 << QPoint(-750, -750) << 1
                                     << QRect(QPoint(188, 188), QPoint(312, 312));
        QTest::newRow("zoom 0.3") << big << 0.3 << 0.3 << QPoint(0, 0) << 3
                                  << QRect(QPoint(0, 0), QPoint(1663, 1663));
        QTest::newRow("zoom 0.25") << big << 0.25 << 0.25 << QPoint(0, 0) << 4
                                   << QRect(QPoint(0, 0), QPoint(1996, 1996));
        QTest::newRow("zoom 1.5") << big << 1.5 << 1.5 << QPoint(-125, -125) << 1
                                  << QRect(QPoint(83, 83), QPoint(416, 416));
    }
    void zoomPlacesAndReports()
    {
        QFETCH(QSize, imageSize);
        QFETCH(double, request);
        Fixture f(imageSize, QSize(500, 500));
        f.preview->setZoom(request);
        QTEST(f.preview->getZoom(), "zoom");
        QTEST(f.preview->getOrigin(), "origin");
        QTEST(f.preview->getViewImageDec(), "dec");
        QTEST(f.preview->getViewImageRect(), "view");
        QVERIFY(f.reportedCurrentView());
    }

    void zoomKeepsTheCentreOfTheView()
    {
        Fixture f(QSize(4000, 3000), QSize(500, 500));
        f.preview->setZoom(0);
        const QPoint before = f.preview->getViewImageRect().center();
        f.preview->setZoom(1.0);
        const QPoint after = f.preview->getViewImageRect().center();
        QVERIFY2((after - before).manhattanLength() <= 8, qPrintable(QStringLiteral("%1,%2 -> %3,%4")
                 .arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
    }

    void tinyZoomChangesAreIgnored()
    {
        Fixture f(QSize(4000, 3000), QSize(500, 500));
        f.preview->setZoom(0.5);
        const QPoint origin = f.preview->getOrigin();
        f.rects.clear();
        f.preview->setZoom(0.5005);
        f.preview->setZoom(0.499);
        QCOMPARE(f.preview->getZoom(), 0.5);
        QCOMPARE(f.preview->getOrigin(), origin);
        QVERIFY(f.rects.isEmpty());
    }

    // Growing at the fit zoom follows the new fit (never above 1); shrinking
    // keeps the zoom and re-places the image.
    void resizeRefitsAndReplaces_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QSize>("newSize");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("origin");
        QTest::newRow("grow") << QSize(4000, 3000) << QSize(800, 800) << 0.2 << QPoint(0, 100);
        QTest::newRow("grow a small image") << QSize(300, 200) << QSize(1000, 1000) << 1.0 << QPoint(350, 400);
        QTest::newRow("shrink") << QSize(4000, 3000) << QSize(400, 400) << 0.125 << QPoint(0, 12);
    }
    void resizeRefitsAndReplaces()
    {
        QFETCH(QSize, imageSize);
        QFETCH(QSize, newSize);
        Fixture f(imageSize, QSize(500, 500));
        f.preview->setZoom(0);
        f.preview->resize(newSize);
        QTEST(f.preview->getZoom(), "zoom");
        QTEST(f.preview->getOrigin(), "origin");
        QVERIFY(f.reportedCurrentView());
    }

    void transformsRoundHalvesUp()
    {
        Fixture f(QSize(4000, 3000), QSize(500, 500));
        f.preview->setZoom(0);  // 0.125 at (0, 62)
        QCOMPARE(f.preview->transformFromImageToDeviceCoordinates(QPoint(4, 12)), QPoint(1, 64));
        QCOMPARE(f.preview->transformFromImageToDeviceCoordinates(QPoint(3, 11)), QPoint(0, 63));
        QCOMPARE(f.preview->transformFromDeviceToImageCoordinates(QPoint(1, 64)), QPoint(8, 16));
        QCOMPARE(f.preview->transformFromImageToDeviceCoordinates(QPointF(3, 11)), QPointF(0.375, 63.375));
        QCOMPARE(f.preview->transformFromDeviceToImageCoordinates(QPointF(0.5, 62.25)), QPointF(4, 2));
        QCOMPARE(f.preview->transformFromImageToDeviceCoordinates(QRect(QPoint(8, 8), QPoint(3999, 2999))),
                 QRect(QPoint(1, 63), QPoint(500, 437)));
    }

    // Hand drags in a 500 x 500 frame on a 4000 x 3000 image, well inside its
    // edges. Each drag shows the original while pressed (true, then false).
    void handDragPans_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QList<QPoint>>("path");
        QTest::addColumn<QPoint>("moved");
        QTest::addColumn<bool>("small");
        const QPoint p(250, 250);
        const QPoint x1(1, 0);
        QTest::newRow("click without moving") << 1.0 << QList<QPoint>{p} << QPoint() << false;
        QTest::newRow("drag left 10") << 1.0 << QList<QPoint>{p, p - 10 * x1} << QPoint(-10, 0) << false;
        QTest::newRow("3 pixels and back") << 1.0 << QList<QPoint>{p, p + 3 * x1, p} << QPoint() << true;
        QTest::newRow("ends 4 pixels away") << 1.0 << QList<QPoint>{p, p + QPoint(4, -4)} << QPoint(4, -4) << true;
        QTest::newRow("ends 5 pixels away") << 1.0 << QList<QPoint>{p, p + 5 * x1} << QPoint(5, 0) << false;
        QTest::newRow("zoom 0.5 moves whole image pixels") << 0.5 << QList<QPoint>{p, p + QPoint(9, 10)}
                                                           << QPoint(9, 10) << false;
        QTest::newRow("zoom 2, one pixel steps round up")
            << 2.0 << QList<QPoint>{p, p + x1, p + 2 * x1, p + 3 * x1} << QPoint(6, 0) << true;
        QTest::newRow("zoom 4, one pixel steps round to nothing")
            << 4.0 << QList<QPoint>{p, p + x1, p + 2 * x1, p + 3 * x1} << QPoint() << true;
    }
    void handDragPans()
    {
        QFETCH(double, zoom);
        QFETCH(QList<QPoint>, path);
        QFETCH(QPoint, moved);
        QFETCH(bool, small);
        Fixture f(QSize(4000, 3000), QSize(500, 500));
        f.preview->setZoom(0);  // as the window starts it, then zoomed about the centre
        f.preview->setZoom(zoom);
        const QPoint origin = f.preview->getOrigin();
        QVERIFY(origin.x() < -100 && origin.y() < -100);  // room to move both ways

        testmouse::press(f.preview, path.first());
        for (qsizetype i = 1; i < path.size(); ++i)
            testmouse::moveHolding(f.preview, path[i]);
        QCOMPARE(f.pressedSignals(), QList<bool>{true});
        testmouse::release(f.preview, path.last());

        QCOMPARE(f.preview->getOrigin() - origin, moved);
        QCOMPARE(f.small.count(), small ? 1 : 0);
        QCOMPARE(f.pressedSignals(), (QList<bool>{true, false}));
        QVERIFY(f.reportedCurrentView());
    }

    void dragStopsAtTheEdges()
    {
        Fixture f(QSize(4000, 3000), QSize(500, 500));
        f.preview->setZoom(1.0);
        testmouse::drag(f.preview, {{250, 250}, {1200, 1200}});
        QCOMPARE(f.preview->getOrigin(), QPoint(0, 0));
        testmouse::drag(f.preview, {{250, 250}, {-5000, -5000}});
        QCOMPARE(f.preview->getOrigin(), QPoint(500 - 4000, 500 - 3000));
        QCOMPARE(f.preview->getViewImageRect(), QRect(QPoint(3500, 2500), QPoint(3999, 2999)));
    }

    void otherButtonsAndButtonlessMovesAreIgnored()
    {
        Fixture f(QSize(4000, 3000), QSize(500, 500));
        f.preview->setZoom(1.0);
        const QPoint origin = f.preview->getOrigin();
        testmouse::press(f.preview, {250, 250}, Qt::RightButton);
        testmouse::moveHolding(f.preview, {200, 200}, Qt::RightButton);
        testmouse::release(f.preview, {200, 200}, Qt::RightButton);
        testmouse::moveHolding(f.preview, {100, 100}, Qt::NoButton);
        QCOMPARE(f.preview->getOrigin(), origin);
        QCOMPARE(f.pressed.count(), 0);
    }

    // Offsets come in image pixels, from the navigator or the hand.
    void offsetMovesByZoomedImagePixels()
    {
        Fixture f(QSize(4000, 3000), QSize(500, 500));
        f.preview->setZoom(0);
        f.preview->setZoom(0.5);
        const QPoint origin = f.preview->getOrigin();
        QPoint offset(-16, 7);
        f.preview->updateOrigPositionWithOffset(offset);
        QCOMPARE(f.preview->getOrigin() - origin, QPoint(-8, 4));  // 3.5 rounds up
        QVERIFY(f.reportedCurrentView());
    }

    // What is painted: the image at the origin and zoom, the Light surround,
    // and a partial repaint that matches the full one.
    void paintsTheImageAtItsPlace_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("pan");
        QTest::newRow("fit") << 0.0 << QPoint();
        QTest::newRow("100 %, panned") << 1.0 << QPoint(-37, 21);
        QTest::newRow("400 %, panned") << 4.0 << QPoint(-5, -9);
    }
    void paintsTheImageAtItsPlace()
    {
        QFETCH(double, zoom);
        QFETCH(QPoint, pan);
        Fixture f(QSize(480, 320), QSize(400, 400));
        f.preview->setZoom(zoom);
        f.preview->updateOrigPositionWithOffset(pan);
        const QImage shot = f.preview->grab().toImage();
        const double z = f.preview->getZoom();
        const QPoint origin = f.preview->getOrigin();

        int checked = 0;
        for (int y = 2; y < 400; y += 7) {
            for (int x = 2; x < 400; x += 7) {
                const QPointF at = f.preview->transformFromDeviceToImageCoordinates(QPointF(x + 0.5, y + 0.5));
                const bool inside = QRectF(f.image.rect()).contains(at);
                // Block interiors only: smooth scaling blends across block edges.
                const double bx = std::fmod(at.x(), 16.0), by = std::fmod(at.y(), 16.0);
                const double margin = 1.0 + 1.0 / z;
                if (inside && (bx < margin || bx > 16 - margin || by < margin || by > 16 - margin))
                    continue;
                const QColor expected = inside ? f.image.pixelColor(at.toPoint()) : QColor(88, 88, 88);
                QVERIFY2(shot.pixelColor(x, y) == expected,
                         qPrintable(QStringLiteral("device %1,%2 zoom %3 origin %4,%5")
                                    .arg(x).arg(y).arg(z).arg(origin.x()).arg(origin.y())));
                ++checked;
            }
        }
        QVERIFY(checked > 300);

        const QRect part(37, 41, 150, 90);
        QCOMPARE(f.preview->grab(part).toImage(), shot.copy(part).convertToFormat(f.preview->grab(part).toImage().format()));
    }
};

QTEST_MAIN(QvImageTest)
#include "qvimage_test.moc"
