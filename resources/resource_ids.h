// Ids shared by the resource script and the code. Plain defines so that the
// resource compiler can read them too.
#pragma once

#define IDD_MAIN_DIALOG 102
#define IDD_ABOUT_DIALOG 103
#define IDI_APP_ICON 130

#define IDC_STATUS_BOX 1001
#define IDC_PROCEED 1006
#define IDC_ABOUT 1010
#define IDC_EXIT 1011
