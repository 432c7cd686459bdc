/*
 * Resets test seams, then program state, then service settings.
 */
#include "freshprogram.h"

#include "servicesettings.h"
#include "state.h"
#include "testseams.h"

void freshprogram()
{
    resettestseams();
    resetprogramstate();
    defaultservicesettings();
}
