// The command line and the console in UTF-8, which is what qxdb speaks.
#ifndef QX_CLI_CLIARGS_H
#define QX_CLI_CLIARGS_H

#include <string>
#include <vector>

// The arguments in UTF-8: as given on Linux; from the UTF-16 command line on
// Windows, where argv holds the ANSI code page's approximation of them.
std::vector<std::string> ArgsAsUtf8(int argc, char** argv);
// Windows: the console shows UTF-8 output as such.
void UseUtf8Console();

#endif  // QX_CLI_CLIARGS_H
