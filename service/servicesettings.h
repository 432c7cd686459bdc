#pragma once

#include <QString>

// The longest request timeout in seconds: a day without progress.
constexpr int maxrequesttimeout = 86400;

// Reads the service settings once at start-up: from the file that
// VARNHOLM_SERVICE_INI names, else from "service.ini" beside the program.
// Keys: BaseURL, Token, KeyPhrase, CAFile, Timeout. A key that is missing or
// has an unusable value keeps its compiled-in default; a Timeout outside 1 to
// maxrequesttimeout seconds is unusable. Sets `token`, `keyphrase`, `baseurl`,
// `cafile` and `requesttimeout`.
void loadservicesettings();
// The same from one named file; a missing file leaves every default.
void loadservicesettings(const QString &inifile);
// The compiled-in defaults, shared by every installation.
void defaultservicesettings();
