// Which lock guards which field, in a form the compiler checks.
//
// clang's thread-safety analysis (-Wthread-safety, on in clang builds) reads
// these attributes: a field marked TALVANE_GUARDED_BY(mutex_) may be touched
// only while mutex_ is held, a function marked TALVANE_REQUIRES(mutex_) only
// called with it held. Under g++ they expand to nothing, so they cost nothing
// and only document.
//
// Example:
//   Mutex mutex_;
//   std::deque<Block*> waiting_ TALVANE_GUARDED_BY(mutex_);
//   void take_next() TALVANE_REQUIRES(mutex_);
#pragma once

#if defined(__clang__)
#define TALVANE_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define TALVANE_THREAD_ANNOTATION(attribute)
#endif

/// A type that is a lock (a capability in clang's terms).
#define TALVANE_CAPABILITY(name) TALVANE_THREAD_ANNOTATION(capability(name))
/// A type whose objects hold a lock for their lifetime.
#define TALVANE_SCOPED_CAPABILITY TALVANE_THREAD_ANNOTATION(scoped_lockable)
/// A field read or written only while the lock is held.
#define TALVANE_GUARDED_BY(lock) TALVANE_THREAD_ANNOTATION(guarded_by(lock))
/// A pointer whose target is read or written only while the lock is held.
#define TALVANE_PT_GUARDED_BY(lock) TALVANE_THREAD_ANNOTATION(pt_guarded_by(lock))
/// A function called only with the locks held, which it leaves held.
#define TALVANE_REQUIRES(...) TALVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/// A function called only without the locks held (it takes them itself).
#define TALVANE_EXCLUDES(...) TALVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
/// A function that takes the locks and returns holding them.
#define TALVANE_ACQUIRE(...) TALVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
/// A function that lets go of locks it was called with.
#define TALVANE_RELEASE(...) TALVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
/// A function the analysis does not follow; say why beside it.
#define TALVANE_NO_THREAD_SAFETY_ANALYSIS TALVANE_THREAD_ANNOTATION(no_thread_safety_analysis)
