// Windows scalar type names used by the portable sources: their own on
// builds that have no <windows.h>, the platform's on Windows.
#ifndef QX_NONWIN_WINTYPES_H
#define QX_NONWIN_WINTYPES_H

#include <cstdint>

#ifdef _WIN32
// An 8-bit build (no UNICODE): LPCTSTR is const char*, and the core's text
// is in the system's ANSI code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Windows Sockets 2 comes before windows.h, which would bring version 1.
#include <winsock2.h>
#include <windows.h>

typedef unsigned short VARTYPE;
typedef double DATE;  // days since 1899-12-30 00:00; the fraction is the time of day

#ifdef _MSC_VER
#include <ctime>
// mingw has the POSIX name; MSVC's twin takes its arguments the other way.
inline struct tm* localtime_r(const time_t* t, struct tm* out) {
    return localtime_s(out, t) == 0 ? out : nullptr;
}
#endif
#else

typedef unsigned char BYTE;
typedef unsigned short USHORT;
typedef unsigned short WORD;
typedef unsigned int UINT;
typedef unsigned long ULONG;  // a distinct type from UINT, as on Windows
typedef uint32_t DWORD;
typedef int32_t HRESULT;
typedef unsigned short VARTYPE;
typedef double DATE;  // days since 1899-12-30 00:00; the fraction is the time of day
typedef const char* LPCSTR;
typedef const char* LPCTSTR;
typedef char* LPSTR;
typedef char TCHAR;

#endif  // _WIN32

#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif
#ifndef E_FAIL
#define E_FAIL ((HRESULT)0x80004005)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG ((HRESULT)0x80070057)
#endif

#endif  // QX_NONWIN_WINTYPES_H
