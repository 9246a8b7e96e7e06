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
