#include "app/DesktopLibrary.h"

#include "app/Presenters.h"
#include "ui/WidgetsStatusItemPresenter.h"
#include "ui/WidgetsUpdateWindowPresenter.h"
#include "ui/WidgetsDialogPresenter.h"

#include <QApplication>
#include <QSystemTrayIcon>

extern "C" {

Q_DECL_EXPORT QCoreApplication* corvane_desktop_create_application(int* argc, char** argv)
{
    auto* app = new QApplication(*argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

Q_DECL_EXPORT void corvane_desktop_presenters(Presenters* presenters)
{
    presenters->dialog = [] { return std::make_unique<WidgetsDialogPresenter>(); };
    presenters->updateWindow = [] { return std::make_unique<WidgetsUpdateWindowPresenter>(); };
    if (QSystemTrayIcon::isSystemTrayAvailable())
        presenters->statusItem = [] { return std::make_unique<WidgetsStatusItemPresenter>(); };
}

Q_DECL_EXPORT void corvane_desktop_on_activation(QObject* context, void (*activated)(QObject* context))
{
    QObject::connect(
        qApp, &QGuiApplication::applicationStateChanged, context, [context, activated](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                activated(context);
        });
}

} // extern "C"
