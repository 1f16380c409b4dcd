// The status item: display states, icons and badges, the menu and its actions, launching the main
// application, and the tray presenter's pictures.
#include "ui/StatusDisplayController.h"
#include "ui/WidgetsStatusItemPresenter.h"

#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Workspace.h"

#include "TestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gmock/gmock.h>

namespace {

// Presenter icon and badge names as QString, so they compare directly with iconName() and
// badgeName().
const QString kPlain = QString::fromLatin1(StatusItemPresenter::kPlainIcon);
const QString kWarning = QString::fromLatin1(StatusItemPresenter::kWarningIcon);
const QString kError = QString::fromLatin1(StatusItemPresenter::kErrorIcon);
const QString kCaution = QString::fromLatin1(StatusItemPresenter::kCautionBadge);
const QString kErrorBadge = QString::fromLatin1(StatusItemPresenter::kErrorBadge);

// What the rest of the agent would answer, and what the controller asked of it.
struct World {
    // Answers given to the controller through inputs(). Each lambda reads its field at call time,
    // so a test can change a field between two controller calls.
    bool prelogin = false;
    bool displayInMenuBar = true;
    int32_t diskState = 0;
    bool applicationConnected = false;
    QString applicationPath;
    // Returned by the fake launchers and decide the outcome: pathLaunches true stops at the stored
    // path, identifierLaunches true stops at the identifier, and both false lead to an alert.
    bool pathLaunches = false;
    bool identifierLaunches = false;

    // Every call the controller made, in call order, checked after each action.
    std::vector<int> helpHints;
    int preferencesSent = 0;
    int preferencesRequested = 0;
    std::vector<QString> openedFiles;
    std::vector<QString> launchedPaths;
    std::vector<QString> launchedIdentifiers;
    std::vector<ErrorRecordPtr> records;

    // Everything answered by this world; withDesktop false leaves the desktop to the controller.
    StatusDisplayInputs inputs(bool withDesktop = true)
    {
        // The lambdas capture this, so the World must outlive the controller built from these
        // inputs. Assigning a fresh World in place keeps the same address.
        StatusDisplayInputs in;
        in.isRunningPrelogin = [this] { return prelogin; };
        in.displayStatusInMenuBar = [this] { return displayInMenuBar; };
        in.diskListStatusDisplayState = [this] { return diskState; };
        in.hasApplicationController = [this] { return applicationConnected; };
        in.openCVMonitorPreferences = [this] { ++preferencesSent; };
        in.applicationControllerNeedsDisplayPreferencesMessage = [this] { ++preferencesRequested; };
        in.corvane_ApplicationPath = [this] { return applicationPath; };
        in.openHelpPageWithHelpHint = [this](int hint) { helpHints.push_back(hint); };
        in.addErrorToArrayWithEventRecord = [this](const ErrorRecordPtr& r) { records.push_back(r); };
        if (withDesktop) {
            // Opening a file always reports success; the two launchers record their argument and
            // return the configured flag.
            in.openFile = [this](const QString& path) {
                openedFiles.push_back(path);
                return true;
            };
            in.launchApplicationAtPath = [this](const QString& path) {
                launchedPaths.push_back(path);
                return pathLaunches;
            };
            in.launchApplicationWithIdentifier = [this](const QString& identifier) {
                launchedIdentifiers.push_back(identifier);
                return identifierLaunches;
            };
        }
        return in;
    }
};

// Each test starts with a controller over a headless presenter; make() replaces both when a test
// needs a fresh or different presenter.
class StatusDisplayTest : public ::testing::Test {
protected:
    void SetUp() override { make(); }

    // The old controller is destroyed before the new one is built, so at most one controller
    // exists at a time.
    void make(std::unique_ptr<StatusItemPresenter> presenter = std::make_unique<HeadlessStatusItemPresenter>())
    {
        controller.reset();
        // Non-owning pointer, taken before ownership moves into the controller; it stays valid
        // only while that controller lives.
        fPresenter = presenter.get();
        controller = std::make_unique<StatusDisplayController>(world.inputs(), std::move(presenter));
    }
    StatusItemPresenter& item() { return *fPresenter; }

