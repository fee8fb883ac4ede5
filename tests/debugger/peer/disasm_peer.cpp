// The other side of the external-disassembler mailbox, as the link's tests need it: a
// well-behaved follower and the ways a broken or hostile one misbehaves. It opens the
// objects by the names its environment (ZEL_DISASM_LINK) gives, maps the section as a
// plug-in would, and does what its first argument says:
//   follow OUT N [over]  N times: wait for a record, append "command argument address"
//                        (hexadecimal) to OUT, then ask for a Step Into (Step Over with
//                        "over"); exits 0, or 3 when a record does not come in 10 s
//   argv OUT             writes its arguments to OUT, one a line, then waits to be ended
//   request CMD ARG      posts one request with these fields, then waits to be ended
//   flood N              posts N requests with command 7, then waits to be ended
//   truncate SIZE        resizes the section, posts a request, then waits to be ended
//   hold-lock            takes the lock, posts a request, never gives the lock back
//   exit CODE            ends at once
//   silent               reads nothing, waits to be ended
//   DATABASE.idb         as the desktop starts it: follow DATABASE.idb.txt 3
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::string g_suffix;
sem_t* open_sem(const char* base) {
    sem_t* s = sem_open((base + g_suffix).c_str(), 0);
    if (s == SEM_FAILED) {
        fprintf(stderr, "disasm_peer: %s%s: %s\n", base, g_suffix.c_str(), strerror(errno));
        exit(2);
    }
    return s;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const volatile uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

void wait_forever() {
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    const char* suffix = getenv("ZEL_DISASM_LINK");
    if (!suffix || argc < 2) {
        fprintf(stderr, "disasm_peer: ZEL_DISASM_LINK unset or no mode\n");
        return 2;
    }
    g_suffix = suffix;
    std::string mode = argv[1];
    std::string db_out;
    const char* db_argv[5] = {};
    if (mode.size() > 4 && mode.compare(mode.size() - 4, 4, ".idb") == 0) {
        db_out = mode + ".txt";
        db_argv[0] = argv[0];
        db_argv[1] = "follow";
        db_argv[2] = db_out.c_str();
        db_argv[3] = "3";
        argv = const_cast<char**>(db_argv);
        argc = 4;
        mode = "follow";
    }
    if (mode == "exit") return argc > 2 ? atoi(argv[2]) : 0;
    if (mode == "argv") {
        FILE* f = fopen(argv[2], "w");
        for (int i = 0; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
        fclose(f);
        wait_forever();
    }
    const int fd = shm_open(("/ZelIdaCtlSection" + g_suffix).c_str(), O_RDWR, 0);
    if (fd < 0) {
        fprintf(stderr, "disasm_peer: section: %s\n", strerror(errno));
        return 2;
    }
    auto* mem = static_cast<volatile uint8_t*>(mmap(nullptr, 24, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (mem == MAP_FAILED) return 2;
    sem_t* lock = open_sem("/ZelIdaCtlMutex");
    sem_t* to = open_sem("/ZelIdaCtlEvtTo");
    sem_t* from = open_sem("/ZelIdaCtlEvtForm");
    auto request = [&](uint32_t command, uint32_t argument) {
        uint8_t rec[12] = {};
        put32(rec, command);
        put32(rec + 4, argument);
        sem_wait(lock);
        for (int i = 0; i < 12; ++i) mem[12 + i] = rec[i];
        sem_post(lock);
        sem_post(from);
    };

    if (mode == "follow") {
        FILE* out = fopen(argv[2], "a");
        const int n = atoi(argv[3]);
        const bool over = argc > 4 && std::string(argv[4]) == "over";
        for (int i = 0; i < n; ++i) {
            struct timespec until {};
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_sec += 10;
            if (sem_timedwait(to, &until) != 0) return 3;
            sem_wait(lock);
            const uint32_t c = get32(mem), a = get32(mem + 4), addr = get32(mem + 8);
            sem_post(lock);
            fprintf(out, "%x %x %x\n", c, a, addr);
            fflush(out);
            request(1, over ? 0 : 1);
        }
        fclose(out);
        return 0;
    }
    if (mode == "request") request(static_cast<uint32_t>(strtoul(argv[2], nullptr, 0)),
                                   static_cast<uint32_t>(strtoul(argv[3], nullptr, 0)));
    if (mode == "flood")
        for (int i = atoi(argv[2]); i > 0; --i) request(7, 0);
    if (mode == "truncate") {
        if (ftruncate(fd, atol(argv[2])) != 0) return 2;
        sem_post(from);
    }
    if (mode == "hold-lock") {
        sem_wait(lock);
        sem_post(from);
    }
    wait_forever();
}
