/*
 * Runs the shared-mailbox link to an external disassembler process. create_objects makes a fresh
 * shared section and three named semaphores under the session suffix, and start and run_unlinked
 * launch programs after checking their path. send writes a record towards the peer under the lock
 * and posts the "to" semaphore; poll notices an ended child and reads at most one request. The
 * section is reached only with pread/pwrite after a size check. A failed lock wait, size check or
 * I/O call goes through detach, which keeps a reason and closes and unlinks every object through
 * stop.
 */
#include "debugger/disasm_link.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

// The process environment; spawn_program copies it into the child's environment.
extern char** environ;

namespace {

// Stores v as little-endian bytes whatever the host order: 0x12345678 becomes 78 56 34 12.
void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The inverse of put_le32: the bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Why `program` cannot be started, or empty. Only an absolute path is taken, so that
// neither the current directory nor PATH decides what runs.
std::string check_program(const std::string& program) {
    if (program.empty()) return "no external disassembler is configured";
    if (program[0] != '/') return "'" + program + "' is not an absolute path";
    struct stat st {};
    // stat follows symbolic links, so a link to a regular executable file passes.
    if (stat(program.c_str(), &st) != 0) return "'" + program + "': " + strerror(errno);
    if (!S_ISREG(st.st_mode)) return "'" + program + "' is not a regular file";
    if (access(program.c_str(), X_OK) != 0) return "'" + program + "': " + strerror(errno);
    return {};
}

}  // namespace

// An empty suffix becomes "-" and the process id: with id 4321, the section is SECTION_NAME
// followed by "-4321".
CDisasmLink::CDisasmLink(std::string suffix, unsigned timeout_ms)
    : m_suffix(suffix.empty() ? "-" + std::to_string(getpid()) : std::move(suffix)), m_timeout_ms(timeout_ms) {}

// stop removes the named objects and reap only collects children that have already ended, so a
// running child outlives this object.
CDisasmLink::~CDisasmLink() {
    stop();
    reap();
}

bool CDisasmLink::create_objects(std::string* why) {
    // A second call first closes and removes the objects of the earlier link, so they are not
    // leaked.
    stop();
    m_detach_reason.clear();
    m_rejected = 0;
    // The message takes errno before stop runs, because stop's close and unlink calls may change
    // it; stop also removes whatever was already created.
    auto fail = [&](const std::string& what) {
        const std::string reason = what + ": " + strerror(errno);
        stop();
        if (why) *why = reason;
        return false;
    };
    // Objects left by an earlier process of the same id are removed first; one that
    // belongs to somebody else cannot be, and then creating ours fails.
    const std::string section = name(SECTION_NAME);
    shm_unlink(section.c_str());
    // O_EXCL makes creation fail if the name appears again between the unlink and the open.
    m_section = shm_open(section.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_section < 0) return fail("shared memory '" + section + "'");
    // ftruncate fills the new bytes with zeros, so both records start as command 0, argument 0,
    // address 0.
    if (ftruncate(m_section, SECTION_SIZE) != 0) return fail("shared memory '" + section + "'");
    struct Sem {
        sem_t** handle;
        const char* base;
        unsigned value;
    } const sems[] = {{&m_mutex, MUTEX_NAME, 1}, {&m_from, FROM_NAME, 0}, {&m_to, TO_NAME, 0}};
    for (const Sem& s : sems) {
        const std::string n = name(s.base);
        sem_unlink(n.c_str());
        *s.handle = sem_open(n.c_str(), O_CREAT | O_EXCL, 0600, s.value);
        if (*s.handle == SEM_FAILED) return fail("semaphore '" + n + "'");
    }
    return true;
}