    World world;
    std::unique_ptr<StatusDisplayController> controller;

private:
    StatusItemPresenter* fPresenter = nullptr;
};

// With the preference off, nothing is shown and the state stays 0, even after a disk notification.
// Turning it on shows the error icon for disk state 3, and being at the login window hides the
// item again and resets the state to 0.
TEST_F(StatusDisplayTest, MenuBarPreferenceOffHidesEverythingUntilTurnedOn)
{
    world.displayInMenuBar = false;
    world.diskState = 3;
    controller->updateStatusDisplay();
    NotificationCenter::defaultCenter().post(QStringLiteral("DiskStatusChangedNotification"));
    EXPECT_FALSE(item().isShown());
    EXPECT_EQ(controller->currentDisplayState(), 0);

    world.displayInMenuBar = true;
    controller->updateStatusDisplay();
    ASSERT_TRUE(item().isShown());
    EXPECT_EQ(item().iconName(), kError);
    EXPECT_EQ(item().badgeName(), kErrorBadge);
    EXPECT_EQ(controller->currentDisplayState(), 3);

    // Off again (or at the login window): the item goes away.
    world.displayInMenuBar = false;
    controller->updateStatusDisplay();
    EXPECT_FALSE(item().isShown());
    world.displayInMenuBar = true;
    world.prelogin = true;
    controller->updateStatusDisplay();
    EXPECT_FALSE(item().isShown());
    EXPECT_EQ(controller->currentDisplayState(), 0);
}

// The shown state is the larger of the driver and disk states, clamped up to 1. For example,
// driver 2 and disks 3 give 3 with the error icon and badge, and driver -4 with disks 0 gives 1,
// the plain icon with no badge.
TEST_F(StatusDisplayTest, WorseOfDriverAndDisksDecidesIconAndBadge)
{
    struct Case {
        int32_t driver;
        int32_t disks;
        int32_t state;
        QString icon;
        QString badge;
    };
    const Case cases[] = {
        {3, 1, 3, kError, kErrorBadge},
        {0, 0, 1, kPlain, QString()},
        {2, 1, 2, kWarning, kCaution},
        {1, 2, 2, kWarning, kCaution},
        {2, 3, 3, kError, kErrorBadge},
        {1, 1, 1, kPlain, QString()},
        {-4, 0, 1, kPlain, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "driver " << c.driver << " disks " << c.disks);
        // A fresh controller per case, so the previous case's driver state does not carry over.
        make();
        world.diskState = c.disks;
        controller->setDriverStatusDisplayState(c.driver);
        controller->updateStatusDisplay();
        ASSERT_TRUE(item().isShown());
        EXPECT_EQ(controller->currentDisplayState(), c.state);
        EXPECT_EQ(item().iconName(), c.icon);
        EXPECT_EQ(item().badgeName(), c.badge);
    }
}

TEST_F(StatusDisplayTest, StatesGoUpAndDownAndUnchangedStateDoesNotRedraw)
{
    world.diskState = 2;
    controller->updateStatusDisplay();
    // Baseline after the first draw; three more updates with an unchanged state must not redraw.
    const int redraws = item().redrawCount();
    for (int i = 0; i < 3; ++i)
        controller->updateStatusDisplay();
    EXPECT_EQ(item().redrawCount(), redraws);

    // Moving to state 3 redraws exactly once.
    controller->setDriverStatusDisplayState(3);
    controller->updateStatusDisplay();
    EXPECT_EQ(item().iconName(), kError);
    EXPECT_EQ(item().redrawCount(), redraws + 1);

    // Back to normal: the badge goes, the plain icon returns.
    controller->setDriverStatusDisplayState(0);
    world.diskState = 1;
    controller->updateStatusDisplay();
    EXPECT_EQ(item().iconName(), kPlain);
    EXPECT_EQ(item().badgeName(), QString());
    EXPECT_EQ(controller->currentDisplayState(), 1);

    // A state without a picture keeps the picture it had.
    controller->setDriverStatusDisplayState(3);
    controller->updateStatusDisplay();
    controller->setDriverStatusDisplayState(7);
    controller->updateStatusDisplay();
    EXPECT_EQ(controller->currentDisplayState(), 7);
    EXPECT_EQ(item().iconName(), kError);
    EXPECT_EQ(item().badgeName(), kErrorBadge);
}

// After the item is removed, the next update brings it back with the icon and badge of the current
// state 3.
TEST_F(StatusDisplayTest, ItemRemovedFromOutsideComesBackWithTheRightIcon)
{
    world.diskState = 3;
    controller->updateStatusDisplay();
    controller->removeStatusMenu();
    EXPECT_FALSE(item().isShown());
    controller->updateStatusDisplay();
    ASSERT_TRUE(item().isShown());
    EXPECT_EQ(item().iconName(), kError);
    EXPECT_EQ(item().badgeName(), kErrorBadge);
}

// Each of the three disk notifications makes the controller read the disk state again and redraw.
TEST_F(StatusDisplayTest, DiskNotificationsUpdateTheItemUntilTheControllerGoes)
{
    world.diskState = 1;
    controller->updateStatusDisplay();
    world.diskState = 2;
    NotificationCenter::defaultCenter().post(QStringLiteral("DiskStatusChangedNotification"));
    EXPECT_EQ(item().iconName(), kWarning);
    world.diskState = 1;
    NotificationCenter::defaultCenter().post(QStringLiteral("DiskDisappearedNotification"));
    EXPECT_EQ(item().iconName(), kPlain);
    // A disk that appears already judged (plugged in failing) turns the item red at once.
    world.diskState = 3;
    NotificationCenter::defaultCenter().post(QStringLiteral("DiskAppearedNotification"));
    EXPECT_EQ(item().iconName(), kError);

    // statusDisplayControllerPtr() points at the live controller and becomes null when it is
    // destroyed; the last post then has no receiver and must do nothing.
    EXPECT_EQ(StatusDisplayController::statusDisplayControllerPtr(), controller.get());
    controller.reset();
    EXPECT_EQ(StatusDisplayController::statusDisplayControllerPtr(), nullptr);
    NotificationCenter::defaultCenter().post(QStringLiteral("DiskStatusChangedNotification")); // nobody listens
}

TEST_F(StatusDisplayTest, MenuHasItsTagsTitlesAndSeparators)
{
    controller->updateStatusDisplay();
    const QList<StatusMenuEntry> expected = {
        StatusMenuEntry::item(1, QStringLiteral("About Corvane Monitor")),
        StatusMenuEntry::item(2, QStringLiteral("Corvane Monitor Preferences…")),
        StatusMenuEntry::separatorLine(),
        StatusMenuEntry::item(10, QStringLiteral("Show Corvane Log")),
        StatusMenuEntry::separatorLine(),
        StatusMenuEntry::item(11, QStringLiteral("Launch Corvane")),
    };
    EXPECT_EQ(item().menu(), expected);
    // Tag 0, used by separators, and the unused tag 3 cannot be selected and return false.
    EXPECT_FALSE(item().selectMenuItem(0));
    EXPECT_FALSE(item().selectMenuItem(3));

    // The diagnostics map mirrors the state, the icon name and the menu titles, with "-" standing
    // for each separator.
    const QVariantMap state = controller->diagnostics();
    EXPECT_EQ(state.value("displayState").toInt(), 1);
    EXPECT_EQ(state.value("icon").toString(), kPlain);
    EXPECT_EQ(state.value("menu").toStringList(),
        QStringList(
            {"About Corvane Monitor", "Corvane Monitor Preferences…", "-", "Show Corvane Log", "-", "Launch Corvane"}));
}

TEST_F(StatusDisplayTest, MenuChoicesDoTheirActions)
{
    // Paths are moved under a temporary root, as the startsWith check on the opened log shows.
    TempRoot root;
    controller->updateStatusDisplay();

    // The first menu entry opens the help page with hint 15.
    ASSERT_TRUE(item().selectMenuItem(1));
    EXPECT_EQ(world.helpHints, std::vector<int>{15});

    // The log entry opens two files in order: the email log, then the shared log.
    ASSERT_TRUE(item().selectMenuItem(10));
    EXPECT_EQ(world.openedFiles, (std::vector<QString>{Paths::emailLogPath(), Paths::sharedLogPath()}));
    EXPECT_TRUE(world.openedFiles.front().startsWith(root.path()));

    // Preferences with the main application connected: it is asked, nothing is launched.
    world.applicationConnected = true;
    ASSERT_TRUE(item().selectMenuItem(2));
    EXPECT_EQ(world.preferencesSent, 1);
    EXPECT_EQ(world.preferencesRequested, 0);
    EXPECT_TRUE(world.launchedIdentifiers.empty());

    // Without it: the request waits for the application, which is launched.
    world.applicationConnected = false;
    world.identifierLaunches = true;
    ASSERT_TRUE(item().selectMenuItem(2));
    EXPECT_EQ(world.preferencesSent, 1);
    EXPECT_EQ(world.preferencesRequested, 1);
    EXPECT_EQ(world.launchedIdentifiers, std::vector<QString>{"com.corvane.raid"});

    // The launch entry makes a second identifier attempt. That attempt succeeds, so no alert
    // record is added.
    ASSERT_TRUE(item().selectMenuItem(11));
    EXPECT_EQ(world.launchedIdentifiers.size(), 2u);
    EXPECT_TRUE(world.records.empty());
}

// Launch order: the stored path first, then the identifier, then one alert. An empty stored path
// is skipped without a path attempt, even when path launches would succeed. An alert is a record
// with panel number 3 that asks for a dialog.
TEST_F(StatusDisplayTest, LaunchTriesStoredPathThenIdentifierThenRaisesOneAlert)
{
    struct Case {
        const char* name;
        QString path;
        bool pathLaunches;
        bool identifierLaunches;
        size_t pathTries;
        size_t identifierTries;
        size_t alerts;
    };
    const Case cases[] = {
        {"stored path works", "/opt/corvane/Corvane", true, false, 1, 0, 0},
        {"stale path, identifier works", "/gone/Corvane", false, true, 1, 1, 0},
        {"stale path, no application", "/gone/Corvane", false, false, 1, 1, 1},
        {"no stored path", "", true, false, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The world is reset in place, and make() builds a new controller, so each case starts
        // with no recorded calls.
        world = World();
        world.applicationPath = c.path;
        world.pathLaunches = c.pathLaunches;
        world.identifierLaunches = c.identifierLaunches;
        make();
        controller->launchCorvane();
        EXPECT_EQ(world.launchedPaths.size(), c.pathTries);
        EXPECT_EQ(world.launchedIdentifiers.size(), c.identifierTries);
        ASSERT_EQ(world.records.size(), c.alerts);
        if (c.alerts) {
            EXPECT_EQ(world.records.front()->alertPanelNumber(), 3u);
            EXPECT_TRUE(world.records.front()->displayDialog());
        }
    }
}

// The controller's own desktop: a real program started through a desktop entry in a private
// application folder, and the alert when neither the stored path nor the entry leads anywhere.
class StatusDisplayLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fData.isValid());
        fSavedHome = qgetenv("XDG_DATA_HOME");
        fSavedDirs = qgetenv("XDG_DATA_DIRS");
        QDir(fData.path()).mkpath("home/applications");
        QDir(fData.path()).mkpath("dirs");
        qputenv("XDG_DATA_HOME", (fData.path() + "/home").toUtf8());
        qputenv("XDG_DATA_DIRS", (fData.path() + "/dirs").toUtf8());
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_HOME", fSavedHome);
        qputenv("XDG_DATA_DIRS", fSavedDirs);
    }
    // File written by the started program, so the test can tell that it actually ran.
    QString marker() const { return fData.path() + "/started"; }
    // Entries go to the applications folder under the overridden XDG_DATA_HOME.
    void writeEntry(const QString& name, const QString& body)
    {
        QFile file(fData.path() + "/home/applications/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body.toUtf8());
    }

    World world;
    QTemporaryDir fData;

private:
    QByteArray fSavedHome;
    QByteArray fSavedDirs;
};

