#pragma once

// Qt hands work from one thread to another through futexes and atomics inside its own
// libraries, which ThreadSanitizer builds do not instrument, so TSan cannot see that the
// receiving thread starts after the sender's writes. Around such a handover the sender calls
// handOver(token) and the receiver takeOver(token) with the same token; in other builds they
// are nothing.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace blorp {

inline void handOver([[maybe_unused]] const void *token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void *>(token));
#endif
}

inline void takeOver([[maybe_unused]] const void *token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void *>(token));
#endif
}

} // namespace blorp
