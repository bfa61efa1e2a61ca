// Dialog and control identifiers shared by the resource script and the dialog procedures.
// Only #define lines: the resource compiler reads this file too.
#ifndef ZEV_RESOURCE_IDS_H
#define ZEV_RESOURCE_IDS_H

#define IDD_PROGRESS 102
#define IDD_FOLDER 103
#define IDD_PASSWORD 104
#define IDD_DOCUMENT 112

// Progress dialog
#define IDC_STATUS 1006
#define IDC_FILE_PROGRESS 1007
#define IDC_TOTAL_LABEL 1008
#define IDC_TOTAL_PROGRESS 1009
#define IDC_TITLE 1010
#define IDC_COPYRIGHT 1011
#define IDC_FILE_PERCENT 1014
#define IDC_TOTAL_PERCENT 1015
#define IDC_LOG 1016
#define IDC_DELETE_BACKUPS 1019

// Password dialog
#define IDC_PASSWORD 1017

// Folder dialog
#define IDC_FOLDER 1003
#define IDC_BROWSE 1005

// Document dialog
#define IDC_DOCUMENT 1022

#define IDC_UNNAMED (-1)

#endif