TEST_F(StatusDisplayLaunchTest, StalePathFallsBackToTheDesktopEntry)
{
    // The entry carries the application identifier's name, and its Exec line writes "up" to the
    // marker. The stored path does not exist, so the launch must fall back to this entry.
    writeEntry("com.corvane.raid.desktop",
        "[Desktop Entry]\nType=Application\nName=Corvane\nExec=/bin/sh -c \"echo up > " + marker() + "\" %U\n");
    world.applicationPath = fData.path() + "/missing/Corvane";
    StatusDisplayController controller(world.inputs(false), std::make_unique<HeadlessStatusItemPresenter>());
    controller.launchCorvane();
    // The program runs as a separate process, so the marker is polled.
    EXPECT_TRUE(waitUntil([&] { return readFile(marker()) == "up\n"; }));
    EXPECT_TRUE(world.records.empty());
}

TEST_F(StatusDisplayLaunchTest, StoredProgramPathIsStartedDirectly)
{
    // An owner-executable shell script at the stored path is started directly, without consulting
    // any desktop entry.
    const QString program = fData.path() + "/corvane-app";
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\necho direct > " + marker() + "\n").toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    world.applicationPath = program;
    StatusDisplayController controller(world.inputs(false), std::make_unique<HeadlessStatusItemPresenter>());
    controller.launchCorvane();
    EXPECT_TRUE(waitUntil([&] { return readFile(marker()) == "direct\n"; }));
    EXPECT_TRUE(world.records.empty());
}

