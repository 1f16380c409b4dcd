/*
 * Supplies the diagnostics snapshot that every status item presenter shares, and the headless
 * presenter, which keeps the shown flag, icon, badge, menu and handler only in fields. show,
 * remove and setImage update those fields and count redraws. selectMenuItem finds an entry by its
 * tag and calls the stored handler, as a user's choice would.
 */
#include "ui/StatusItemPresenter.h"

#include <QStringList>
#include <QVariantList>

QVariantMap StatusItemPresenter::state() const
{
    QStringList titles;
    QVariantList tags;
    for (const StatusMenuEntry& entry : menu()) {
        // Separators are listed as "-", so each title stays at the same index as its tag.
        titles << (entry.separator ? QStringLiteral("-") : entry.title);
        tags << entry.tag;
    }
    return {
        {QStringLiteral("shown"), isShown()},
        {QStringLiteral("icon"), isShown() ? iconName() : QString()},
        {QStringLiteral("badge"), isShown() ? badgeName() : QString()},
        {QStringLiteral("menu"), titles},
        {QStringLiteral("tags"), tags},
        {QStringLiteral("redraws"), redrawCount()},
    };
}

std::unique_ptr<StatusItemPresenter> StatusItemPresenter::create()
{
    return std::make_unique<HeadlessStatusItemPresenter>();
}

void HeadlessStatusItemPresenter::show(const QList<StatusMenuEntry>& menu, MenuHandler handler)
{
    // Only a first show resets the image to the plain icon with no badge and counts a redraw.
    // Showing again only replaces the menu and the handler.
    if (!fShown) {
        fIconName = QString::fromLatin1(kPlainIcon);
        fBadgeName.clear();
        ++fRedraws;
    }
    fShown = true;
    fMenu = menu;
    fHandler = std::move(handler);
}

void HeadlessStatusItemPresenter::remove()
{
    if (!fShown)
        return;
    fShown = false;
    fMenu.clear();
    fHandler = nullptr;
}

void HeadlessStatusItemPresenter::setImage(const QString& iconName, const QString& badgeName)
{
    if (!fShown)
        return;
    fIconName = iconName;
    fBadgeName = badgeName;
    ++fRedraws;
}

bool HeadlessStatusItemPresenter::selectMenuItem(int tag)
{
    // Tag 0 is the separators' tag, so it selects nothing.
    if (!fShown || tag == 0)
        return false;
    for (const StatusMenuEntry& entry : fMenu) {
        if (!entry.separator && entry.tag == tag) {
            // The handler may remove the item; keep it alive for this call.
            MenuHandler handler = fHandler;
            if (handler)
                handler(tag);
            return true;
        }
    }
    return false;
}
