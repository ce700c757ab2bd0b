// What differs between the compilers that build the sources.
#ifndef QX_COMPILER_H
#define QX_COMPILER_H

// Checks the arguments of a printf-style function (format at position f,
// arguments from a), where the compiler can.
#if defined(__MINGW32__)
#define QX_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define QX_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define QX_PRINTF(f, a)
#endif

#endif  // QX_COMPILER_H
