#include "app/EventLogLines.h"

#include "platform/Localized.h"

std::optional<std::pair<const char*, bool>> EventLogKeyForEventCode(uint32_t eventCode)
{
    switch (eventCode) {
    case 82:
        return std::pair{"kCVMonitorStartedSMART_TestString", false};
    case 83:
        return std::pair{"kCVMonitorSkippingSMART_TestString", false};
    case 84:
        return std::pair{"kCVMonitorFinishedSMART_TestNoErrorString", false};
    case 85:
        return std::pair{"kCVMonitorFinishedSMART_TestWithErrorString", false};
    case 86:
        return std::pair{"kDiskFailedSMART_TestLogString", true};
    case 87:
        return std::pair{"kDiskFailurePredictedUsingSMART_DataLogString", true};
    case 88:
        return std::pair{"kCV_SSD_WriteLimitExceededWarningLogString", true};
    case 89:
        return std::pair{"kCV_SSD_WriteLimitExceededErrorLogString", true};
    case 95:
    case 96:
    case 97:
    case 98:
        return std::pair{"kCV_NVMe_CriticalWarningLogString", true};
    default:
        return std::nullopt;
    }
}

QString FillTemplateOnce(const QString& templ, const QStringList& args)
{
    QString out;
    out.reserve(templ.size() + 64);
    for (qsizetype i = 0; i < templ.size(); ++i) {
        const QChar c = templ.at(i);
        if (c == QLatin1Char('%') && i + 1 < templ.size()) {
            const QChar next = templ.at(i + 1);
            if (next >= QLatin1Char('1') && next <= QLatin1Char('9')) {
                const int index = next.digitValue() - 1;
                if (index < args.size())
                    out += args.at(index);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::optional<EventLogLine> ComposeEventLogLine(const ErrorRecord& record)
{
    if (!record.validEventCode())
        return std::nullopt;
    const auto key = EventLogKeyForEventCode(record.eventCode());
    if (!key)
        return std::nullopt;
    const QString templ = Localized(key->first);
    const QString description = record.diskDescriptionString().value_or(QString());
    const std::optional<QString>& message = record.messageStringPtr();

    // A message slot left empty must not leave a dangling space behind.
    auto chopTrailingSpace = [](QString text) {
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        return text;
    };
    EventLogLine line;
    line.isError = key->second;
    if (message && record.appendMessageString())
        line.text = chopTrailingSpace(FillTemplateOnce(templ, {description})) + *message;
    else
        line.text = chopTrailingSpace(FillTemplateOnce(templ, {description, message.value_or(QString())}));
    return line;
}
