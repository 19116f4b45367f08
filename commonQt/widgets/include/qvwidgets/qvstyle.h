#pragma once
// The editor's dark grey look: the toolkit's "Windows" style with our palette.
// Start-up installs one instance with QApplication::setStyle before any window
// exists, so every widget of the editor draws with it.

#include <QFont>
#include <QProxyStyle>

class QvStyle : public QProxyStyle {
    Q_OBJECT
public:
    QvStyle();

    using QProxyStyle::polish;
    // Replaces the palette for every colour group: window and buttons (50, 50, 50)
    // with light text, fields and the preview's surround (88, 88, 88), selections
    // (66, 128, 255).
    void polish(QPalette& palette) override;
    // A disabled icon is the icon at a third of its opacity: on the dark
    // window it reads as dimmed. (The base style's disabled icon is made
    // for a light palette and looks like the enabled one here.)
    QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap, const QStyleOption* option) const override;
};

// The editor's fonts by size. Sizes count pixels, not points: the fixed
// widths of the panels (205, 240) are laid out for text of that many pixels,
// whatever the screen's dots per inch.
QFont editorFont(int size);
