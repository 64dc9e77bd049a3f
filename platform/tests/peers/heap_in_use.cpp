// Preloaded into a platform under test (LD_PRELOAD), it tells how many bytes the process holds
// allocated at the moment it is asked: one byte written to the FIFO "$VP_HEAP_IN_USE.ask" is
// answered by one decimal line on "$VP_HEAP_IN_USE.tell". Resident memory cannot tell that: the
// allocator keeps the pages of its busiest moment, so it climbs with the peak of work done at
// once, not with what is left behind. Under the address sanitizer its allocator's count is used;
// otherwise glibc's, which counts what its per-thread caches keep as in use (run the process
// with GLIBC_TUNABLES=glibc.malloc.tcache_count=0 for the count of live blocks alone).
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using CountFunction = size_t (*)();

int askFd = -1, tellFd = -1;
CountFunction sanitizerCount = nullptr;

size_t heldBytes() {
    if (sanitizerCount) return sanitizerCount();
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd; // the arenas' blocks in use and the blocks mapped alone
}

void* serve(void*) {
    for (;;) {
        char c;
        const ssize_t n = ::read(askFd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;
        char line[32];
        const int len = std::snprintf(line, sizeof line, "%zu\n", heldBytes());
        if (::write(tellFd, line, static_cast<size_t>(len)) != len) return nullptr;
    }
}

__attribute__((constructor)) void start() {
    const char* base = std::getenv("VP_HEAP_IN_USE");
    if (!base || !*base) return;
    const std::string ask = std::string(base) + ".ask", tell = std::string(base) + ".tell";
    // Only this process answers: whatever it starts finds no FIFOs named.
    ::unsetenv("VP_HEAP_IN_USE");
    // Both ends open read-write, so neither open waits for the other side.
    askFd = ::open(ask.c_str(), O_RDWR | O_CLOEXEC);
    tellFd = ::open(tell.c_str(), O_RDWR | O_CLOEXEC);
    if (askFd < 0 || tellFd < 0) return;
    sanitizerCount = reinterpret_cast<CountFunction>(::dlsym(RTLD_DEFAULT, "__sanitizer_get_current_allocated_bytes"));
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, serve, nullptr) == 0) ::pthread_detach(thread);
}

} // namespace
