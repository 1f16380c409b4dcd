#pragma once
// The desktop around the agent: which application is in front, bringing a remembered window back
// to the front, opening addresses, files and help pages, and starting programs.
//
// LinuxWorkspace asks the X11 window manager (through libxcb, loaded when first needed) for the
// active window and its process; without an X11 display the front application is unknown.
// Addresses and files are handed to xdg-open. FakeWorkspace is the test double.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <mutex>
#include <vector>

// One application window in front: the window and the process that owns it.
struct FrontProcess {
    qint64 pid = -1;
    uint32_t window = 0; // X11 window id; 0 when unknown
    QString name;        // the process name, "" when unknown
    bool isValid() const { return pid > 0 || window != 0; }
    bool operator==(const FrontProcess&) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;

    // The process-wide workspace: the one set with setSharedWorkspace, else a LinuxWorkspace.
    static Workspace* sharedWorkspace();
    static void setSharedWorkspace(Workspace* workspace); // nullptr: back to the Linux one

    // The process in front, or an invalid one when the desktop does not tell.
    virtual FrontProcess frontProcess() = 0;
    // The name of the application in front; "" when unknown.
    QString frontmostApplicationName() { return frontProcess().name; }
    // Brings the remembered window (only that one) back to the front. False when the desktop
    // does not allow it or the process is invalid.
    virtual bool activateProcess(const FrontProcess& process) = 0;

    // Opens an http, https, mailto or file address with the user's default application. Other
    // schemes are refused (false).
    virtual bool openURL(const QUrl& url) = 0;
    bool openFile(const QString& path) { return openURL(QUrl::fromLocalFile(path)); }
    virtual bool launchApplication(const QString& program, const QStringList& arguments) = 0;

    // The help book's page opened at the anchor of a help name; false when the book is missing.
    bool openHelpPage(const QString& anchor);
    // The folder of the help book: $CORVANE_HELP_DIR, a "help" folder next to the running
    // program (a build tree), or share/corvane/help of the installation. "" when none exists.
    static QString helpFolder();
    // file:// address of the help page for an anchor; empty when the book is missing.
    static QUrl helpPageURL(const QString& anchor);

    static bool isOpenableScheme(const QUrl& url);
};

class LinuxWorkspace : public Workspace {
public:
    FrontProcess frontProcess() override;
    bool activateProcess(const FrontProcess& process) override;
    bool openURL(const QUrl& url) override;
    bool launchApplication(const QString& program, const QStringList& arguments) override;
};

// Records what the agent asked of the desktop; the front process is whatever the test sets.
class FakeWorkspace : public Workspace {
public:
    FrontProcess frontProcess() override;
    bool activateProcess(const FrontProcess& process) override;
    bool openURL(const QUrl& url) override;
    bool launchApplication(const QString& program, const QStringList& arguments) override;

    void setFrontProcess(const FrontProcess& process);
    std::vector<QUrl> openedURLs() const;
    std::vector<FrontProcess> activatedProcesses() const;
    std::vector<QStringList> launchedApplications() const;

private:
    mutable std::mutex fLock;
    FrontProcess fFront;
    std::vector<QUrl> fOpened;
    std::vector<FrontProcess> fActivated;
    std::vector<QStringList> fLaunched;
};
