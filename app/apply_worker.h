// Carries out one update from end to end on a thread of its own.
#ifndef ZEV_APPLY_WORKER_H
#define ZEV_APPLY_WORKER_H

#include "app/app_state.h"

// Thread routine for _beginthreadex; the argument is the AppState. Returns 0 whatever the outcome.
unsigned __stdcall ApplyWorker(void* argument);

#endif