// The stored path is not a program and the entry is a Link, so both launch routes fail and exactly
// one alert with panel number 3 is raised.
TEST_F(StatusDisplayLaunchTest, NothingToLaunchRaisesExactlyOneAlert)
{
    // A file that is not a program, and an entry that is no application.
    QFile plain(fData.path() + "/notes.txt");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("text");
    plain.close();
    writeEntry("com.corvane.raid.desktop", "[Desktop Entry]\nType=Link\nURL=https://www.corvane.com\n");
    world.applicationPath = plain.fileName();
    StatusDisplayController controller(world.inputs(false), std::make_unique<HeadlessStatusItemPresenter>());
    controller.launchCorvane();
    ASSERT_EQ(world.records.size(), 1u);
    EXPECT_EQ(world.records.front()->alertPanelNumber(), 3u);
}

// With the fake shared workspace installed, the controller's default launch and log opening go
// through it. The Exec line is split into a program and arguments with %U dropped, and the logs
// are opened as file URLs.
TEST_F(StatusDisplayLaunchTest, DefaultsGoThroughTheSharedWorkspace)
{
    TempRoot root;
    FakeWorkspace workspace;
    Workspace::setSharedWorkspace(&workspace);
    writeEntry("com.corvane.raid.desktop", "[Desktop Entry]\nType=Application\nExec=corvane-app --from-agent %U\n");
    {
        // Scoped so the controller is gone before the shared workspace is reset to null.
        StatusDisplayController controller(world.inputs(false), std::make_unique<HeadlessStatusItemPresenter>());
        controller.launchCorvane();
        controller.showCorvane_Log();
    }
    Workspace::setSharedWorkspace(nullptr);
    EXPECT_EQ(workspace.launchedApplications(), std::vector<QStringList>{QStringList({"corvane-app", "--from-agent"})});
    EXPECT_EQ(workspace.openedURLs(),
        (std::vector<QUrl>{QUrl::fromLocalFile(Paths::emailLogPath()), QUrl::fromLocalFile(Paths::sharedLogPath())}));
    EXPECT_TRUE(world.records.empty());
}

