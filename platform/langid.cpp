/*
 * Maps Qt locales to Windows language IDs and back, and chooses the locale for the user's
 * messages. Two tables work together: a language/territory pair is looked up first, then the
 * language's primary ID, and the first match wins in both directions. messagelocale reads the
 * environment the way gettext does, asking the caller's hastexts whether a language ID has texts.
 * userdefaultlangid chains messagelocale into langidforlocale over the process environment.
 */
#include "langid.h"

namespace {

// A language/territory pair with its own ID, searched before the language's primary ID.
struct TerritoryId {
    QLocale::Language language;
    QLocale::Territory territory;
    quint16 id;
};

// Territories whose language ID differs from the language's primary one.
const TerritoryId territoryids[] = {
    {QLocale::German, QLocale::Germany, 0x0407},
    {QLocale::German, QLocale::Switzerland, 0x0807},
    {QLocale::German, QLocale::Austria, 0x0C07},
    {QLocale::German, QLocale::Luxembourg, 0x1007},
    {QLocale::German, QLocale::Liechtenstein, 0x1407},
    {QLocale::English, QLocale::UnitedStates, 0x0409},
    {QLocale::English, QLocale::UnitedKingdom, 0x0809},
    {QLocale::English, QLocale::Australia, 0x0C09},
    {QLocale::English, QLocale::Canada, 0x1009},
    {QLocale::English, QLocale::NewZealand, 0x1409},
    {QLocale::English, QLocale::Ireland, 0x1809},
    {QLocale::English, QLocale::SouthAfrica, 0x1C09},
    {QLocale::English, QLocale::Jamaica, 0x2009},
    {QLocale::English, QLocale::Belize, 0x2809},
    {QLocale::English, QLocale::TrinidadAndTobago, 0x2C09},
    {QLocale::English, QLocale::Zimbabwe, 0x3009},
    {QLocale::English, QLocale::Philippines, 0x3409},
    {QLocale::English, QLocale::Indonesia, 0x3809},
    {QLocale::English, QLocale::HongKong, 0x3C09},
    {QLocale::English, QLocale::India, 0x4009},
    {QLocale::English, QLocale::Malaysia, 0x4409},
    {QLocale::English, QLocale::Singapore, 0x4809},
    {QLocale::English, QLocale::Bahamas, 0x2409},
    {QLocale::English, QLocale::Barbados, 0x2409},
    {QLocale::English, QLocale::AntiguaAndBarbuda, 0x2409},
    {QLocale::English, QLocale::Grenada, 0x2409},
    {QLocale::English, QLocale::SaintLucia, 0x2409},
    {QLocale::Russian, QLocale::Russia, 0x0419},
    {QLocale::Russian, QLocale::Moldova, 0x0819},
    {QLocale::French, QLocale::France, 0x040C},
    {QLocale::French, QLocale::Belgium, 0x080C},
    {QLocale::French, QLocale::Canada, 0x0C0C},
    {QLocale::French, QLocale::Switzerland, 0x100C},
    {QLocale::French, QLocale::Luxembourg, 0x140C},
    {QLocale::Italian, QLocale::Switzerland, 0x0810},
    {QLocale::Dutch, QLocale::Belgium, 0x0813},
    {QLocale::Portuguese, QLocale::Brazil, 0x0416},
    {QLocale::Portuguese, QLocale::Portugal, 0x0816},
    {QLocale::Spanish, QLocale::Spain, 0x0C0A},
    {QLocale::Spanish, QLocale::Mexico, 0x080A},
    {QLocale::Spanish, QLocale::Argentina, 0x2C0A},
    {QLocale::Spanish, QLocale::UnitedStates, 0x540A},
    {QLocale::Swedish, QLocale::Finland, 0x081D},
    {QLocale::Arabic, QLocale::Egypt, 0x0C01},
    {QLocale::Chinese, QLocale::China, 0x0804},
    {QLocale::Chinese, QLocale::Taiwan, 0x0404},
    {QLocale::Chinese, QLocale::HongKong, 0x0C04},
    {QLocale::Chinese, QLocale::Singapore, 0x1004},
};

// A language with the ID used for any territory that has no pair of its own.
struct LanguageId {
    QLocale::Language language;
    quint16 id;
};

// The language's ID in its main territory; used for every other territory.
const LanguageId languageids[] = {
    {QLocale::German, 0x0407},      {QLocale::UpperSorbian, 0x042E},    {QLocale::English, 0x0409},
    {QLocale::Hawaiian, 0x0475},    {QLocale::Russian, 0x0419},         {QLocale::Ukrainian, 0x0422},
    {QLocale::Belarusian, 0x0423},  {QLocale::Kazakh, 0x043F},          {QLocale::Kyrgyz, 0x0440},
    {QLocale::Turkmen, 0x0442},     {QLocale::Tatar, 0x0444},           {QLocale::Hebrew, 0x040D},
    {QLocale::French, 0x040C},      {QLocale::Italian, 0x0410},         {QLocale::Spanish, 0x0C0A},
    {QLocale::Portuguese, 0x0416},  {QLocale::Dutch, 0x0413},           {QLocale::Polish, 0x0415},
    {QLocale::Czech, 0x0405},       {QLocale::Slovak, 0x041B},          {QLocale::Hungarian, 0x040E},
    {QLocale::Romanian, 0x0418},    {QLocale::Bulgarian, 0x0402},       {QLocale::Greek, 0x0408},
    {QLocale::Turkish, 0x041F},     {QLocale::Swedish, 0x041D},         {QLocale::Danish, 0x0406},
    {QLocale::Finnish, 0x040B},     {QLocale::NorwegianBokmal, 0x0414}, {QLocale::Icelandic, 0x040F},
    {QLocale::Estonian, 0x0425},    {QLocale::Latvian, 0x0426},         {QLocale::Lithuanian, 0x0427},
    {QLocale::Slovenian, 0x0424},   {QLocale::Croatian, 0x041A},        {QLocale::Serbian, 0x0C1A},
    {QLocale::Arabic, 0x0401},      {QLocale::Persian, 0x0429},         {QLocale::Hindi, 0x0439},
    {QLocale::Japanese, 0x0411},    {QLocale::Korean, 0x0412},          {QLocale::Chinese, 0x0804},
    {QLocale::Thai, 0x041E},        {QLocale::Vietnamese, 0x042A},      {QLocale::Indonesian, 0x0421},
    {QLocale::Malay, 0x043E},       {QLocale::Georgian, 0x0437},        {QLocale::Armenian, 0x042B},
    {QLocale::Azerbaijani, 0x042C}, {QLocale::Albanian, 0x041C},        {QLocale::Macedonian, 0x042F},
    {QLocale::Catalan, 0x0403},     {QLocale::Basque, 0x042D},          {QLocale::Galician, 0x0456},
    {QLocale::Afrikaans, 0x0436},   {QLocale::Swahili, 0x0441},         {QLocale::Irish, 0x083C},
    {QLocale::Welsh, 0x0452},       {QLocale::Mongolian, 0x0450},       {QLocale::Tajik, 0x0428},
};

} // namespace

