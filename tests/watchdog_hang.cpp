// A test program that hangs on purpose, for the watchdog's own test
// (tests/check_watchdog.sh): the main thread and a second thread wait forever
// in functions of their own, and a child process of the same program hangs
// too. Prints "pids MAIN CHILD" once both wait.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

std::mutex m;
std::condition_variable never;

// Each waits in a frame of its own (no inlining, folding or tail call; clang
// folds no functions unless told to).
#if defined(__clang__)
#define OWN_FRAME [[gnu::noinline]]
#else
#define OWN_FRAME [[gnu::noipa]]
#endif
OWN_FRAME void hangInWorker() {
    std::unique_lock<std::mutex> lock(m);
    never.wait(lock, [] { return false; });
}
OWN_FRAME void hangInMain() {
    std::unique_lock<std::mutex> lock(m);
    never.wait(lock, [] { return false; });
}
OWN_FRAME void hangInChild() {
    for (;;)
        pause();
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        hangInChild();
        return 0;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) // closes in the child at its exec
        return 2;
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", argv[0], "--child", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char c;
    while (read(ready[0], &c, 1) > 0) {
    }
    std::thread worker(hangInWorker);
    std::printf("pids %d %d\n", int(getpid()), int(child));
    std::fflush(stdout);
    hangInMain();
    worker.join();
    return 0;
}
