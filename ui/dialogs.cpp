#include "mainwindow.h"
#include "modal.h"
#include "windowinstances.h"

void TForm1::Settings1Click()
{
    Settings2 = new TSettings2(this);
    execmodal(Settings2);
}
