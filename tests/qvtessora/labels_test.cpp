// Every text of the window shows whole in the system's language (the
// program runs once as it is and once in the "ja_JP" locale, with the
// translation start-up would install), and a disabled button looks
// disabled. Runs with the editor's style, as start-up installs it.
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>

#include "app/startup.h"
#include "window_support.h"

namespace {

class Labels : public WindowTest {
protected:
    static void SetUpTestSuite() {
        QApplication::setStyle(new QvStyle);
        installTranslation(*QCoreApplication::instance(), QLocale::system().name());
    }

    // The window on screen as a first run opens it, every group open.
    MyMainWindow& shownWindow() {
        MyMainWindow& w = readyWindow();
        for (const char* header : {"adjustHeader", "edgesHeader"}) child(header)->click();
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        return w;
    }

    // Texts of buttons and labels that their widget cuts or elides: the
    // text's width against the room the style leaves it.
    QStringList cutTexts() {
        QCoreApplication::processEvents();  // lets the layouts follow the texts
        QStringList cut;
        const auto check = [&cut](QWidget* widget, const QString& shown, int room) {
            const QString text = QString(shown).remove(u'&');
            if (text.isEmpty() || !widget->isVisible()) return;
            int wanted = 0;
            for (const QString& line : text.split(u'\n'))
                wanted = std::max(wanted, widget->fontMetrics().horizontalAdvance(line));
            if (room < wanted)
                cut << QStringLiteral("%1 \"%2\": %3 of %4 pixels").arg(widget->objectName(), text).arg(room).arg(wanted);
        };
        for (QAbstractButton* b : window_->findChildren<QAbstractButton*>()) {
            QStyle* style = b->style();
            const bool icon = !b->icon().isNull();
            if (auto* tool = qobject_cast<QToolButton*>(b)) {
                const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tool);
                const bool beside = tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon &&
                                    (icon || tool->arrowType() != Qt::NoArrow);
                check(tool, tool->text(), tool->width() - 2 * frame - (beside ? tool->iconSize().width() + 4 : 0));
                continue;
            }
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            option.icon = b->icon();
            option.iconSize = b->iconSize();
            if (auto* push = qobject_cast<QPushButton*>(b)) {
                if (push->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
                const QRect contents = style->subElementRect(QStyle::SE_PushButtonContents, &option, push);
                check(push, push->text(), contents.width() - (icon ? push->iconSize().width() + 4 : 0));
                continue;
            }
            const auto element = qobject_cast<QRadioButton*>(b) ? QStyle::SE_RadioButtonContents
                                                                 : QStyle::SE_CheckBoxContents;
            check(b, b->text(), style->subElementRect(element, &option, b).width());
        }
        for (QLabel* l : window_->findChildren<QLabel*>()) check(l, l->text(), l->contentsRect().width());
        return cut;
    }
};

TEST_F(Labels, EveryTextShowsWhole) {
    MyMainWindow& w = shownWindow();
    EXPECT_EQ(cutTexts(), QStringList()) << "at start";
    // The snapshot button's longest texts.
    w.captureSnapshot();
    EXPECT_EQ(cutTexts(), QStringList()) << "after one snapshot";
    for (int i = 1; i < 99; ++i) w.captureSnapshot();
    EXPECT_EQ(cutTexts(), QStringList()) << "after 99 snapshots";
}

TEST_F(Labels, DisabledZoomButtonsAreDrawnDimmed) {
    shownWindow();
    auto* zoomIn = child<QPushButton>("zoomInButton");
    ASSERT_TRUE(zoomIn->isEnabled());
    const QImage enabled = zoomIn->grab().toImage();
    zoomIn->setEnabled(false);
    const QImage disabled = zoomIn->grab().toImage();
    // Dimmed: the icon's lightest pixel is clearly darker.
    const auto lightest = [](const QImage& image) {
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) most = std::max(most, qGray(image.pixel(x, y)));
        return most;
    };
    EXPECT_LT(lightest(disabled), lightest(enabled) - 40) << lightest(enabled) << " " << lightest(disabled);
}

}  // namespace
