#pragma once

/*  Which of the kernels in this folder are compiled: the x86 ones (files ending in _x86) where
    the compiler targets x86 and the build asks for them (CMake's KESTRUN_SIMD, on by default),
    the portable scalar ones everywhere else; on 64-bit ARM the NEON ones (files ending in _neon)
    beside the scalar code, which stays for SimdLevel to choose. All give the same bits. Only the
    engine's sources see KESTRUN_SIMD, so only they include this.
*/
#ifndef KESTRUN_SIMD
#error "KESTRUN_SIMD is set by CMake for the engine's sources"
#endif

#if KESTRUN_SIMD && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define KESTRUN_X86_SIMD 1
#else
#define KESTRUN_X86_SIMD 0
#endif

// Every AArch64 processor has NEON.
#if KESTRUN_SIMD && defined(__aarch64__) && defined(__ARM_NEON)
#define KESTRUN_NEON_SIMD 1
#else
#define KESTRUN_NEON_SIMD 0
#endif
