// zel-headless --gdb driven by Debian's gdb: attach at the reset vector, read the
// registers, stop at a watchpoint and at a breakpoint of a test ROM, step, read
// memory, ask the monitor, detach and let the firmware finish. A client gone in the
// middle of a packet leaves the server listening; a second client is refused while one
// is attached.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/firmware_run.h"

namespace {

using firmware_run::Scratch;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool have_gdb() { return system("command -v gdb >/dev/null 2>&1") == 0; }

// zel-headless on the debugger test ROM with --gdb on a port the system picks; its
// standard output and error go to files in the scratch folder.
class Headless {
public:
    Headless(const Scratch& s, const std::vector<std::string>& extra) : m_out(s.dir + "/out.txt"), m_err(s.dir + "/err.txt") {
        const std::string config = s.write_vm(firmware_run::image("tests/debugger_stops"));
        std::vector<std::string> args = {std::string(ZEL_BINARY_DIR) + "/bin/zel-headless", config, "--gdb", "0",
                                         "--until-post", "AA", "--timeout", "60"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = fork();
        if (m_pid == 0) {
            if (!freopen(m_out.c_str(), "w", stdout) || !freopen(m_err.c_str(), "w", stderr)) _exit(127);
            // The program runs as a user starts it: from the project root, where the shipped
            // ./flashdb.ini is.
            if (chdir(ZEL_SOURCE_DIR) != 0) _exit(127);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Headless() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // The port from "gdb server listening on 127.0.0.1:PORT", 0 when it never came.
    unsigned port() {
        const std::string marker = "gdb server listening on 127.0.0.1:";
        for (int i = 0; i < 600; ++i) {
            const std::string err = slurp(m_err);
            const size_t at = err.find(marker);
            if (at != std::string::npos && err.find('\n', at) != std::string::npos)
                return static_cast<unsigned>(std::stoul(err.substr(at + marker.size())));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
    // Exit status, or -1 when it did not end within `seconds`.
    int wait(int seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }
    std::string out() const { return slurp(m_out); }
    std::string err() const { return slurp(m_err); }

private:
    std::string m_out, m_err;
    pid_t m_pid = -1;
};

std::string run_command(const std::string& command) {
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    pclose(p);
    return text;
}

TEST(GdbRemote, OptionForms) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        unsigned port;
        bool host_given;
    } cases[] = {{"1234", true, "127.0.0.1", 1234, false}, {"0", true, "127.0.0.1", 0, false},
                 {"0.0.0.0:9", true, "0.0.0.0", 9, true},  {"localhost:65535", true, "localhost", 65535, true},
                 {":12", false, "", 0, false},              {"65536", false, "", 0, false},
                 {"host:", false, "", 0, false},            {"12ab", false, "", 0, false}};
    for (const Case& c : cases) {
        HeadlessOptions o;
        std::string err;
        const char* argv[] = {"zel-headless", "m.vm", "--gdb", c.text, "--gdb-no-wait"};
        ASSERT_EQ(parse_headless_options(5, argv, &o, &err), c.ok) << c.text << ": " << err;
        if (!c.ok) continue;
        EXPECT_TRUE(o.gdb);
        EXPECT_TRUE(o.gdb_no_wait);
        EXPECT_EQ(o.gdb_host, c.host) << c.text;
        EXPECT_EQ(o.gdb_port, c.port) << c.text;
        EXPECT_EQ(o.gdb_host_given, c.host_given) << c.text;
    }
}

TEST(GdbRemote, DebianGdbDrivesTheFirmware) {
    if (!have_gdb()) GTEST_SKIP() << "gdb is not installed";
    Scratch s;
    Headless zel(s, {});
    const unsigned port = zel.port();
    ASSERT_NE(port, 0u) << zel.err();
    const std::string script = s.dir + "/cmds.gdb";
    {
        std::ofstream f(script);
        f << "set pagination off\nset confirm off\n"
          << "target remote 127.0.0.1:" << port << "\n"
          << "info registers\n"
          << "watch *(char*)0x500\n"
          << "continue\n"
          << "delete\n"
          << "rwatch *(char*)0x600\n"
          << "continue\n"
          << "delete\n"
          << "break *0xF0100\n"
          << "continue\n"
          << "stepi\n"
          << "x/16xb 0xF0100\n"
          << "monitor regs\n"
          << "detach\n";
    }
    const std::string out = run_command("timeout 60 gdb -batch -nx -x " + script + " 2>&1");
    // At the reset vector: F000:FFF0.
    EXPECT_NE(out.find("eip            0xfff0"), std::string::npos) << out;
    EXPECT_NE(out.find("cs             0xf000"), std::string::npos) << out;
    // The word write of 1234h at 0500h: the watched byte becomes 34h.
    EXPECT_NE(out.find("Hardware watchpoint 1: *(char*)0x500"), std::string::npos) << out;
    EXPECT_NE(out.find("New value = 52 '4'"), std::string::npos) << out;
    // "mov bx, [0x0600]" at F000:0090 reads the byte under the read watchpoint.
    EXPECT_NE(out.find("Hardware read watchpoint 2: *(char*)0x600\n\nValue = 0 '\\000'"), std::string::npos)
        << out;
    // The breakpoint at linear F0100h stops before "inc ax" (F000:0100), stepi runs it.
    EXPECT_NE(out.find("0x00000100 in"), std::string::npos) << out;
    EXPECT_NE(out.find("0x00000101 in"), std::string::npos) << out;
    EXPECT_NE(out.find("0xf0100:\t0x40"), std::string::npos) << out;  // inc ax
    EXPECT_NE(out.find("mode real, CS:EIP F000:00000101 = linear 000F0101"), std::string::npos) << out;
    EXPECT_NE(out.find("detached"), std::string::npos) << out;
    // After the detach the firmware runs on to its last POST code.
    EXPECT_EQ(zel.wait(60), 0) << zel.out() << zel.err();
    EXPECT_NE(zel.out().find("POST AAh"), std::string::npos) << zel.out();
}

int connect_to(unsigned port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

std::string receive(int fd, size_t at_least) {
    std::string text;
    char buffer[512];
    while (text.size() < at_least) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

TEST(GdbRemote, SecondClientIsRefusedAndBadPacketsAnswered) {
    Scratch s;
    Headless zel(s, {});
    const unsigned port = zel.port();
    ASSERT_NE(port, 0u) << zel.err();
    // A client that goes away in the middle of a packet leaves the server listening.
    const int gone = connect_to(port);
    ASSERT_GE(gone, 0);
    ASSERT_EQ(send(gone, "$m0,4#f", 7, 0), 7);
    close(gone);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int first = connect_to(port);
    ASSERT_GE(first, 0);
    ASSERT_EQ(send(first, "$?#3f", 5, 0), 5);
    EXPECT_EQ(receive(first, 8), "+$T05#b9");
    const int second = connect_to(port);
    ASSERT_GE(second, 0);
    EXPECT_EQ(receive(second, 1000), "zel: a debugger is already attached\n");
    close(second);
    // A bad checksum is answered "-"; the first client still works.
    ASSERT_EQ(send(first, "$?#00", 5, 0), 5);
    EXPECT_EQ(receive(first, 1), "-");
    // A breakpoint inside an instruction is never reached: the firmware runs to its end
    // with the client attached, and the client's breakpoint is not saved with the
    // configuration.
    ASSERT_EQ(send(first, "$Z0,f0102,1#3c", 14, 0), 14);
    EXPECT_EQ(receive(first, 7), "+$OK#9a");
    ASSERT_EQ(send(first, "$c#63", 5, 0), 5);
    EXPECT_EQ(zel.wait(30), 0) << zel.err();
    close(first);
    EXPECT_NE(zel.out().find("summary reason=until-post"), std::string::npos) << zel.out();
    EXPECT_EQ(slurp(s.dir + "/m.vm").find("breakpoints"), std::string::npos);
}

TEST(GdbRemote, KillEndsTheRun) {
    Scratch s;
    Headless zel(s, {});
    const unsigned port = zel.port();
    ASSERT_NE(port, 0u) << zel.err();
    const int client = connect_to(port);
    ASSERT_GE(client, 0);
    ASSERT_EQ(send(client, "$k#6b", 5, 0), 5);
    EXPECT_EQ(receive(client, 1), "+");
    close(client);
    EXPECT_EQ(zel.wait(30), 0) << zel.err();
    EXPECT_NE(zel.out().find("summary reason=killed"), std::string::npos) << zel.out();
}

}  // namespace
