// The application style: installed like the editor's start-up does, the dark
// palette must reach the application and what the widgets actually draw.
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QProxyStyle>
#include <QtTest>

#include "qvwidgets/qvimage.h"
#include "qvwidgets/qvstyle.h"

// These tests read the global style and palette, so they depend on initTestCase having installed
// the style first. The last one checks grabbed pixels, since a correct palette does not prove that
// a widget paints with it.
class QvStyleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setStyle(new QvStyle); }

    void isTheWindowsStyleUnderneath()
    {
        auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
        // Ends the test here if the cast gave null, before proxy is used.
        QVERIFY(proxy);
        // className() gives this name only if the class has its own Q_OBJECT; otherwise it would
        // report the base class.
        QCOMPARE(proxy->metaObject()->className(), "QvStyle");
        QCOMPARE(proxy->baseStyle()->name().toLower(), QStringLiteral("windows"));
    }

    void applicationPaletteTakesTheColours_data()
    {
        QTest::addColumn<QPalette::ColorGroup>("group");
        QTest::addColumn<QPalette::ColorRole>("role");
        QTest::addColumn<QColor>("colour");
        const QColor window(50, 50, 50), field(88, 88, 88), selection(66, 128, 255);
        const std::pair<QPalette::ColorGroup, const char*> groups[] = {
            {QPalette::Active, "active"}, {QPalette::Inactive, "inactive"}, {QPalette::Disabled, "disabled"}};
        // Three groups times five roles make 15 rows; the group name in the title keeps them
        // apart.
        for (auto [group, name] : groups) {
            QTest::addRow("%s window", name) << group << QPalette::Window << window;
            QTest::addRow("%s button", name) << group << QPalette::Button << window;
            QTest::addRow("%s base", name) << group << QPalette::Base << field;
            QTest::addRow("%s light", name) << group << QPalette::Light << field;
            QTest::addRow("%s highlight", name) << group << QPalette::Highlight << selection;
        }
    }
    void applicationPaletteTakesTheColours()
    {
        QFETCH(QPalette::ColorGroup, group);
        QFETCH(QPalette::ColorRole, role);
        QFETCH(QColor, colour);
        QCOMPARE(QApplication::palette().color(group, role), colour);
    }

    void textIsLightOnTheDarkWindow()
    {
        const QPalette palette = QApplication::palette();
        // Lightness runs from 0 to 255, and the window grey (50, 50, 50) has 50, so text above 160
        // stands well clear of it.
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            QVERIFY2(palette.color(QPalette::Active, role).lightness() > 160,
                     qPrintable(palette.color(QPalette::Active, role).name()));
    }

    // What the widgets draw: a field, the preview's surround, a selected row.
    void widgetsDrawThePalette()
    {
        QLineEdit edit;
        edit.resize(120, 24);
        // The field is empty and the point lies halfway down, away from frame and cursor, so only
        // the background can show there.
        QCOMPARE(edit.grab().toImage().pixelColor(100, 12), QColor(88, 88, 88));
        QCOMPARE(edit.palette().color(QPalette::Base), QColor(88, 88, 88));

        QImage small(100, 50, QImage::Format_RGB32);
        small.fill(Qt::red);
        QvImage preview(&small);
        preview.resize(300, 300);
        preview.setZoom(0);
        const QImage shot = preview.grab().toImage();
        // Widened to 300 x 150, the image would cover rows 75 to 224; at its own size, less.
        // Either way (5, 5) is surround and (150, 150) is image.
        QCOMPARE(shot.pixelColor(5, 5), QColor(88, 88, 88));
        QCOMPARE(shot.pixelColor(150, 150), QColor(Qt::red));

        QListWidget list;
        list.resize(200, 100);
        list.addItems({QStringLiteral("first"), QStringLiteral("second")});
        list.setCurrentRow(0);
        const QRect row = list.visualItemRect(list.item(0));
        // visualItemRect is in viewport coordinates but grab() includes the list's frame, so the
        // point must be mapped. Five pixels from the right end keeps it clear of the text.
        const QPoint insideRow = list.viewport()->mapTo(&list, QPoint(row.right() - 5, row.center().y()));
        QCOMPARE(list.grab().toImage().pixelColor(insideRow), QColor(66, 128, 255));
    }
};

QTEST_MAIN(QvStyleTest)
#include "qvstyle_test.moc"