// desktopEntryCommand reads only the [Desktop Entry] group. Quotes group words, an argument
// holding a field code such as %f is dropped whole, %% becomes %, and \s acts as a separator.
// Hidden entries, a non-Application type, a missing Exec or a missing file all give an empty list.
TEST(StatusDisplayDesktopEntry, ExecLineBecomesProgramAndArguments)
{
    QTemporaryDir dir;
    struct Case {
        const char* body;
        QStringList command;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=corvane %U\n", {"corvane"}},
        {"[Desktop Entry]\nType=Application\nExec=\"/opt/My Apps/corvane\" --open=%f --level 100%%\n",
            {"/opt/My Apps/corvane", "--level", "100%"}},
        {"[Desktop Entry]\nType=Application\nExec=corvane\\s--safe %i %c\n", {"corvane", "--safe"}},
        {"# comment\n[Desktop Action New]\nExec=wrong\n[Desktop Entry]\nExec=right\nType=Application\n", {"right"}},
        {"[Desktop Entry]\nType=Application\nHidden=true\nExec=corvane\n", {}},
        {"[Desktop Entry]\nType=Link\nExec=corvane\n", {}},
        {"[Desktop Entry]\nType=Application\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        QFile file(dir.filePath("entry.desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.body);
        file.close();
        EXPECT_EQ(StatusDisplayController::desktopEntryCommand(file.fileName()), c.command);
    }
    EXPECT_TRUE(StatusDisplayController::desktopEntryCommand(dir.filePath("none.desktop")).isEmpty());
    // An identifier containing "../" is refused instead of being looked up in the given folders.
    EXPECT_FALSE(StatusDisplayController::defaultLaunchApplicationWithIdentifier("../evil", {dir.path()}));
}

