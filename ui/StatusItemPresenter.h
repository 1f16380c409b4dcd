#pragma once
// How the status item reaches the user. StatusDisplayController decides which icon, which badge
// and which menu the item has and what a menu choice does; a presenter only puts them on screen
// and reports the choice. Two presenters exist: a tray icon with its menu for a desktop session
// (WidgetsStatusItemPresenter) and a headless one that keeps everything readable for diagnostics
// and tests. The application hands the status display the one it picked at start-up.
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// One line of the status menu: an item with a tag and a title, or a separator (tag 0).
struct StatusMenuEntry {
    int tag = 0;
    QString title;
    bool separator = false;

    static StatusMenuEntry item(int tag, const QString& title) { return {tag, title, false}; }
    static StatusMenuEntry separatorLine() { return {0, QString(), true}; }
    bool operator==(const StatusMenuEntry&) const = default;
};

class StatusItemPresenter {
public:
    using Factory = std::function<std::unique_ptr<StatusItemPresenter>()>;
    using MenuHandler = std::function<void(int tag)>;

    virtual ~StatusItemPresenter() = default;

    // Puts the item on screen with the icon iconName, no badge, and the menu; every menu choice
    // calls handler with the entry's tag. Showing a shown item replaces its menu.
    virtual void show(const QList<StatusMenuEntry>& menu, MenuHandler handler) = 0;
    // Takes the item off the screen; nothing happens when it is not shown.
    virtual void remove() = 0;
    virtual bool isShown() const = 0;

    // Sets the button's image (one of the icon names below) and its badge (one of the badge
    // names, "" hides the badge) and redraws the item. Ignored while the item is not shown.
    virtual void setImage(const QString& iconName, const QString& badgeName) = 0;

    virtual QString iconName() const = 0;
    virtual QString badgeName() const = 0;
    virtual QList<StatusMenuEntry> menu() const = 0;
    // How often the item was redrawn since the presenter was made.
    virtual int redrawCount() const = 0;

    // Chooses a menu entry as the user would. False when the item is not shown or has no entry
    // with that tag.
    virtual bool selectMenuItem(int tag) = 0;

    // The presenter's state for diagnostics: "shown", "icon", "badge", "menu" (titles, "-" for
    // a separator), "tags", "redraws".
    QVariantMap state() const;

    // The presenter where none was handed in: a headless one.
    static std::unique_ptr<StatusItemPresenter> create();

    static constexpr const char* kPlainIcon = "MenuItemTemplate";
    static constexpr const char* kOkIcon = "MenuItemTemplate_Ok";
    static constexpr const char* kWarningIcon = "MenuItemTemplate_Warning";
    static constexpr const char* kErrorIcon = "MenuItemTemplate_Error";
    static constexpr const char* kCautionBadge = "MenuItemBadgeCaution";
    static constexpr const char* kErrorBadge = "MenuItemBadgeError";
    static constexpr const char* kOkBadge = "MenuItemBadgeOk";
};

// Keeps the item in memory only: what a desktop would show stays readable.
class HeadlessStatusItemPresenter : public StatusItemPresenter {
public:
    void show(const QList<StatusMenuEntry>& menu, MenuHandler handler) override;
    void remove() override;
    bool isShown() const override { return fShown; }
    void setImage(const QString& iconName, const QString& badgeName) override;
    QString iconName() const override { return fIconName; }
    QString badgeName() const override { return fBadgeName; }
    QList<StatusMenuEntry> menu() const override { return fMenu; }
    int redrawCount() const override { return fRedraws; }
    bool selectMenuItem(int tag) override;

private:
    bool fShown = false;
    QString fIconName;
    QString fBadgeName;
    QList<StatusMenuEntry> fMenu;
    MenuHandler fHandler;
    int fRedraws = 0;
};
