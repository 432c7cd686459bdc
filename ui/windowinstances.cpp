/*
 * Defines the global window pointers, all empty until a window is made.
 */
#include "windowinstances.h"

TForm1 *Form1 = nullptr;
QPointer<TEditUser1> EditUser1;
QPointer<TWait1> Wait1;
QPointer<TUsermgm> Usermgm;
QPointer<TEnterpwd1> Enterpwd1;
QPointer<TPlaysnd1> Playsnd1;
QPointer<TSettings2> Settings2;
