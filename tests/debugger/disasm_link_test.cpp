// The mailbox to the external disassembler against a peer program of ours that speaks
// it from the other side, well-behaved and hostile.
#include "debugger/disasm_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The peer program built alongside the tests. Its first argument picks a behaviour (follow, argv,
// request, flood, truncate, hold-lock, exit, silent), and the rest configure that mode.
const std::string kPeer = std::string(ZEL_BINARY_DIR) + "/bin/disasm_peer";

// Joins the process id with a counter that rises on each call, so every link in this run and in
// any concurrent test process gets its own object names. For example, process 4242's second call
// gives "-test-4242-2".
std::string unique_suffix() {
    static int n = 0;
    return "-test-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// Deletes any file left by an earlier run, so what the test reads back is only what this run's
// peer wrote. unlink failing on a missing file is ignored.
std::string scratch_file(const std::string& name) {
    const std::string path = std::string(ZEL_BINARY_DIR) + "/tests/debugger/" + name;
    unlink(path.c_str());
    return path;
}

// A file that cannot be opened yields an empty string. The argv test's wait loop relies on this
// while the peer has not yet written its output.
std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// On Linux, a shared-memory object "/name" shows as /dev/shm/name, and a named semaphore shows as
// /dev/shm/sem.name with the leading slash dropped. Either way, the object's name already starts
// with '/'.
bool shm_exists(const std::string& name) { return access(("/dev/shm" + name).c_str(), F_OK) == 0; }
bool sem_exists(const std::string& name) { return access(("/dev/shm/sem." + name.substr(1)).c_str(), F_OK) == 0; }

// True only when the section and all three semaphores are gone. Tests call it after a detach, a
// stop or a refused start.
bool no_objects_left(const std::string& suffix) {
    return !shm_exists(CDisasmLink::SECTION_NAME + suffix) && !sem_exists(CDisasmLink::MUTEX_NAME + suffix) &&
           !sem_exists(CDisasmLink::TO_NAME + suffix) && !sem_exists(CDisasmLink::FROM_NAME + suffix);
}

// Polls until a request comes, the link goes off or `ms` pass.
CDisasmLink::Request poll_for(CDisasmLink& link, int ms) {
    // Returns the first request that is not None, or None as soon as the link goes off, so callers
    // tell a detach apart by checking active(). The 2 ms sleep keeps the wait from spinning.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        const CDisasmLink::Request r = link.poll();
        if (r != CDisasmLink::Request::None || !link.active()) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return CDisasmLink::Request::None;
}

// Ends the peer a test left waiting, and collects it.
void end_peer(pid_t pid) {
    // A pid of 0 or less is skipped, because kill with 0 or -1 would signal a process group or
    // every process the user may signal. waitpid then reaps the killed child.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(DisasmLink, ThePeerFollowsEveryAddressAndAsksForSteps) {
    const std::string out = scratch_file("link_follow.txt");
    CDisasmLink link(unique_suffix());
    std::string why;
    // With "3" the peer expects three addresses. It answers each with a step-into request and
    // appends one line per address to `out`.
    ASSERT_TRUE(link.start(kPeer, {"follow", out, "3"}, &why)) << why;
    ASSERT_TRUE(link.active());
    const uint32_t addresses[] = {0xFFFFFFF0u, 0x000F0000u, 0x12345678u};
    for (uint32_t a : addresses) {
        ASSERT_TRUE(link.send(0, 0, a));
        EXPECT_EQ(poll_for(link, 10000), CDisasmLink::Request::StepInto);
    }
    // Each line is the two zero arguments of send and the address in lower-case hex without
    // leading zeros, for example f0000.
    EXPECT_EQ(read_file(out), "0 0 fffffff0\n0 0 f0000\n0 0 12345678\n");
    // The peer is done and ends: the link notices and goes off.
    EXPECT_EQ(poll_for(link, 10000), CDisasmLink::Request::None);
    EXPECT_FALSE(link.active());
    EXPECT_NE(link.detach_reason().find("ended with status 0"), std::string::npos) << link.detach_reason();
    EXPECT_TRUE(no_objects_left(link.suffix()));
    EXPECT_FALSE(link.send(0, 0, 1));  // off: nothing is written
}

TEST(DisasmLink, StepOverIsAskedWithArgumentZero) {
    const std::string out = scratch_file("link_over.txt");
    CDisasmLink link(unique_suffix());
    std::string why;
    ASSERT_TRUE(link.start(kPeer, {"follow", out, "1", "over"}, &why)) << why;
    ASSERT_TRUE(link.send(0, 0, 0x7C00));
    EXPECT_EQ(poll_for(link, 10000), CDisasmLink::Request::StepOver);
}

// The program runs as an argument vector: nothing a shell would interpret is.
TEST(DisasmLink, ArgumentsReachTheProgramLiterally) {
    const std::string out = scratch_file("link_argv.txt");
    const std::string marker = scratch_file("link_argv_marker");
    CDisasmLink link(unique_suffix());
    std::string why;
    // Spaces, a semicolon, command substitution and quotes. If a shell ran the command line, touch
    // would create the marker, which the test then checks is absent.
    const std::string odd = "a b; touch " + marker + " $(id) \"q\"";
    ASSERT_TRUE(link.start(kPeer, {"argv", out, odd}, &why)) << why;
    // Waits up to 500 × 10 ms = 5 s for the peer to write the argument out.
    for (int i = 0; i < 500 && read_file(out).find(odd) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The peer writes argv[0] first, so the program's full path leads the expected text.
    EXPECT_EQ(read_file(out), kPeer + "\nargv\n" + out + "\n" + odd + "\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    end_peer(link.child());
}

TEST(DisasmLink, UnusableProgramsAreRefusedAndLeaveNothingBehind) {
    const std::string plain = scratch_file("link_not_executable");
    { std::ofstream(plain) << "#!/bin/sh\n"; }
    // Clearing the execute bits makes the start fail with Permission denied, even though the file
    // has an interpreter line.
    chmod(plain.c_str(), 0644);
    struct Case {
        std::string program, reason;
    } const cases[] = {
        {"", "no external disassembler is configured"},
        {"disasm_peer", "not an absolute path"},
        {"/nonexistent/zel-disassembler", "No such file or directory"},
        {"/tmp", "not a regular file"},
        {plain, "Permission denied"},
    };
    for (const Case& c : cases) {
        CDisasmLink link(unique_suffix());
        std::string why;
        // No arguments are needed, since each case must be refused before any program runs.
        EXPECT_FALSE(link.start(c.program, {}, &why)) << c.program;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.program << ": " << why;
        EXPECT_FALSE(link.active());
        EXPECT_TRUE(no_objects_left(link.suffix()));
    }
}

TEST(DisasmLink, UnknownRequestsAreIgnoredAndCounted) {
    struct Case {
        const char* command;
        const char* argument;
    } const cases[] = {{"0", "0"}, {"1", "2"}, {"0xFFFFFFFF", "1"}, {"2", "1"}};
    for (const Case& c : cases) {
        CDisasmLink link(unique_suffix());
        std::string why;
        ASSERT_TRUE(link.start(kPeer, {"request", c.command, c.argument}, &why)) << why;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Every poll until the rejection is counted must return None. Afterwards the link must
        // still be active and able to send.
        while (link.rejected_requests() == 0 && std::chrono::steady_clock::now() < until)
            EXPECT_EQ(link.poll(), CDisasmLink::Request::None);
        EXPECT_EQ(link.rejected_requests(), 1u) << c.command << " " << c.argument;
        EXPECT_TRUE(link.active());
        EXPECT_TRUE(link.send(0, 0, 0x1000));
        end_peer(link.child());
    }
}

// A flood of requests is taken one per poll: every poll returns at once.
TEST(DisasmLink, AFloodOfRequestsNeverHoldsTheCaller) {
    CDisasmLink link(unique_suffix());
    std::string why;
    ASSERT_TRUE(link.start(kPeer, {"flood", "5000"}, &why)) << why;
    const auto start = std::chrono::steady_clock::now();
    // Each poll takes at most one request, so this loop runs 5000 times or more. The 20 s bound
    // keeps a stuck link from hanging the test.
    while (link.rejected_requests() < 5000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        link.poll();
    EXPECT_EQ(link.rejected_requests(), 5000u);
    EXPECT_TRUE(link.active());
    end_peer(link.child());
}

// A peer that shrinks or grows the section cannot make this side read or write outside
// it (no SIGBUS, no access past the end): the link goes off with the size named.
TEST(DisasmLink, AResizedSectionDetaches) {
    // The peer resizes the section to each of these byte counts, and the test expects a detach for
    // every one.
    for (const char* size : {"0", "4", "13", "4096"}) {
        CDisasmLink link(unique_suffix());
        std::string why;
        ASSERT_TRUE(link.start(kPeer, {"truncate", size}, &why)) << why;
        EXPECT_EQ(poll_for(link, 10000), CDisasmLink::Request::None);
        EXPECT_FALSE(link.active()) << size;
        EXPECT_NE(link.detach_reason().find(std::string("resized to ") + size + " bytes"), std::string::npos)
            << link.detach_reason();
        EXPECT_FALSE(link.send(0, 0, 0x1000));
        EXPECT_TRUE(no_objects_left(link.suffix()));
        end_peer(link.child());
    }
}

// A peer that takes the lock and never answers costs one bounded wait, then the link
// is off and sending returns at once.
TEST(DisasmLink, APeerHoldingTheLockTimesOutAndDetaches) {
    // The second constructor argument, 200, is the only difference from the other tests' links. In
    // hold-lock mode the peer takes the mailbox lock and never releases it.
    CDisasmLink link(unique_suffix(), 200);
    std::string why;
    ASSERT_TRUE(link.start(kPeer, {"hold-lock"}, &why)) << why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(poll_for(link, 10000), CDisasmLink::Request::None);
    EXPECT_FALSE(link.active());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(link.detach_reason().find("held the mailbox lock"), std::string::npos) << link.detach_reason();
    const auto again = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.send(0, 0, 0x1000));
    // Once off, send must not wait on the lock again, so it must come back in under 50 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(50));
    end_peer(link.child());
}

TEST(DisasmLink, APeerThatDiesDetachesTheLink) {
    for (const char* mode : {"exit", "silent"}) {
        CDisasmLink link(unique_suffix());
        std::string why;
        ASSERT_TRUE(link.start(kPeer, {mode, "7"}, &why)) << why;
        // In "exit" mode the peer ends itself with status 7. In "silent" mode it waits, so the
        // test kills it and the reason must name signal 9.
        if (std::string(mode) == "silent") kill(link.child(), SIGKILL);
        EXPECT_EQ(poll_for(link, 10000), CDisasmLink::Request::None);
        EXPECT_FALSE(link.active()) << mode;
        EXPECT_NE(link.detach_reason().find(std::string(mode) == "exit" ? "status 7" : "signal 9"), std::string::npos)
            << link.detach_reason();
        EXPECT_TRUE(no_objects_left(link.suffix()));
    }
}

// A peer that never reads: every send returns at once and "to" never counts past one,
// as an auto-reset event would.
TEST(DisasmLink, APeerThatNeverReadsCostsNothing) {
    CDisasmLink link(unique_suffix());
    std::string why;
    ASSERT_TRUE(link.start(kPeer, {"silent"}, &why)) << why;
    const auto start = std::chrono::steady_clock::now();
    // 2000 sends to a peer that never reads must all succeed and finish within 5 s.
    for (uint32_t i = 0; i < 2000; ++i) ASSERT_TRUE(link.send(0, 0, i));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Opens the link's existing "to" semaphore without creating one, to read its count.
    sem_t* to = sem_open((CDisasmLink::TO_NAME + link.suffix()).c_str(), 0);
    ASSERT_NE(to, SEM_FAILED);
    int value = -1;
    sem_getvalue(to, &value);
    EXPECT_EQ(value, 1);
    sem_close(to);
    end_peer(link.child());
}

// The objects are this user's alone, and a second start makes them anew.
TEST(DisasmLink, ObjectsArePrivateAndRecreated) {
    CDisasmLink link(unique_suffix());
    std::string why;
    // Creates the section and semaphores directly, without starting a peer.
    ASSERT_TRUE(link.create_objects(&why)) << why;
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + std::string(CDisasmLink::SECTION_NAME) + link.suffix()).c_str(), &st), 0);
    // Only the owner may read or write; group and other bits must be clear.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, CDisasmLink::SECTION_SIZE);
    // A second creation on the same suffix must succeed and leave the link active.
    ASSERT_TRUE(link.create_objects(&why)) << why;
    EXPECT_TRUE(link.active());
    // stop must remove all four objects.
    link.stop();
    EXPECT_TRUE(no_objects_left(link.suffix()));
}

}  // namespace
