// corvanectl: drives a running Corvane Monitor agent through its control interface on D-Bus,
// the way the main Corvane application does: test e-mails with their progress, pushed settings,
// operation records; shows and answers the agent's dialogs; shows the agent's status and disks;
// reads one disk's SMART status directly (no agent needed); and scrambles an e-mail password for
// the settings file. The commands and their help are in CommandTable.cpp.
#include "CommandTable.h"
#include "Conventions.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    const int rc = Ctl::runCommandLine(args);
    Ctl::out().flush();
    return rc;
}
