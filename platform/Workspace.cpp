/*
 * Finds the desktop's front window, brings windows back to the front, opens addresses and starts
 * programs, and includes a test double that only records requests. The shared workspace lives in
 * one atomic pointer; when it is null, a function-static LinuxWorkspace is used. LinuxWorkspace
 * opens a new XcbSession for each call. It reads _NET_ACTIVE_WINDOW from the root window, then
 * _NET_WM_PID from that window, then the name from /proc. libxcb is opened with dlopen the first
 * time a session starts while $DISPLAY is set, and never when it is unset.
 */
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <xcb/xcb.h>

#include <atomic>
#include <cstring>
#include <type_traits>
#include <cstdlib>
#include <dlfcn.h>

namespace {

// Not owned. Null means sharedWorkspace falls back to its static LinuxWorkspace.
std::atomic<Workspace*> gSharedWorkspace{nullptr};

// libxcb is loaded at run time so that the agent runs, and builds, where there is no X11.
struct XcbLibrary {
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) connectionHasError = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) rootsIterator = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyValueLength = nullptr;
    decltype(&xcb_send_event) sendEvent = nullptr;
    decltype(&xcb_flush) flush = nullptr;
    // True only when every symbol resolved. The && chain stops at the first missing one, so the
    // later pointers stay null.
    bool loaded = false;

    enum NotLoaded { kNotLoaded };
    // Builds an instance with every pointer null and loaded false, without calling dlopen.
    explicit XcbLibrary(NotLoaded) { }
    XcbLibrary()
    {
        // RTLD_LOCAL keeps libxcb's symbols out of the global namespace. A missing library leaves
        // loaded false.
        void* handle = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        // decltype(fn) is a reference to the member, so the reference is stripped to get the
        // function-pointer type for the cast.
        auto load = [handle](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
            return fn != nullptr;
        };
        loaded = load(connect, "xcb_connect") && load(connectionHasError, "xcb_connection_has_error") &&
            load(disconnect, "xcb_disconnect") && load(getSetup, "xcb_get_setup") &&
            load(rootsIterator, "xcb_setup_roots_iterator") && load(internAtom, "xcb_intern_atom") &&
            load(internAtomReply, "xcb_intern_atom_reply") && load(getProperty, "xcb_get_property") &&
            load(getPropertyReply, "xcb_get_property_reply") && load(propertyValue, "xcb_get_property_value") &&
            load(propertyValueLength, "xcb_get_property_value_length") && load(sendEvent, "xcb_send_event") &&
            load(flush, "xcb_flush");
    }
};

const XcbLibrary& xcbLibrary()
{
    // A function-static, so dlopen runs at most once, on first use, and C++ makes that first
    // initialisation thread-safe.
    static const XcbLibrary library;
    return library;
}

const XcbLibrary& unloadedXcbLibrary()
{
    static const XcbLibrary library(XcbLibrary::kNotLoaded);
    return library;
}

bool noDisplay()
{
    // An unset DISPLAY and one set to an empty value both count as no display.
    return qEnvironmentVariableIsEmpty("DISPLAY");
}