// The tray presenter: the same decisions reach a QSystemTrayIcon and a QMenu.
TEST_F(StatusDisplayTest, TrayPresenterCarriesMenuAndIcon)
{
    // Raw pointer kept before ownership moves into the controller through make().
    auto tray = std::make_unique<WidgetsStatusItemPresenter>();
    WidgetsStatusItemPresenter* widgets = tray.get();
    make(std::move(tray));
    world.diskState = 2;
    controller->updateStatusDisplay();
    ASSERT_NE(widgets->trayIcon(), nullptr);
    EXPECT_FALSE(widgets->trayIcon()->icon().isNull());
    EXPECT_EQ(widgets->iconName(), kWarning);
    EXPECT_EQ(widgets->badgeName(), kCaution);

    QStringList titles;
    QList<int> tags;
    // Separators show as "-" with tag data 0, so the tag list reads 1, 2, 0, 10, 0, 11.
    for (QAction* action : widgets->contextMenu()->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        tags << action->data().toInt();
    }
    EXPECT_EQ(titles,
        QStringList(
            {"About Corvane Monitor", "Corvane Monitor Preferences…", "-", "Show Corvane Log", "-", "Launch Corvane"}));
    EXPECT_EQ(tags, QList<int>({1, 2, 0, 10, 0, 11}));

    // An unchanged state causes no redraw in the tray presenter either.
    const int redraws = widgets->redrawCount();
    controller->updateStatusDisplay();
    EXPECT_EQ(widgets->redrawCount(), redraws);

    ASSERT_TRUE(widgets->selectMenuItem(1));
    EXPECT_EQ(world.helpHints, std::vector<int>{15});

    // Turning the preference off removes the tray icon entirely, and menu choices then fail.
    world.displayInMenuBar = false;
    controller->updateStatusDisplay();
    EXPECT_EQ(widgets->trayIcon(), nullptr);
    EXPECT_FALSE(widgets->selectMenuItem(1));
}

// Share of pixels in a region that are clearly of one colour family.
double share(const QImage& image, const QRect& region, const std::function<bool(const QColor&)>& test)
{
    // Walks the region inclusively, since QRect's right() and bottom() are the last pixel. For
    // example, the whole 64×64 image gives 4096 pixels. An empty region returns 0 instead of
    // dividing by zero.
    int hits = 0;
    int all = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x, ++all)
            if (test(image.pixelColor(x, y)))
                ++hits;
    return all ? double(hits) / all : 0.0;
}

