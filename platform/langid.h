#pragma once

#include <QLocale>
#include <QProcessEnvironment>
#include <QtGlobal>

#include <functional>

// Windows language identifiers (primary language and sublanguage), as the
// language files are named. Locales without one answer 4096, as Windows
// answers for a custom locale.
constexpr quint16 customlangid = 0x1000;

// The language ID of a locale: its language, script and territory.
quint16 langidforlocale(const QLocale &locale);
// The locale whose language the user's messages take, as gettext reads the
// environment: LC_ALL, else LC_MESSAGES, else LANG names the locale. Under
// the C or POSIX locale (also when none of them is set) LANGUAGE is ignored;
// otherwise, C.UTF-8 included, a non-empty LANGUAGE is a colon-separated list
// whose first entry with texts (`hastexts` of its language ID) is taken; an
// entry "C" or "POSIX", or the list's end, gives the C locale (untranslated).
QLocale messagelocale(const QProcessEnvironment &environment, const std::function<bool(quint16)> &hastexts);
// The locale a language ID stands for; the C locale when the ID is none of ours.
QLocale localeforlangid(quint16 id);
// The user's default language ID, from the messages' locale of the
// environment; the C locale gives 1033.
quint16 userdefaultlangid(const std::function<bool(quint16)> &hastexts);
