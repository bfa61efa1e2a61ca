// Carries out one update from end to end on a thread of its own.
#ifndef ZEV_APPLY_WORKER_H
#define ZEV_APPLY_WORKER_H

#include "app/app_state.h"
#include "support/event_sink.h"

// How the worker asks the user (in a normal run: the confirmation box and the small dialogs, owned
// by the progress dialog). Each returns once the user has answered.
struct WorkerPrompts {
    // TRUE when the user answered Yes.
    BOOL (*confirm)(void* context, const char* question, const char* caption);
    // RESULT_OK once a password whose MD5 is digest has been typed; RESULT_PASSWORD_REFUSED when
    // none can be had without asking (the run ends as cancelled); anything else is a cancel.
    ResultCode (*askPassword)(void* context, const BYTE digest[16]);
    // The folder the user chose into folder (ZEV_MAX_PATH units): RESULT_OK, or RESULT_CANCELLED
    // when the user declined; any other result means no one was asked.
    ResultCode (*askFolder)(void* context, WCHAR* folder);
    void (*showDocument)(void* context, const char* text);
    void* context;
};

// What the worker is handed; it must outlive the worker's thread.
struct WorkerSetup {
    AppState* app;
    const EventSink* events;  // every event of the run, the final one posted as the worker's last act
    const WorkerPrompts* prompts;
};

typedef unsigned(__stdcall* WorkerRoutine)(void* setup);

// Thread routine for _beginthreadex; the argument is a WorkerSetup. Returns 0 whatever the outcome.
unsigned __stdcall ApplyWorker(void* setup);

#endif
