#pragma once

// Icons
#define IDI_MEROVEL 1

// Controls of the main window. Ids stay clear of IDOK (1) and IDCANCEL (2),
// which the dialog manager sends for Enter and Escape.
#define IDC_LABEL1_0 1001
#define IDC_TXTFIELDS_0 1002
#define IDC_LABEL1_1 1003
#define IDC_TXTFIELDS_1 1004
#define IDC_CMDINICIAR 1005
#define IDC_CMDCANCELAR 1006
#define IDC_FRMUBICACION 1007
#define IDC_DRIVE1 1008
#define IDC_DIR1 1009
#define IDC_TXTPATTERN 1010
#define IDC_FILE1 1011
#define IDC_FRMINFO 1012
#define IDC_LABEL5 1013
#define IDC_LBLNFILES 1014
#define IDC_SPANFUENTE 1015
#define IDC_LABEL6 1016
#define IDC_LBLNBYTES 1017
#define IDC_SPANDESTINO 1018
#define IDC_ANIMATION1 1019
#define IDC_RUNBAR 1020
#define IDC_RUNPERCENT 1021
#define IDC_RUNTIMELEFT 1022
