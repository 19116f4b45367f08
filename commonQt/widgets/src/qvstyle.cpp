#include "qvwidgets/qvstyle.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyleFactory>

// The Windows style is not public API any more; the factory still builds it
// into every Qt Widgets library, and the proxy takes ownership of it.
namespace {
constexpr double kDisabledIconOpacity = 0.35;
}

QvStyle::QvStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}

void QvStyle::polish(QPalette& palette)
{
    const QColor window(50, 50, 50, 255);
    const QColor field(88, 88, 88, 255);
    const QColor selection(66, 128, 255, 255);

    // Qt derives the whole palette from the button colour; being dark, it gets
    // light text. Then the roles that must differ from that derivation.
    palette = QPalette(window);
    palette.setBrush(QPalette::Base, QBrush(field, Qt::SolidPattern));
    palette.setBrush(QPalette::Light, QBrush(field, Qt::SolidPattern));
    palette.setBrush(QPalette::Highlight, QBrush(selection, Qt::SolidPattern));
    palette.setBrush(QPalette::Window, QBrush(window, Qt::SolidPattern));
}

QPixmap QvStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap, const QStyleOption* option) const
{
    if (mode != QIcon::Disabled) return QProxyStyle::generatedIconPixmap(mode, pixmap, option);
    QPixmap dimmed(pixmap.size());
    dimmed.setDevicePixelRatio(pixmap.devicePixelRatio());
    dimmed.fill(Qt::transparent);
    QPainter painter(&dimmed);
    painter.setOpacity(kDisabledIconOpacity);
    painter.drawPixmap(0, 0, pixmap);
    return dimmed;
}

QFont editorFont(int size)
{
    QFont font;
    font.setPixelSize(size);
    return font;
}
