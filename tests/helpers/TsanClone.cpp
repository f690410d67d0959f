// Linked into every suite of a thread-sanitizer build (tests/CMakeLists.txt).
//
// QProcess starts a program through clone(CLONE_VM | CLONE_VFORK): the child
// runs in the parent's memory until it execs. The sanitizer's clone
// interceptor takes every clone for a fork and does a fork child's book-
// keeping in that shared memory: it marks the parent's other threads as gone
// and sets the parent's thread to ignore every access, so after the first
// program a suite starts no race is seen, and the next thread the suite
// starts ends it ("starting new threads after multi-threaded fork").
// Without CLONE_VM the child is a true copy, which the interceptor handles
// as the fork it takes it for; CLONE_VFORK still holds the parent until the
// child has exec'd, so QProcess sees what it expects.

#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    pid_t *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    // The sanitizer's interceptor, which calls the C library's.
    using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & (CLONE_VM | CLONE_VFORK)) == (CLONE_VM | CLONE_VFORK))
        flags &= ~CLONE_VM;
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