namespace {

// Starts `program` with `args` after its name and `extra_env` added to this process's
// environment. The child gets its standard output and error, nothing to read, none of
// our other descriptors, and default signal handling with nothing blocked.
bool spawn_program(const std::string& program, const std::vector<std::string>& args, const std::string& extra_env,
                   pid_t* pid, std::string* why) {
    // Checked here too because run_unlinked comes here without start's check.
    if (std::string bad = check_program(program); !bad.empty()) {
        if (why) *why = bad;
        return false;
    }
    // The key is extra_env up to and including '=': "ZEL_DISASM_LINK=-4321" gives
    // "ZEL_DISASM_LINK=", so an inherited value of that variable is dropped and replaced. With
    // extra_env empty, find gives npos, npos + 1 wraps to 0 and the key is empty, so nothing is
    // filtered.
    const std::string env_key = extra_env.substr(0, extra_env.find('=') + 1);
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e)
        if (env_key.empty() || std::strncmp(*e, env_key.c_str(), env_key.size()) != 0) env_text.push_back(*e);
    if (!extra_env.empty()) env_text.push_back(extra_env);
    std::vector<char*> envp;
    // The pointers stay valid because env_text is not resized after this point.
    for (std::string& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_text{program};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : arg_text) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Closes descriptors 3 and up in the child, the shared section's descriptor among them.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Without this the child would inherit blocked signals and ignored dispositions from this
    // process.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // posix_spawn returns an error number rather than setting errno, hence strerror(rc) below.
    const int rc = posix_spawn(pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (why) *why = "'" + program + "' does not start: " + strerror(rc);
        return false;
    }
    return true;
}

}  // namespace

bool CDisasmLink::start(const std::string& program, const std::vector<std::string>& args, std::string* why) {
    reap();
    // Checking before creating anything leaves no objects behind for an unusable program; stop
    // still removes those of an earlier link.
    if (std::string bad = check_program(program); !bad.empty()) {
        stop();
        if (why) *why = bad;
        return false;
    }
    if (!create_objects(why)) return false;
    pid_t pid = -1;
    if (!spawn_program(program, args, std::string(ENV_NAME) + "=" + m_suffix, &pid, why)) {
        // Removes the objects just created, since no process will attach to them.
        stop();
        return false;
    }
    m_child = pid;
    return true;
}

bool CDisasmLink::run_unlinked(const std::string& program, std::string* why) {
    reap();
    pid_t pid = -1;
    // No objects are made; the pid is kept only so that reap can collect it.
    if (!spawn_program(program, {}, {}, &pid, why)) return false;
    m_unlinked.push_back(pid);
    return true;
}

void CDisasmLink::reap() {
    // With WNOHANG, waitpid returns the pid once the child has ended and 0 while it runs.
    if (m_child > 0 && waitpid(m_child, nullptr, WNOHANG) == m_child) m_child = -1;
    std::vector<pid_t> running;
    for (pid_t p : m_unlinked)
        if (waitpid(p, nullptr, WNOHANG) == 0) running.push_back(p);
    m_unlinked.swap(running);
}

