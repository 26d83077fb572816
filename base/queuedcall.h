#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define METER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define METER_THREAD_SANITIZER 1
#endif
#endif

#ifdef METER_THREAD_SANITIZER
extern "C" void AnnotateIgnoreWritesBegin(const char *file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char *file, int line);
#endif

// Queues call (a functor or a member function of context) to run in
// context's thread. Qt's event queue orders the call after the functor was
// built, under a lock of Qt's own; Qt is not instrumented, so under
// ThreadSanitizer the functor's construction here is left unrecorded rather
// than reported as racing its call. Only the copy is hidden: the call runs
// later, in the other thread, and is checked as any other code.
template <typename Context, typename Call>
bool QueueCall(Context *context, Call &&call)
{
#ifdef METER_THREAD_SANITIZER
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
    const bool queued = QMetaObject::invokeMethod(context, std::forward<Call>(call), Qt::QueuedConnection);
#ifdef METER_THREAD_SANITIZER
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
#endif
    return queued;
}
