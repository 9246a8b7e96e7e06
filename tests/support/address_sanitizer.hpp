// Whether the test programs run under AddressSanitizer, for the few tests whose
// conditions it changes (its allocator and its shadow memory).
//
// GCC says so with __SANITIZE_ADDRESS__, clang with __has_feature; a build may
// use either compiler.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TALVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVANE_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef TALVANE_ADDRESS_SANITIZER
#define TALVANE_ADDRESS_SANITIZER 0
#endif

// ThreadSanitizer reserves its shadow memory up front as well, so no test
// that limits the address space can run under either.
#if defined(__SANITIZE_THREAD__)
#define TALVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TALVANE_THREAD_SANITIZER 1
#endif
#endif

#ifndef TALVANE_THREAD_SANITIZER
#define TALVANE_THREAD_SANITIZER 0
#endif

#define TALVANE_SHADOW_MEMORY_SANITIZER (TALVANE_ADDRESS_SANITIZER || TALVANE_THREAD_SANITIZER)
