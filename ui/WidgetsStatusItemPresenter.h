#pragma once
// The status item of a desktop session: a system tray icon with a context menu. The icons are
// monochrome templates drawn in the tray's text colour; the badge is drawn in colour over the
// middle of the icon, as large as fits, keeping its proportions. Needs a QApplication.
#include "ui/StatusItemPresenter.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <memory>

class QMenu;
class QSystemTrayIcon;

class WidgetsStatusItemPresenter : public StatusItemPresenter {
public:
    WidgetsStatusItemPresenter();
    ~WidgetsStatusItemPresenter() override;

    void show(const QList<StatusMenuEntry>& menu, MenuHandler handler) override;
    void remove() override;
    bool isShown() const override;
    void setImage(const QString& iconName, const QString& badgeName) override;
    QString iconName() const override { return fIconName; }
    QString badgeName() const override { return fBadgeName; }
    QList<StatusMenuEntry> menu() const override { return fMenuEntries; }
    int redrawCount() const override { return fRedraws; }
    bool selectMenuItem(int tag) override;

    // The colour the template icons are drawn in; by default the application palette's window
    // text colour.
    void setTemplateColor(const QColor& color) { fTemplateColor = color; }

    // The tray icon and its menu while shown, else nullptr.
    QSystemTrayIcon* trayIcon() const { return fTrayIcon.get(); }
    QMenu* contextMenu() const { return fContextMenu.get(); }

    // The artwork of one icon or badge name at size x size device pixels; a null pixmap for an
    // unknown name.
    static QPixmap renderArtwork(const QString& name, int size, const QColor& templateColor);
    // The icon with its badge (none for "") composed into one picture of size x size.
    static QPixmap composeStatusImage(
        const QString& iconName, const QString& badgeName, int size, const QColor& templateColor);
    // The tray icon: the composed picture at the sizes trays ask for.
    static QIcon composeStatusIcon(const QString& iconName, const QString& badgeName, const QColor& templateColor);

private:
    QColor templateColor() const;
    void redraw();

    std::unique_ptr<QSystemTrayIcon> fTrayIcon;
    std::unique_ptr<QMenu> fContextMenu;
    QList<StatusMenuEntry> fMenuEntries;
    MenuHandler fHandler;
    QString fIconName;
    QString fBadgeName;
    QColor fTemplateColor;
    int fRedraws = 0;
};
