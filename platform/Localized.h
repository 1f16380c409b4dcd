#pragma once
// Looks up user-visible wording by key in the English catalogue compiled into the program
// (or the catalogue of the language named by CORVANE_LANGUAGE). A missing key returns the key.
#include <QString>

QString Localized(const char* key);
QString Localized(const QString& key);
