/*
 * Defines the single process-wide AppState instance the header declares.
 */
#include "app/app_state.h"

AppState g_app;