// Order matters: C gives 0x0409, Uzbek is decided by script, then pairs, then languages, and
// custom last. For example, French in Canada matches the pair 0x0C0C, while French in Senegal has
// no pair and gets 0x040C. A language in neither table gets customlangid.
quint16 langidforlocale(const QLocale &locale)
{
    const QLocale::Language language = locale.language();
    if (language == QLocale::C)
        return 0x0409;
    // Uzbek is told apart by its script, not by a territory.
    if (language == QLocale::Uzbek)
        return locale.script() == QLocale::CyrillicScript ? 0x0843 : 0x0443;
    const QLocale::Territory territory = locale.territory();
    for (const TerritoryId &t : territoryids)
        if (t.language == language && t.territory == territory)
            return t.id;
    for (const LanguageId &l : languageids)
        if (l.language == language)
            return l.id;
    return customlangid;
}

namespace {

// A locale under which gettext ignores LANGUAGE: C or POSIX, also with a code
// set or modifier that names no installed locale, since setting one fails
// and leaves C. C with the UTF-8 code set is a locale of its own (C.UTF-8,
// C.utf8, built into the C library), under which LANGUAGE counts; a modifier
// after it falls back to that locale.
bool clocale(const QString &name)
{
    // The base is the name cut at the first "." and then at the first "@": "de_DE.UTF-8@euro"
    // gives "de_DE", which returns false at once. An empty name also has an empty base and is
    // handled like C.
    const QString base = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    if (!base.isEmpty() && base != QLatin1String("C") && base != QLatin1String("POSIX"))
        return false;
    // The C library compares code sets in lower case without punctuation.
    QString codeset;
    // The rest after the base starts with "." or "@"; only the part before "@" is the code set.
    // For example, "C.UTF-8@x" gives "utf8".
    for (const QChar c : name.mid(base.size()).section(QLatin1Char('@'), 0, 0))
        if (c.isLetterOrNumber())
            codeset += c.toLower();
    // Only C with the UTF-8 code set escapes: "C.UTF-8" and "C.utf8" give false, while "C",
    // "C.latin1" and "POSIX.UTF-8" give true.
    return base != QLatin1String("C") || codeset != QLatin1String("utf8");
}

} // namespace

