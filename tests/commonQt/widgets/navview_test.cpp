// The navigator: thumbnail sizes, the red view rectangle, drag panning, and
// the preview container it drives.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "mouse.h"
#include "qvwidgets/imageview.h"
#include "qvwidgets/navview.h"
#include "qvwidgets/qvimage.h"
#include "qvwidgets/qvstyle.h"

namespace {

QImage grey(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    return image;
}

bool isRed(QColor c)
{
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

// Records moveOrig steps.
struct Steps {
    QList<QPoint> list;
    explicit Steps(NavView* nav)
    {
        QObject::connect(nav, &NavView::moveOrig, [this](QPoint& p) { list << p; });
    }
};

}  // namespace

class NavViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setStyle(new QvStyle); }

    void thumbnailFitsTheFrame_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("thumbnail");
        QTest::newRow("4:3, width limits, one row extra") << QSize(4000, 3000) << 0.06 << QSize(240, 181);
        QTest::newRow("portrait, height limits") << QSize(1000, 2000) << 0.09 << QSize(91, 180);
        QTest::newRow("wide") << QSize(4800, 1000) << 0.05 << QSize(240, 51);
        QTest::newRow("small images are enlarged") << QSize(100, 100) << 1.8 << QSize(181, 180);
    }
    void thumbnailFitsTheFrame()
    {
        QFETCH(QSize, imageSize);
        QImage image = grey(imageSize);
        NavView nav(&image);
        QTEST(nav.scale(), "scale");
        QTEST(nav.thumbnailSize(), "thumbnail");
        QCOMPARE(nav.size(), QSize(240, 180));
        QCOMPARE(nav.findChild<QLabel*>(QStringLiteral("navViewLabel"))->alignment(), Qt::AlignCenter);
        // At first the whole thumbnail is marked.
        const QImage shown = nav.markedThumbnail().toImage();
        QVERIFY(isRed(shown.pixelColor(1, shown.height() / 2)));
        QVERIFY(!isRed(shown.pixelColor(shown.width() / 2, shown.height() / 2)));
    }

    void redRectangleMarksTheVisiblePart()
    {
        QImage image = grey(QSize(4000, 3000));
        NavView nav(&image);
        QRect visible(QPoint(0, 0), QPoint(999, 999));  // thumbnail (0, 0)-(59, 59)
        nav.displayImageRect(visible, 4);
        const QImage shown = nav.markedThumbnail().toImage();
        // Inset by one pixel, two pixels wide: columns and rows 0 to 2 and 57 to 59.
        for (int edge : {1, 58}) {
            QVERIFY2(isRed(shown.pixelColor(edge, 30)), qPrintable(QString::number(edge)));
            QVERIFY2(isRed(shown.pixelColor(30, edge)), qPrintable(QString::number(edge)));
        }
        for (QPoint off : {QPoint(30, 30), QPoint(62, 30), QPoint(30, 62), QPoint(200, 100)})
            QVERIFY(!isRed(shown.pixelColor(off)));

        // The stored thumbnail stays unmarked: a new rectangle replaces the old.
        QRect moved(QPoint(2000, 1500), QPoint(2999, 2499));
        nav.displayImageRect(moved, 4);
        const QImage again = nav.markedThumbnail().toImage();
        QVERIFY(!isRed(again.pixelColor(1, 30)));
        QVERIFY(isRed(again.pixelColor(121, 120)));
    }

    // Dragging right by a thumbnail pixel asks the preview to move the image
    // left by 1 / scale image pixels, truncated.
    void dragStepsInImagePixels_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QList<QPoint>>("path");
        QTest::addColumn<QList<QPoint>>("steps");
        const QPoint p(100, 90);
        QTest::newRow("one pixel right, 4000 wide")
            << QSize(4000, 3000) << QList<QPoint>{p, p + QPoint(1, 0)} << QList<QPoint>{{-16, 0}};
        QTest::newRow("two moves")
            << QSize(4000, 3000) << QList<QPoint>{p, p + QPoint(-3, 0), p + QPoint(-3, 2)}
            << QList<QPoint>{{50, 0}, {0, -33}};
        QTest::newRow("press and release only") << QSize(4000, 3000) << QList<QPoint>{p} << QList<QPoint>{};
    }
    void dragStepsInImagePixels()
    {
        QFETCH(QSize, imageSize);
        QFETCH(QList<QPoint>, path);
        QImage image = grey(imageSize);
        NavView nav(&image);
        Steps steps(&nav);
        QSignalSpy completed(&nav, &NavView::panningCompleted);

        testmouse::press(&nav, path.first());
        for (qsizetype i = 1; i < path.size(); ++i)
            testmouse::moveHolding(&nav, path[i]);
        QCOMPARE(completed.count(), 0);
        testmouse::release(&nav, path.last());

        QTEST(steps.list, "steps");
        QCOMPARE(completed.count(), 1);
    }

    void movesWithoutAPressAreIgnored()
    {
        QImage image = grey(QSize(4000, 3000));
        NavView nav(&image);
        Steps steps(&nav);
        QSignalSpy completed(&nav, &NavView::panningCompleted);
        testmouse::moveHolding(&nav, {10, 10});
        testmouse::press(&nav, {10, 10}, Qt::RightButton);
        testmouse::moveHolding(&nav, {20, 20}, Qt::RightButton);
        testmouse::release(&nav, {20, 20}, Qt::RightButton);
        QVERIFY(steps.list.isEmpty());
        QCOMPARE(completed.count(), 0);
    }

    // Wired as the window wires them: the navigator pans the preview and the
    // red rectangle follows what the preview shows.
    void navigatorAndPreviewTogether()
    {
        QImage image = grey(QSize(4000, 3000));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* container = new ImageView(&image);
        auto* nav = new NavView(&image);
        layout->addWidget(container);
        layout->addWidget(nav);
        QvImage* preview = container->getImageViewPtr();
        QCOMPARE(preview->objectName(), QStringLiteral("previewImage_p"));
        QCOMPARE(preview->minimumSize(), QSize(460, 469));
        QObject::connect(preview, &QvImage::viewRectChanged, nav, &NavView::displayImageRect);
        QObject::connect(nav, &NavView::moveOrig, preview, &QvImage::updateOrigPositionWithOffset);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        preview->setZoom(0);
        preview->setZoom(1.0);

        const QPoint origin = preview->getOrigin();
        const QRect before = preview->getViewImageRect();
        testmouse::drag(nav, {{100, 90}, {101, 90}});
        QCOMPARE(preview->getOrigin() - origin, QPoint(-16, 0));
        QCOMPARE(preview->getViewImageRect(), before.translated(16, 0));

        // The red rectangle's left edge sits at the new view's thumbnail x, plus one.
        const QImage shown = nav->markedThumbnail().toImage();
        const QRect thumb = nav->imageToThumbnail(preview->getViewImageRect());
        QVERIFY(isRed(shown.pixelColor(thumb.left() + 1, thumb.center().y())));
        QVERIFY(!isRed(shown.pixelColor(thumb.left() - 3, thumb.center().y())));
    }
};

QTEST_MAIN(NavViewTest)
#include "navview_test.moc"
