// Every new thread starts with the process's credentials, as Windows starts every thread with the
// process token whatever its creator impersonates. Linux copies the creator's credentials into the
// new thread, and threads here are made with std::thread (and by libraries), which all end in
// pthread_create; so the layer stands in front of pthread_create rather than offering a creation
// call of its own that every caller would have to remember. The creator steps back to the
// process's credentials for the moment of the clone and returns to its own right after: nothing
// runs in the new thread before its start routine, so the sanitizers' own pthread_create wrappers,
// which set their thread up first, are left undisturbed.
//
// This holds in every program that links the layer (it then comes before the C library in symbol
// lookup); threads the C library makes internally (timer and AIO helpers) are not covered.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

#include "security/token_object.h"

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFunction NextCreate() {
    static const CreateFunction next = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                                     void* (*start)(void*), void* arg) {
    CreateFunction next = NextCreate();
    if (!next) return EAGAIN;
    hl::sec::ProcessCredentialsScope asProcess;
    if (!asProcess.held()) return EAGAIN;
    return next(thread, attr, start, arg);
}
