#include "ui/progress_dialog.h"

// Placeholder until the progress dialog lands.
INT_PTR RunProgressDialog(void)
{
    return 1;
}
