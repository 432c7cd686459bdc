#pragma once

#include <QLocale>
#include <QtGlobal>

// Windows language identifiers (primary language and sublanguage), as the
// language files are named. Locales without one answer 4096, as Windows
// answers for a custom locale.
constexpr quint16 customlangid = 0x1000;

// The language ID of a locale: its language, script and territory.
quint16 langidforlocale(const QLocale &locale);
// The user's default language ID, from the system locale; the C locale gives 1033.
quint16 userdefaultlangid();
