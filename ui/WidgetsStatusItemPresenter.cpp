/*
 * Shows the status item as a system tray icon with a context menu, drawing its image from SVG
 * artwork in the resources. show builds a fresh QMenu from the entries and creates the tray icon
 * only on the first call. remove tears both down through deleteLater, and setImage stores the
 * names and redraws. Each redraw renders the icon, with any badge cut into it, at every tray size
 * and sets the resulting QIcon.
 */
#include "ui/WidgetsStatusItemPresenter.h"

#include "platform/Localized.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

#include <algorithm>

namespace {

bool isTemplateName(const QString& name)
{
    // Names with this prefix are recoloured to the tray's text colour instead of keeping their own
    // colours.
    return name.startsWith(QLatin1String("MenuItemTemplate"));
}

// Pixel sizes rendered into the tray icon, so the platform can choose among them.
constexpr int kTraySizes[] = {16, 22, 24, 32, 48, 64};

} // namespace

WidgetsStatusItemPresenter::WidgetsStatusItemPresenter() = default;

WidgetsStatusItemPresenter::~WidgetsStatusItemPresenter()
{
    remove();
}

QPixmap WidgetsStatusItemPresenter::renderArtwork(const QString& name, int size, const QColor& templateColor)
{
    const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
    // An empty name, a size of zero or less, or artwork missing from the resources gives a null
    // pixmap, which callers treat as nothing to draw.
    if (name.isEmpty() || size <= 0 || !QFile::exists(path))
        return QPixmap();
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return QPixmap();
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keep the artwork's proportions, centred in the square.
        QSizeF artwork = renderer.defaultSize();
        // Artwork with no default size fills the whole square.
        if (artwork.isEmpty())
            artwork = QSizeF(size, size);
        // For example, 32x16 artwork in a 16 square scales to 16x8 and is placed at y 4.
        artwork.scale(size, size, Qt::KeepAspectRatio);
        const QRectF target(
            (size - artwork.width()) / 2.0, (size - artwork.height()) / 2.0, artwork.width(), artwork.height());
        renderer.render(&painter, target);
        if (isTemplateName(name)) {
            // A template keeps only its shape; the colour is the tray's.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), templateColor);
        }
    }
    return QPixmap::fromImage(image);
}

QPixmap WidgetsStatusItemPresenter::composeStatusImage(
    const QString& iconName, const QString& badgeName, int size, const QColor& templateColor)
{
    QPixmap icon = renderArtwork(iconName, size, templateColor);
    // Without an icon there is nothing to put a badge on, so the null pixmap is returned.
    if (icon.isNull())
        return icon;
    if (!badgeName.isEmpty()) {
        const QPixmap badge = renderArtwork(badgeName, size, templateColor);
        if (!badge.isNull()) {
            QPainter painter(&icon);
            // A thin gap around the badge keeps it apart from the icon underneath.
            const int gap = std::max(1, size / 18);
            // DestinationOut erases the icon wherever the badge, shifted by up to gap in each
            // direction, would cover it, leaving a transparent outline around the badge.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            for (int dx = -gap; dx <= gap; dx += gap)
                for (int dy = -gap; dy <= gap; dy += gap)
                    painter.drawPixmap(dx, dy, badge);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.drawPixmap(0, 0, badge);
        }
    }
    return icon;
}

QIcon WidgetsStatusItemPresenter::composeStatusIcon(
    const QString& iconName, const QString& badgeName, const QColor& templateColor)
{
    QIcon icon;
    for (int size : kTraySizes) {
        const QPixmap pixmap = composeStatusImage(iconName, badgeName, size, templateColor);
        // Sizes whose rendering failed are skipped, so missing artwork yields an empty QIcon.
        if (!pixmap.isNull())
            icon.addPixmap(pixmap);
    }
    return icon;
}

QColor WidgetsStatusItemPresenter::templateColor() const
{
    // A colour set on the presenter wins; otherwise the application palette's window text colour
    // is used.
    if (fTemplateColor.isValid())
        return fTemplateColor;
    return QApplication::palette().color(QPalette::WindowText);
}

void WidgetsStatusItemPresenter::show(const QList<StatusMenuEntry>& menu, MenuHandler handler)
{
    fHandler = std::move(handler);
    fMenuEntries = menu;

    // Each call builds a new menu from the entries, separators included.
    auto contextMenu = std::make_unique<QMenu>();
    for (const StatusMenuEntry& entry : menu) {
        if (entry.separator) {
            contextMenu->addSeparator();
            continue;
        }
        QAction* action = contextMenu->addAction(entry.title);
        action->setData(entry.tag);
        const int tag = entry.tag;
        QObject::connect(action, &QAction::triggered, action, [this, tag] {
            // The handler may remove the item (and this menu); keep it alive for this call.
            MenuHandler current = fHandler;
            if (current)
                current(tag);
        });
    }

    // The tray icon is made only once. Later calls swap the menu and leave the icon, badge and
    // redraw count alone.
    if (!fTrayIcon) {
        fTrayIcon = std::make_unique<QSystemTrayIcon>();
        fTrayIcon->setToolTip(Localized("kAgentName"));
        // A click on the icon opens the menu as well, not only the context click.
        QObject::connect(fTrayIcon.get(), &QSystemTrayIcon::activated, fTrayIcon.get(),
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && fContextMenu)
                    fContextMenu->popup(QCursor::pos());
            });
        fIconName = QString::fromLatin1(kPlainIcon);
        fBadgeName.clear();
        // The menu is attached while contextMenu still holds it, then ownership moves into
        // fContextMenu.
        fTrayIcon->setContextMenu(contextMenu.get());
        fContextMenu = std::move(contextMenu);
        redraw();
        fTrayIcon->show();
    } else {
        fTrayIcon->setContextMenu(contextMenu.get());
        fContextMenu = std::move(contextMenu);
    }
}

void WidgetsStatusItemPresenter::remove()
{
    if (!fTrayIcon)
        return;
    fTrayIcon->hide();
    // The tray icon lets go of the menu before both are handed to deleteLater.
    fTrayIcon->setContextMenu(nullptr);
    // Deleted later: remove() may run inside one of the menu's own actions.
    fTrayIcon.release()->deleteLater();
    if (fContextMenu)
        fContextMenu.release()->deleteLater();
    fMenuEntries.clear();
    fHandler = nullptr;
}

bool WidgetsStatusItemPresenter::isShown() const
{
    return fTrayIcon != nullptr;
}

void WidgetsStatusItemPresenter::setImage(const QString& iconName, const QString& badgeName)
{
    if (!fTrayIcon)
        return;
    fIconName = iconName;
    fBadgeName = badgeName;
    redraw();
}

void WidgetsStatusItemPresenter::redraw()
{
    // Callers check fTrayIcon before calling this, because redraw needs the tray icon to exist.
    fTrayIcon->setIcon(composeStatusIcon(fIconName, fBadgeName, templateColor()));
    ++fRedraws;
}

bool WidgetsStatusItemPresenter::selectMenuItem(int tag)
{
    // Tag 0 is the separators' tag, so it selects nothing.
    if (!fContextMenu || tag == 0)
        return false;
    for (QAction* action : fContextMenu->actions()) {
        if (!action->isSeparator() && action->data().toInt() == tag) {
            // trigger runs the same triggered slot as a user's click, and that slot calls the
            // current handler.
            action->trigger();
            return true;
        }
    }
    return false;
}
