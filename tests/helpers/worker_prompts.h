// Stands in for the dialogs the apply worker asks through: the questions and documents are
// recorded, and a test that reaches a dialog it did not arrange fails. Header-only, for the tests
// that run the worker.
#ifndef ZEV_TESTS_WORKER_PROMPTS_H
#define ZEV_TESTS_WORKER_PROMPTS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/apply_worker.h"

namespace zevtest {

struct Prompts {
    WorkerPrompts prompts;
    std::vector<std::string> questions;
    std::vector<std::string> documents;
};

inline BOOL ConfirmUnexpected(void*, const char*, const char*)
{
    ADD_FAILURE() << "confirmation asked";
    return FALSE;
}

// Answers Yes.
inline BOOL RecordQuestion(void* context, const char* question, const char*)
{
    ((Prompts*)context)->questions.push_back(question);
    return TRUE;
}

inline ResultCode PasswordUnexpected(void*, const BYTE*)
{
    ADD_FAILURE() << "password asked";
    return RESULT_CANCELLED;
}

inline ResultCode FolderUnexpected(void*, WCHAR*)
{
    ADD_FAILURE() << "folder asked";
    return RESULT_CANCELLED;
}

inline void RecordDocument(void* context, const char* text) { ((Prompts*)context)->documents.push_back(text); }

}  // namespace zevtest

#endif
