#include "app/DesktopLibrary.h"

#include "ui/DialogPresenter.h"
#include "ui/StatusItemPresenter.h"
#include "ui/StatusItemPresenterWidgets.h"
#include "ui/UpdateWindowPresenter.h"
#include "ui/UpdateWindowPresenterWidgets.h"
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

Q_DECL_EXPORT void corvane_desktop_install_presenters()
{
    DialogPresenter::setFactory([] { return std::make_unique<WidgetsDialogPresenter>(); });
    UpdateWindowPresenter::setFactory([] { return std::make_unique<UpdateWindowPresenterWidgets>(); });
    if (QSystemTrayIcon::isSystemTrayAvailable())
        StatusItemPresenter::setFactory([] { return std::make_unique<WidgetsStatusItemPresenter>(); });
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
