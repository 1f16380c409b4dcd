#include "platform/Localized.h"

#include <QTranslator>

namespace {

constexpr const char* kContext = "Corvane";

const QTranslator& catalogue()
{
    static const QTranslator* translator = [] {
        auto* t = new QTranslator;
        const QString language = qEnvironmentVariable("CORVANE_LANGUAGE");
        if (language.isEmpty() || !t->load(QStringLiteral(":/i18n/corvane_") + language))
            (void)t->load(QStringLiteral(":/i18n/corvane_en"));
        return t;
    }();
    return *translator;
}

} // namespace

QString Localized(const char* key)
{
    if (!key || !*key)
        return QString();
    const QString text = catalogue().translate(kContext, key);
    return text.isEmpty() ? QString::fromUtf8(key) : text;
}

QString Localized(const QString& key)
{
    return Localized(key.toUtf8().constData());
}
