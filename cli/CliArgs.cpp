/*
 * Yields the arguments and console output in UTF-8: on Windows the arguments are re-read from the
 * wide command line; elsewhere argv passes through as given.
 */
#include "CliArgs.h"

#ifdef _WIN32
#include "WideText.h"
#include "wintypes.h"

#include <shellapi.h>

std::vector<std::string> ArgsAsUtf8(int argc, char** argv) {
    int n = 0;
    LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
    // If the wide command line cannot be split, the ANSI argv is used unchanged.
    if (w == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; i++)
        args.push_back(WideToUtf8(w[i], wcslen(w[i])));
    LocalFree(w);
    return args;
}

void UseUtf8Console() {
    SetConsoleOutputCP(CP_UTF8);
}
#else
std::vector<std::string> ArgsAsUtf8(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void UseUtf8Console() {}
#endif
