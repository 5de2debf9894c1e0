/*
 * Both grids switch row check boxes on at construction, because Create reads the flag.
 */
#include "kit/CheckBoxBCGPGridCtrl.h"
#include "kit/CheckBoxBCGPReportCtrl.h"

CCheckBoxBCGPGridCtrl::CCheckBoxBCGPGridCtrl() { EnableRowCheckBoxes(true); }

CCheckBoxBCGPReportCtrl::CCheckBoxBCGPReportCtrl() { EnableRowCheckBoxes(true); }
