/*
 * Decides whether statistics may be sent. Each evaluation reads the console user's defaults file
 * for the main application's domain afresh, so nothing is cached between calls. Every outcome, yes
 * or no, comes with a one-sentence reason naming the user. allowed() passes the reason to the log
 * only when it differs from the previous one.
 */
#include "prefs/StatisticsConsent.h"

#include "platform/Identity.h"
#include "platform/Paths.h"
#include "prefs/SettingsFile.h"

namespace {

const QString kConsentKey = QStringLiteral("CVCollectSystemInfo");

// The same numbers the user's own instance accepts for the choice: a boolean or any number, 0
// meaning no.
std::optional<bool> choiceFrom(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return value.toLongLong() != 0;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return value.toULongLong() != 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0.0;
    // Strings, dates and every other kind give none, which evaluate reports as a choice that is
    // not a yes or no.
    default:
        return std::nullopt;
    }
}

} // namespace

StatisticsConsent::StatisticsConsent(const ConsoleUser& consoleUser, std::function<void(const QString&)> log)
    : fConsoleUser(consoleUser), fLog(std::move(log))
{
}

StatisticsConsent::Answer StatisticsConsent::evaluate() const
{
    const std::optional<ConsoleUserInfo> user = fConsoleUser.current();
    if (!user)
        return {false, QStringLiteral("Statistics are not sent: nobody is logged in at the console.")};
    // User id 0 passes even without a home folder. Any other user needs one to locate the defaults
    // file.
    if (user->uid != 0 && user->home.isEmpty())
        return {
            false, QStringLiteral("Statistics are not sent: the console user %1 has no home folder.").arg(user->name)};

    const QString path =
        Paths::userDefaultsPathOfUser(user->uid, user->home, QLatin1String(Identity::kMainApplicationDefaultsDomain));
    // The file need not be root's here. Ownership is compared against the console user's id once
    // the file has been opened.
    const SettingsFileResult file = ReadSettingsFile(path, false);
    auto refused = [&](const QString& why) {
        return Answer{
            false, QStringLiteral("Statistics are not sent: the console user %1 %2 (%3).").arg(user->name, why, path)};
    };
    switch (file.status) {
    case SettingsFileStatus::Read:
        break;
    // A path too long to read is treated like a missing file: no choice made.
    case SettingsFileStatus::Missing:
    case SettingsFileStatus::PathTooLong:
        return refused(QStringLiteral("has made no choice"));
    // Empty, Unreadable (a symbolic link included) and NotPropertyList all end here.
    default:
        return refused(QStringLiteral("has defaults that cannot be read"));
    }
    // Only the user's own file speaks for them: the folder is theirs, a file in it need not be.
    if (file.owner != user->uid)
        return refused(QStringLiteral("does not own the defaults file"));
    // The top level must be a dictionary to hold the key.
    if (file.value.metaType().id() != QMetaType::QVariantMap)
        return refused(QStringLiteral("has defaults that cannot be read"));
    const QVariant value = file.value.toMap().value(kConsentKey);
    if (!value.isValid())
        return refused(QStringLiteral("has made no choice"));
    const std::optional<bool> choice = choiceFrom(value);
    if (!choice)
        return refused(QStringLiteral("has a choice that is not a yes or no"));
    if (!*choice)
        return refused(QStringLiteral("does not allow it"));
    return {true, QStringLiteral("Statistics are sent: the console user %1 allows it.").arg(user->name)};
}

bool StatisticsConsent::allowed()
{
    const Answer answer = evaluate();
    // fLastReason starts empty and every reason is a non-empty sentence, so the first call always
    // logs. Because the reason contains the user's name, a change of console user logs again even
    // when the outcome is the same.
    if (answer.reason != fLastReason) {
        fLastReason = answer.reason;
        if (fLog)
            fLog(answer.reason);
    }
    return answer.allowed;
}
