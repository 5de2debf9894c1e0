/*
 * Starts the program by handing control to CCorvelApp through wxWidgets' entry-point macro.
 */
#include "CorvelApp.h"

wxIMPLEMENT_APP(CCorvelApp);
