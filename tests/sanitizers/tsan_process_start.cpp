// Linked into the test programs of ThreadSanitizer builds only.
//
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): until it execs, the child runs
// in the parent's memory, on the parent thread's ThreadSanitizer state, and the calls it makes
// there (signal, close, dup2) change that state behind the sanitizer's back. The starting
// thread then loses track of what it synchronised with, and the sanitizer reports races that
// are not there (a mutex seen as never released, a pthread_mutex_lock seen as taking no lock).
// The sanitizer of this compiler does not intercept clone; fork it does. So here such a clone
// becomes a fork (the child runs the same function and exits with its result), with the pidfd
// Qt asked for opened afterwards. Every other clone goes to the C library as before.

#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list more;
    va_start(more, arg);
    auto *parentTid = va_arg(more, pid_t *);
    void *tls = va_arg(more, void *);
    auto *childTid = va_arg(more, pid_t *);
    va_end(more);

    constexpr int vforkLike = CLONE_VM | CLONE_VFORK;
    if ((flags & vforkLike) == vforkLike && (flags & CLONE_THREAD) == 0) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(fn(arg));
        if (pid < 0)
            return -1;
        if ((flags & CLONE_PIDFD) != 0) {
            const long pidfd = syscall(SYS_pidfd_open, pid, 0); // close-on-exec, as clone's
            if (pidfd < 0) {
                const int error = errno;
                kill(pid, SIGKILL);
                errno = error;
                return -1;
            }
            *parentTid = pid_t(pidfd);
        }
        return pid;
    }

    using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