// One short-lived connection to the X server named by $DISPLAY.
class XcbSession {
public:
    XcbSession() : fXcb(noDisplay() ? unloadedXcbLibrary() : xcbLibrary())
    {
        // Without a display the X library is not even loaded: a headless agent maps none.
        if (!fXcb.loaded || noDisplay())
            return;
        int screenNumber = 0;
        // A null display name makes xcb use $DISPLAY and write the screen number it names into
        // screenNumber.
        fConnection = fXcb.connect(nullptr, &screenNumber);
        if (!fConnection || fXcb.connectionHasError(fConnection)) {
            close();
            return;
        }
        xcb_screen_iterator_t it = fXcb.rootsIterator(fXcb.getSetup(fConnection));
        // Walks the roots iterator by hand to the screen named by screenNumber. Each step lowers
        // rem by one and moves data by one xcb_screen_t.
        for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
            --it.rem;
            ++it.data;
            it.index += int(sizeof(xcb_screen_t));
        }
        // A screen number beyond the number of screens runs rem down to 0, so the session closes
        // and isOpen reports false.
        if (it.rem <= 0 || !it.data) {
            close();
            return;
        }
        fRoot = it.data->root;
    }
    ~XcbSession() { close(); }

    bool isOpen() const { return fConnection != nullptr; }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = fXcb.internAtomReply(
            fConnection, fXcb.internAtom(fConnection, 1, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        // Replies are allocated by libxcb and freed with std::free. Freeing a null reply does
        // nothing.
        std::free(reply);
        return value;
    }

    // The first 32-bit value of a window property of the given type; 0 when absent.
    uint32_t cardinalProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
    {
        // Skips the round trip when the atom lookup failed.
        if (property == XCB_ATOM_NONE)
            return 0;
        xcb_get_property_reply_t* reply =
            fXcb.getPropertyReply(fConnection, fXcb.getProperty(fConnection, 0, window, property, type, 0, 1), nullptr);
        uint32_t value = 0;
        // The value length is in bytes, so one 32-bit unit is 4.
        if (reply && reply->format == 32 && fXcb.propertyValueLength(reply) >= 4)
            std::memcpy(&value, fXcb.propertyValue(reply), 4);
        std::free(reply);
        return value;
    }

    xcb_window_t root() const { return fRoot; }

    // Sends the _NET_ACTIVE_WINDOW client message to the root window with the substructure masks,
    // so the window manager receives it. True means only that the flush wrote the request, not
    // that the window manager obeyed.
    bool activate(xcb_window_t window)
    {
        const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
        if (active == XCB_ATOM_NONE)
            return false;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = active;
        event.data.data32[0] = 2; // the request comes from a pager-like tool, as the user's choice
        event.data.data32[1] = XCB_CURRENT_TIME;
        fXcb.sendEvent(fConnection, 0, fRoot, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&event));
        return fXcb.flush(fConnection) > 0;
    }

private:
    // Can be called more than once. The failure paths and the destructor both call it.
    void close()
    {
        if (fConnection)
            fXcb.disconnect(fConnection);
        fConnection = nullptr;
    }

    const XcbLibrary& fXcb;
    xcb_connection_t* fConnection = nullptr;
    xcb_window_t fRoot = 0;
};

QString processName(qint64 pid)
{
    // comm holds the kernel's short process name plus a newline, which trimmed removes. It is
    // empty when the process is gone.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(comm.readAll()).trimmed();
}

} // namespace

// ---------------------------------------------------------------------------------------------

Workspace* Workspace::sharedWorkspace()
{
    // A workspace set with setSharedWorkspace wins. Otherwise the LinuxWorkspace is built on first
    // use and lives for the whole process.
    if (Workspace* set = gSharedWorkspace.load())
        return set;
    static LinuxWorkspace linuxWorkspace;
    return &linuxWorkspace;
}

void Workspace::setSharedWorkspace(Workspace* workspace)
{
    gSharedWorkspace.store(workspace);
}

bool Workspace::isOpenableScheme(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file"))
        return url.isLocalFile() && !url.toLocalFile().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) &&
        !url.toString().isEmpty();
}

QString Workspace::helpFolder()
{
    QStringList candidates;
    const QString env = qEnvironmentVariable("CORVANE_HELP_DIR");
    if (!env.isEmpty())
        candidates << env;
    const QString own = QCoreApplication::instance()
        ? QCoreApplication::applicationDirPath()
        : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    if (!own.isEmpty())
        candidates << own + QStringLiteral("/help") << own + QStringLiteral("/../share/corvane/help");
    // The installed helper programs live in <prefix>/libexec/corvane; the help book in
    // <prefix>/share/corvane/help.
    QString libexec = QStringLiteral(CORVANE_LIBEXECDIR);
    // For example, "/usr/libexec/corvane" is cut to "/usr" and becomes "/usr/share/corvane/help".
    if (libexec.endsWith(QLatin1String("/libexec/corvane")))
        candidates << libexec.chopped(int(std::strlen("/libexec/corvane"))) + QStringLiteral("/share/corvane/help");
    // Candidates are tried in the order they were added, and the first that holds index.html wins.
    // canonicalPath resolves the "/.." in the build-tree candidate.
    for (const QString& folder : candidates) {
        if (QFileInfo::exists(folder + QStringLiteral("/index.html")))
            return QDir(folder).canonicalPath();
    }
    return QString();
}

