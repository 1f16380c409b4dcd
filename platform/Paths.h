#pragma once
// Every fixed location of the agent, resolved under the root prefix taken from CORVANE_ROOT
// (empty: the real system), so tests and the demo run in a private tree without root rights.
#include <QString>

#include <sys/types.h>

namespace Paths {

QString root(); // value of CORVANE_ROOT without a trailing slash, or ""
QString underRoot(const QString& absolutePath);

QString applicationSupportFolder(); // <root>/var/lib/corvane
QString applicationSupportFile(const QString& name);
QString logFolder();            // <root>/var/log/corvane
QString sharedLogPath();        // <logFolder>/Corvane.log
QString emailLogPath();         // <logFolder>/Corvane_Email.log
QString runtimeFolder();        // <root>/run/corvane
QString restartMarkerPath();    // <runtime>/restart-marker
QString logLockFilePath();      // <runtime>/Corvane.log.lock
QString fallbackLogPath();      // <runtime>/Zel.log
QString debugLogPath();         // <runtime>/Zel_Debug.log
QString eventSocketFolder();    // <runtime>/<daemon identifier>
QString eventSocketPath();      // <eventSocketFolder>/driverevents
QString driverSocketPath();     // <runtime>/driver.sock
QString helperProgramsFolder(); // next to the running binary in a build tree, else <prefix>/libexec/corvane
QString helperProgram(const QString& name);
QString userDefaultsFolder(); // $XDG_CONFIG_HOME/corvane, or <appSupport>/defaults for root
QString userDefaultsPath(const QString& domain);
// Where another user's instance keeps a domain: <home>/.config/corvane (that user's
// XDG_CONFIG_HOME is not known outside their session), or <appSupport>/defaults for root.
QString userDefaultsPathOfUser(uid_t uid, const QString& home, const QString& domain);

} // namespace Paths