bool opaque(const QColor& c)
{
    // Only pixels with alpha above 200 count, so faint antialiased edges belong to no colour
    // family.
    return c.alpha() > 200;
}
bool reddish(const QColor& c)
{
    return opaque(c) && c.red() > 150 && c.green() < 90 && c.blue() < 90;
}
bool amber(const QColor& c)
{
    return opaque(c) && c.red() > 180 && c.green() > 120 && c.blue() < 80;
}
bool greenish(const QColor& c)
{
    return opaque(c) && c.green() > 120 && c.red() < 90 && c.blue() < 110;
}
bool templateBlue(const QColor& c)
{
    return opaque(c) && c.blue() > 200 && c.red() < 40 && c.green() < 40;
}
// Any of the three badge families. templateBlue stays separate so the blue template is never
// counted as badge colour.
bool coloured(const QColor& c)
{
    return reddish(c) || amber(c) || greenish(c);
}

TEST(StatusItemArtwork, EveryStateRendersItsIconAndBadge)
{
    // Pictures go under the build's bin folder when CORVANE_BUILD_BIN is set, and under the
    // working directory otherwise.
    const QString outFolder = qEnvironmentVariable("CORVANE_BUILD_BIN").isEmpty()
        ? QDir::currentPath() + "/statusmenu-icons"
        : qEnvironmentVariable("CORVANE_BUILD_BIN") + "/../statusmenu-icons";
    ASSERT_TRUE(QDir().mkpath(outFolder));
    // Pure blue ink lets templateBlue find template pixels without confusing them with the red,
    // amber or green badges.
    const QColor ink(0, 0, 255);
    const int size = 64;
    const QRect whole(0, 0, size, size);
    // For size 64, the corner starts at (36, 36) and is 24×24: the bottom-right quadrant inset by
    // 4 pixels.
    const QRect badgeCorner(size / 2 + 4, size / 2 + 4, size / 2 - 8, size / 2 - 8);

    struct Case {
        const char* file;
        QString icon;
        QString badge;
        std::function<bool(const QColor&)> badgeColour;
    };
    const Case cases[] = {
        {"state1-normal", kPlain, QString(), nullptr},
        {"state2-warning", kWarning, kCaution, amber},
        {"state3-error", kError, kErrorBadge, reddish},
        {"ok", QString::fromLatin1(StatusItemPresenter::kOkIcon), QString::fromLatin1(StatusItemPresenter::kOkBadge),
            greenish},
    };
    QList<QImage> images;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Converted to ARGB32 so pixelColor() reports alpha for the opacity checks.
        const QImage image = WidgetsStatusItemPresenter::composeStatusImage(c.icon, c.badge, size, ink)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_TRUE(image.save(outFolder + "/" + c.file + ".png"));
        // The template takes the tray's colour and covers a good part of the picture.
        EXPECT_GT(share(image, whole, templateBlue), 0.2);
        if (c.badgeColour) {
            // More than 30% of the corner must be in the badge colour. The top-left 21×21 square,
            // since 64/3 is 21, must be under 1% coloured.
            EXPECT_GT(share(image, badgeCorner, c.badgeColour), 0.3);
            EXPECT_LT(share(image, QRect(0, 0, size / 3, size / 3), coloured), 0.01); // badge stays in its corner
        } else {
            // Without a badge, under 0.1% of the picture may be coloured, that is, at most about 4
            // of 4096 pixels.
            EXPECT_LT(share(image, whole, coloured), 0.001);
        }
        images << image;
        // The tray icon offers the sizes trays ask for.
        const QIcon icon = WidgetsStatusItemPresenter::composeStatusIcon(c.icon, c.badge, ink);
        // The composed icon must offer at least four sizes.
        EXPECT_GE(icon.availableSizes().size(), 4);
    }
    // Every pair of the four pictures must differ, so no state is drawn like another.
    for (int i = 0; i < images.size(); ++i)
        for (int j = i + 1; j < images.size(); ++j)
            EXPECT_NE(images[i], images[j]) << i << " and " << j << " look alike";

    // An unknown artwork name yields a null pixmap.
    EXPECT_TRUE(WidgetsStatusItemPresenter::renderArtwork("MenuItemNoSuchThing", size, ink).isNull());
    EXPECT_TRUE(QFileInfo::exists(outFolder + "/state3-error.png"));
}

} // namespace
