// qxdb-sim: serves a project folder as a simulated database server.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "SimCommands.h"
#include "SimServer.h"
#include "SimStop.h"

namespace {

// Printed after the command help by --help on standard output, and on standard error after an
// unexpected argument or when no project folder is known.
const char kUsage[] =
    "usage: qxdb-sim [--port N] [--bind ADDR] [--commands] [PROJECT_FOLDER]\n"
    "\n"
    "Serves PROJECT_FOLDER as a simulated real-time database server until\n"
    "interrupted (SIGINT or SIGTERM). Without one it serves $QXDB_SIM_PROJECT,\n"
    "which the packaged qxdb-sim sets to the sample project it ships.\n"
    "\n"
    "  --port N     TCP port to listen on (default 4100, which needs no root\n"
    "               rights; 0 picks a free one)\n"
    "  --bind ADDR  IPv4 address to listen on (default 127.0.0.1)\n"
    "  --verbose    print a line for each client event (connection paired or\n"
    "               closed, login, file and tag requests)\n"
    "  --commands   read commands from standard input (below), and stop at\n"
    "               its end\n"
    "  --help       show this text\n"
    "\n"
    "PROJECT_FOLDER/project.txt describes the project, a setting a line:\n"
    "  name NAME                  project name\n"
    "  title TEXT                 project title\n"
    "  user NAME PASSWORD RIGHTS  a user and its rights word (0x08 allows writes)\n"
    "  driver NAME [ID]           an I/O driver (ids count from 0)\n"
    "  tag NAME TYPE VALUE [CHANGE]\n"
    "                             a tag of the driver above; TYPE: I1 UI1 I2 UI2 I4\n"
    "                             UI4 INT UINT I8 R4 R8 BOOL DATE STR; \"...\" for a\n"
    "                             text with blanks; CHANGE: ramp STEP MS,\n"
    "                             sine AMPLITUDE MS, or random MIN MAX MS\n"
    "  alarm high|low LIMIT LEVEL \"TYPE\" \"GROUP\"\n"
    "                             an alarm limit of the tag above: a value past\n"
    "                             it raises a real-time alarm, a value back\n"
    "                             reports its return\n"
    "\n"
    "From the drivers it writes RecData/drvinfo.dat, and RecData/textlist and\n"
    "RecData/taglist that name alarms (each only when its content changes);\n"
    "every other file of the folder is served as it stands.\n"
    "\n"
    "Once listening it prints 'listening on ADDR:PORT' on standard output.\n"
    "\n";

}  // namespace

// Exits with 0 after --help or a normal stop, 2 for bad arguments or a missing folder, and 1 when
// the project fails to load or the server fails to start.
int main(int argc, char** argv) {
    long nPort = 4100;
    bool bCommands = false, bVerbose = false;
    std::string bind = "127.0.0.1", folder;
    // Options may come in any order. The first argument not starting with '-' is the folder. A
    // second such argument, a lone "-", or "--port" or "--bind" given last with no value reaches
    // the final branch and exits with 2.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            fputs(kSimCommandHelp, stdout);
            return 0;
        } else if (a == "--commands") {
            bCommands = true;
        } else if (a == "--verbose") {
            bVerbose = true;
        } else if ((a == "--port" || a == "--bind") && i + 1 < argc) {
            if (a == "--bind") {
                bind = argv[++i];
                continue;
            }
            char* end = nullptr;
            nPort = strtol(argv[++i], &end, 10);
            // The end check rejects trailing text: "80x" stops at 'x'. The range check rejects
            // "70000" and values that strtol clamps to LONG_MAX, so the later cast to uint16_t
            // keeps the number unchanged.
            if (*end != '\0' || nPort < 0 || nPort > 65535) {
                fprintf(stderr, "qxdb-sim: bad port '%s'\n", argv[i]);
                return 2;
            }
        } else if (!a.empty() && a[0] != '-' && folder.empty()) {
            folder = a;
        } else {
            fprintf(stderr, "qxdb-sim: unexpected argument '%s'\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    const char* szDefault = getenv("QXDB_SIM_PROJECT");
    // A folder given on the command line wins; the environment variable is read only when no
    // folder argument was given.
    if (folder.empty() && szDefault != nullptr) folder = szDefault;
    if (folder.empty()) {
        fprintf(stderr, "qxdb-sim: no project folder given\n%s", kUsage);
        return 2;
    }

    SSimProject prj;
    std::string err;
    // Load puts its reason in err; leaving here happens before any server or thread exists.
    if (!prj.Load(folder, err)) {
        fprintf(stderr, "qxdb-sim: bad project folder: %s\n", err.c_str());
        return 1;
    }

    // Before any thread starts, so that the stop happens on this thread.
    SimStopSetup();

    CSimServer server(prj);
    std::mutex outLock;  // the log and the command answers share standard output
    if (bVerbose) {
        // The lock keeps a log line from interleaving with a command answer. fflush makes each
        // line reach a pipe reader at once, rather than when the stdio buffer fills.
        server.SetLog([&outLock](const std::string& line) {
            std::lock_guard<std::mutex> lock(outLock);
            printf("qxdb-sim: %s\n", line.c_str());
            fflush(stdout);
        });
    }
    // A port of 0 lets the server choose one; Port() reports the chosen port afterwards.
    if (!server.Start(static_cast<uint16_t>(nPort), &err, bind.c_str())) {
        fprintf(stderr, "qxdb-sim: %s\n", err.c_str());
        return 1;
    }
    // Printed only after Start succeeded, so a reader waiting for this line knows the socket is
    // listening.
    printf("qxdb-sim: project '%s' listening on %s:%u\n", prj.name.c_str(), bind.c_str(),
           server.Port());
    fflush(stdout);

    if (bCommands) {
        // Answers on standard output, one line each; the end of the input
        // stops the server, so that a test's simulator never outlives it.
        std::thread([&server, &outLock] {
            // The thread holds server and outLock by reference. Both live in main's frame, and
            // with --commands main never returns, so they are never destroyed.
            std::string line;
            while (std::getline(std::cin, line)) {
                std::string answer = RunSimCommand(server, line);
                std::lock_guard<std::mutex> lock(outLock);
                printf("%s\n", answer.c_str());
                fflush(stdout);
            }
            // Reached when getline fails at the end of input or on an error; this ends the wait in
            // main below.
            SimStopNow();
        }).detach();
    }

    // Blocks until a signal arrives or the commands input ends; why names the cause for the final
    // line.
    const char* why = SimStopWait();
    server.Stop();
    printf("qxdb-sim: stopped (%s)\n", why);
    fflush(stdout);
    // A command may still be running on the commands thread: leave without
    // destroying what it uses.
    if (bCommands) std::_Exit(0);
    // Without --commands no thread started here remains, so main returns normally and destructors
    // run.
    return 0;
}
