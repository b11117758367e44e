#pragma once

// Clang's thread-safety analysis (-Wthread-safety): which lock guards which data, and which functions need
// or take it. Other compilers see nothing. The analysis runs in ./test (the thread_safety test).
#if defined(__clang__)
#define OSTREL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define OSTREL_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) OSTREL_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY OSTREL_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) OSTREL_THREAD_ATTRIBUTE(guarded_by(x))
#define REQUIRES(...) OSTREL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) OSTREL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OSTREL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) OSTREL_THREAD_ATTRIBUTE(lock_returned(x))