QLocale messagelocale(const QProcessEnvironment &environment, const std::function<bool(quint16)> &hastexts)
{
    QString name;
    // The first non-empty variable wins; when none is set, name stays empty and clocale treats it
    // as C.
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        name = environment.value(QLatin1String(variable));
        if (!name.isEmpty())
            break;
    }
    if (clocale(name))
        return QLocale::c();
    const QString language = environment.value(QStringLiteral("LANGUAGE"));
    // Without LANGUAGE, the name is passed to QLocale as it stands.
    if (language.isEmpty())
        return QLocale(name);
    // Empty entries, as in "de::fr", are skipped, and the others are tried in their order. An
    // entry with no texts falls through to the next one.
    for (const QString &entry : language.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (entry == QLatin1String("C") || entry == QLatin1String("POSIX"))
            return QLocale::c();
        // A name Qt does not know gives the C locale; it has no texts.
        const QLocale locale(entry);
        // Entries that Qt maps to the C language are passed over rather than asked about.
        if (locale.language() != QLocale::C && hastexts(langidforlocale(locale)))
            return locale;
    }
    // No entry had texts, so messages stay untranslated.
    return QLocale::c();
}

// The reverse lookup also checks pairs first, so 0x0C0C gives French in Canada. An ID that several
// pairs share, such as 0x2409, gives the first of them, the Bahamas. 0x0409 gives English in the
// United States, not the C locale it stands for in langidforlocale. customlangid and any unlisted
// ID give C.
QLocale localeforlangid(quint16 id)
{
    if (id == 0x0443)
        return QLocale(QLocale::Uzbek, QLocale::LatinScript, QLocale::Uzbekistan);
    if (id == 0x0843)
        return QLocale(QLocale::Uzbek, QLocale::CyrillicScript, QLocale::Uzbekistan);
    for (const TerritoryId &t : territoryids)
        if (t.id == id)
            return QLocale(t.language, t.territory);
    for (const LanguageId &l : languageids)
        if (l.id == id)
            return QLocale(l.language);
    return QLocale::c();
}

// Under the C locale this gives 0x0409.
quint16 userdefaultlangid(const std::function<bool(quint16)> &hastexts)
{
    return langidforlocale(messagelocale(QProcessEnvironment::systemEnvironment(), hastexts));
}