bool CDisasmLink::lock() {
    struct timespec until {};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // The deadline is absolute on the monotonic clock: with 250 ms, tv_nsec grows by 250000000 and
    // carries into tv_sec when it reaches one second.
    until.tv_sec += m_timeout_ms / 1000;
    until.tv_nsec += static_cast<long>(m_timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    for (;;) {
        // A signal restarts the wait with the same absolute deadline, so interruptions do not
        // lengthen the bound.
        if (sem_clockwait(m_mutex, CLOCK_MONOTONIC, &until) == 0) return true;
        if (errno != EINTR) break;
    }
    // errno is read here, before detach can change it.
    detach(errno == ETIMEDOUT ? "the external program held the mailbox lock for more than " +
                                    std::to_string(m_timeout_ms) + " ms"
                              : std::string("waiting for the mailbox lock failed: ") + strerror(errno));
    return false;
}

void CDisasmLink::unlock() {
    // After a detach the handle is SEM_FAILED, so a late unlock posts nothing.
    if (m_mutex != SEM_FAILED) sem_post(m_mutex);
}

bool CDisasmLink::section_intact() {
    struct stat st {};
    // fstat on our descriptor sees a resize the peer makes through its own descriptor.
    if (fstat(m_section, &st) != 0) {
        detach(std::string("the shared section cannot be examined: ") + strerror(errno));
        return false;
    }
    if (st.st_size != SECTION_SIZE) {
        detach("the shared section was resized to " + std::to_string(st.st_size) + " bytes (" +
               std::to_string(SECTION_SIZE) + " expected)");
        return false;
    }
    return true;
}

bool CDisasmLink::send(uint32_t command, uint32_t argument, uint32_t address) {
    if (!active()) return false;
    uint8_t record[RECORD_SIZE];
    put_le32(record, command);
    put_le32(record + 4, argument);
    put_le32(record + 8, address);
    // A failed lock has already detached the link.
    if (!lock()) return false;
    bool written = false;
    // A failed check has already detached the link and closed the lock, so no unlock follows in
    // that case.
    if (section_intact()) {
        written = pwrite(m_section, record, RECORD_SIZE, TO_PEER_OFFSET) == RECORD_SIZE;
        unlock();
        if (!written) detach(std::string("the shared section cannot be written: ") + strerror(errno));
    }
    if (!written) return false;
    // An event that is set stays set once: a reader that lags sees one wake-up.
    int value = 0;
    // Each send overwrites the one outgoing record, so a lagging peer sees only the latest
    // address.
    if (sem_getvalue(m_to, &value) == 0 && value <= 0) sem_post(m_to);
    return true;
}

CDisasmLink::Request CDisasmLink::poll() {
    if (!m_unlinked.empty()) reap();
    if (m_child > 0) {
        int status = 0;
        // A child that ends while the link is on detaches it with the exit status or signal; after
        // a stop it is only forgotten.
        if (waitpid(m_child, &status, WNOHANG) == m_child) {
            m_child = -1;
            if (active()) {
                detach(WIFSIGNALED(status) ? "the external program was ended by signal " + std::to_string(WTERMSIG(status))
                                           : "the external program ended with status " +
                                                 std::to_string(WEXITSTATUS(status)));
            }
        }
    }
    // sem_trywait does not block: without a posted request this returns at once.
    if (!active() || sem_trywait(m_from) != 0) return Request::None;
    if (!lock()) return Request::None;
    if (!section_intact()) return Request::None;
    uint8_t record[RECORD_SIZE] = {};
    const ssize_t n = pread(m_section, record, RECORD_SIZE, FROM_PEER_OFFSET);
    const uint8_t cleared[RECORD_SIZE] = {};
    // The request is cleared while the lock is still held, so each request is read once.
    const bool ok = n == RECORD_SIZE && pwrite(m_section, cleared, RECORD_SIZE, FROM_PEER_OFFSET) == RECORD_SIZE;
    unlock();
    if (!ok) {
        detach("the shared section cannot be read");
        return Request::None;
    }
    const uint32_t command = le32(record), argument = le32(record + 4);
    if (command == CMD_STEP && argument == STEP_OVER) return Request::StepOver;
    if (command == CMD_STEP && argument == STEP_INTO) return Request::StepInto;
    // Any other command or argument does nothing beyond being counted.
    ++m_rejected;
    return Request::None;
}

void CDisasmLink::detach(const std::string& reason) {
    // The reason stays readable after stop until create_objects clears it.
    m_detach_reason = reason;
    stop();
}

// Resets every handle to -1 or SEM_FAILED, so calling it again does nothing.
void CDisasmLink::stop() {
    if (m_section >= 0) {
        close(m_section);
        m_section = -1;
        shm_unlink(name(SECTION_NAME).c_str());
    }
    struct Sem {
        sem_t** handle;
        const char* base;
    } const sems[] = {{&m_mutex, MUTEX_NAME}, {&m_to, TO_NAME}, {&m_from, FROM_NAME}};
    for (const Sem& s : sems) {
        if (*s.handle == SEM_FAILED) continue;
        sem_close(*s.handle);
        *s.handle = SEM_FAILED;
        // Removing the name does not close the peer's own handles; it keeps them until it closes
        // them.
        sem_unlink(name(s.base).c_str());
    }
}
