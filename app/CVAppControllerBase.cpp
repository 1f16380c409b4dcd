#include "app/CVAppControllerBase.h"

#include <QLocale>

CVAppControllerBase::CVAppControllerBase() = default;
CVAppControllerBase::~CVAppControllerBase() = default;

QString CVAppControllerBase::compiledBuildDateString()
{
    // __DATE__ is "Mmm dd yyyy" with a space-padded day.
    QString date = QString::fromLatin1(__DATE__);
    if (date.size() == 11 && date.at(4) == QLatin1Char(' '))
        date[4] = QLatin1Char('0');
    return QString::fromLatin1(__TIME__) + QLatin1Char(' ') + date;
}

QDateTime CVAppControllerBase::parseBuildDate(const QString& text)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toDateTime(text, QStringLiteral("HH:mm:ss MMM dd yyyy"));
}

bool CVAppControllerBase::initBase(const QString& logPath)
{
    fBuildDateStringPtr = compiledBuildDateString();
    fBuildDatePtr = parseBuildDate(fBuildDateStringPtr);
    fLogFilePtr = std::make_unique<LogFile>();
    if (!fLogFilePtr->Init(logPath.toUtf8().constData())) {
        fLogFilePtr.reset();
        return false;
    }
    fLogFilePtr->SetDisplayProcessName(true);
    return true;
}
