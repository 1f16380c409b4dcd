#pragma once
// The desktop library: the Qt Widgets application, windows and tray icon of a desktop session,
// built as a module that the agent loads only when a display is there, so a headless agent maps
// no GUI library. These are its entry points (C names, looked up with QLibrary).
class QCoreApplication;
class QObject;
struct Presenters;

extern "C" {
// Makes the QApplication (argc and argv must outlive it).
using CorvaneDesktopCreateApplication = QCoreApplication* (*)(int* argc, char** argv);
// Fills in the Widgets presenters of the dialogs and the update window, and the tray icon's
// when the desktop has a tray (after the application is made).
using CorvaneDesktopPresenters = void (*)(Presenters* presenters);
// Calls activated(context) each time the application becomes active, while context lives.
using CorvaneDesktopOnActivation = void (*)(QObject* context, void (*activated)(QObject* context));
}

inline constexpr const char* kCorvaneDesktopLibrary = "corvane-desktop.so";
