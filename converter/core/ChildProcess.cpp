/*
 * Starts a program, collects its standard error through a pipe and waits for its end, once with
 * the Windows calls and once with the POSIX ones. In both, the parent closes its own write end
 * right after the start and reads to the end of the pipe before it waits; waiting first could
 * hang, with the child blocked on a full pipe. A result with "started" false means that no process
 * ran.
 */
#include "ChildProcess.h"

#if defined(_WIN32)
#include <windows.h>

#include "KXPath.h"
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Must stand outside the namespace, where it names the C library's variable; POSIX leaves its
// declaration to the program.
extern char** environ;
#endif

namespace kxconv {

#if defined(_WIN32)

namespace {

// A command line is one string: each argument is quoted as the C runtime
// parses it (backslashes doubled before a quote).
std::string Quoted(const std::string& arg) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: a\"b gets three of them and then the quote,
        // while those in C:\data stay single.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Doubled because the closing quote follows: the argument "my dir\" would otherwise escape it
    // and run into the next one.
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

}  // namespace

TChildResult RunChild(const std::string& program, const std::vector<std::string>& args) {
    TChildResult result;
    // Its standard error through a pipe, the other two shared with this program.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    // The handles are created inheritable for the child's sake; the read end loses that again in
    // the next step, as it belongs to the parent.
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = writeEnd;
    // Names are UTF-8 here: the system gets them as UTF-16.
    std::string line = Quoted(program);
    for (const std::string& a : args) line += " " + Quoted(a);
    // A string of its own, since CreateProcessW may write into the command line it is given.
    std::wstring commandLine = kxd::WideName(line);
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(kxd::WideName(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        return result;
    }
    result.started = true;
    char buffer[4096];
    DWORD n = 0;
    // Reading goes on past the limit, only without storing, so the child never blocks on a full
    // pipe. The limit is tested before appending, so the text can exceed it by up to one buffer.
    while (::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
        // A bounded message: a child that floods its standard error is not
        // kept whole.
        if (result.errors.size() < 65536) result.errors.append(buffer, n);
    ::CloseHandle(readEnd);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    // Counts as a failure if the exit code cannot be fetched.
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    result.exitStatus = int(code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    return result;
}

std::string OwnExecutable(const char* argv0) {
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    // A return equal to the buffer size means a truncated path, so argv0 is used instead.
    return n > 0 && n < 32768 ? kxd::Utf8Name(std::wstring(path, n)) : std::string(argv0);
}

#else

TChildResult RunChild(const std::string& program, const std::vector<std::string>& args) {
    TChildResult result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: the write end becomes standard error first, then
    // both original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    // The array only points into program and args, which outlive the call; the list must end with
    // a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Returns the error number itself instead of setting errno, and takes the program as a path
    // without searching PATH.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return result;
    }
    result.started = true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0) {
            // A bounded message: a child that floods its standard error is
            // not kept whole.
            if (result.errors.size() < 65536) result.errors.append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    // Repeated after an interruption, so that the child's status is fetched and no zombie process
    // stays behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string OwnExecutable(const char* argv0) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no NUL, so the length is passed on. A full buffer may hold a cut path, and
    // without /proc the call fails; argv0 serves in both cases.
    return n > 0 && size_t(n) < sizeof path ? std::string(path, size_t(n)) : std::string(argv0);
}

#endif

}  // namespace kxconv
