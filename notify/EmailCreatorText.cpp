#include "notify/EmailCreatorText.h"

void EmailCreatorText::appendTemplate(const QString& text)
{
    if (!text.isEmpty())
        fParts.append(Part{text, true});
}

void EmailCreatorText::appendValue(const QString& text)
{
    if (!text.isEmpty())
        fParts.append(Part{text, false});
}

int EmailCreatorText::replacePlaceholder(const QString& placeholder, const QString& value)
{
    if (placeholder.isEmpty())
        return 0;
    int replaced = 0;
    QVector<Part> result;
    result.reserve(fParts.size());
    for (const Part& part : std::as_const(fParts)) {
        if (!part.isTemplate) {
            result.append(part);
            continue;
        }
        qsizetype from = 0;
        qsizetype at = part.text.indexOf(placeholder, 0, Qt::CaseInsensitive);
        if (at < 0) {
            result.append(part);
            continue;
        }
        while (at >= 0) {
            if (at > from)
                result.append(Part{part.text.mid(from, at - from), true});
            if (!value.isEmpty())
                result.append(Part{value, false});
            ++replaced;
            from = at + placeholder.size();
            at = part.text.indexOf(placeholder, from, Qt::CaseInsensitive);
        }
        if (from < part.text.size())
            result.append(Part{part.text.mid(from), true});
    }
    fParts = std::move(result);
    return replaced;
}

QString EmailCreatorText::toString() const
{
    QString text;
    for (const Part& part : fParts)
        text += part.text;
    return text;
}
