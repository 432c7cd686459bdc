#pragma once

#include "mainwindow.h"

// The main window's widgets are private to it; tests look at them here.
inline MainWindowWidgets &widgetsof(TForm1 &form)
{
    return form;
}
