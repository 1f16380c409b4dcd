#pragma once
// A text being composed from templates and inserted values. Placeholders are looked for only in
// template parts: a value that replaced a placeholder, or text appended as a value, is never
// scanned again, so a volume named "$hostname" stays as it is.
#include <QString>
#include <QVector>

class EmailCreatorText {
public:
    EmailCreatorText() = default;
    explicit EmailCreatorText(const QString& templateText) { appendTemplate(templateText); }

    void appendTemplate(const QString& text);
    void appendValue(const QString& text);
    void clear() { fParts.clear(); }

    // Replaces every occurrence of the placeholder (compared case-insensitively) in the template
    // parts by the value. Answers how many were replaced.
    int replacePlaceholder(const QString& placeholder, const QString& value);

    QString toString() const;
    bool isEmpty() const { return toString().isEmpty(); }

private:
    struct Part {
        QString text;
        bool isTemplate;
    };
    QVector<Part> fParts;
};
