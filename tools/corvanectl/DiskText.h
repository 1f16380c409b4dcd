#pragma once
// Texts about one disk that status and smart share.
#include <QString>
#include <QVariantMap>

namespace Ctl {

QString yesNo(bool value);

// "2 (warning)": the number under key and its name under keyName.
QString stateWithName(const QVariantMap& map, const char* key);

// "Samsung SSD 970 EVO Plus, serial S4EW..., PCI (bus 1), solid-state, 1 TB"
QString diskIdentity(const QVariantMap& disk);

// "87 %", or "unknown".
QString mediaLifeText(const QVariantMap& smart);

} // namespace Ctl