QUrl Workspace::helpPageURL(const QString& anchor)
{
    const QString folder = helpFolder();
    if (folder.isEmpty())
        return QUrl();
    QUrl url = QUrl::fromLocalFile(folder + QStringLiteral("/index.html"));
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    return url;
}

bool Workspace::openHelpPage(const QString& anchor)
{
    const QUrl url = helpPageURL(anchor);
    // openURL is not called when the book is missing.
    return !url.isEmpty() && openURL(url);
}

// ---------------------------------------------------------------------------------------------

FrontProcess LinuxWorkspace::frontProcess()
{
    // A new connection for each call, closed when the session goes out of scope.
    XcbSession session;
    if (!session.isOpen())
        return {};
    const uint32_t window =
        session.cardinalProperty(session.root(), session.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    // 0 means the root window has no active-window property, or the lookup failed.
    if (window == 0)
        return {};
    FrontProcess front;
    front.window = window;
    const uint32_t pid = session.cardinalProperty(window, session.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    // With no _NET_WM_PID, pid stays -1 and name stays empty. The window alone still makes the
    // result valid.
    if (pid != 0) {
        front.pid = pid;
        front.name = processName(pid);
    }
    return front;
}

bool LinuxWorkspace::activateProcess(const FrontProcess& process)
{
    // A valid pid is not enough, because activation addresses the window id.
    if (!process.isValid() || process.window == 0)
        return false;
    XcbSession session;
    return session.isOpen() && session.activate(process.window);
}

bool LinuxWorkspace::openURL(const QUrl& url)
{
    if (!isOpenableScheme(url))
        return false;
    // The address travels as one argument; its scheme was checked, so it is never taken for an
    // option of xdg-open.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

bool LinuxWorkspace::launchApplication(const QString& program, const QStringList& arguments)
{
    if (program.isEmpty())
        return false;
    // The child is not waited for. False only when the program cannot be started.
    return QProcess::startDetached(program, arguments);
}

// ---------------------------------------------------------------------------------------------

FrontProcess FakeWorkspace::frontProcess()
{
    // Every fake method holds fLock, and the accessors return copies, so tests may call them from
    // any thread.
    std::lock_guard lock(fLock);
    return fFront;
}

bool FakeWorkspace::activateProcess(const FrontProcess& process)
{
    std::lock_guard lock(fLock);
    if (!process.isValid())
        return false;
    // The activated process also becomes the front process, so a later frontProcess call returns
    // it.
    fActivated.push_back(process);
    fFront = process;
    return true;
}

bool FakeWorkspace::openURL(const QUrl& url)
{
    // The scheme check runs before the lock, so refused addresses are never recorded.
    if (!isOpenableScheme(url))
        return false;
    std::lock_guard lock(fLock);
    fOpened.push_back(url);
    return true;
}

bool FakeWorkspace::launchApplication(const QString& program, const QStringList& arguments)
{
    std::lock_guard lock(fLock);
    // Stored as the program followed by its arguments. Unlike LinuxWorkspace, an empty program is
    // accepted and recorded.
    fLaunched.push_back(QStringList{program} + arguments);
    return true;
}

void FakeWorkspace::setFrontProcess(const FrontProcess& process)
{
    std::lock_guard lock(fLock);
    fFront = process;
}

std::vector<QUrl> FakeWorkspace::openedURLs() const
{
    std::lock_guard lock(fLock);
    return fOpened;
}

std::vector<FrontProcess> FakeWorkspace::activatedProcesses() const
{
    std::lock_guard lock(fLock);
    return fActivated;
}

std::vector<QStringList> FakeWorkspace::launchedApplications() const
{
    std::lock_guard lock(fLock);
    return fLaunched;
}
