/*
 * Defines the lckept logging category under the name "varnholm.kept".
 */
#include "keptfailures.h"

Q_LOGGING_CATEGORY(lckept, "varnholm.kept")
