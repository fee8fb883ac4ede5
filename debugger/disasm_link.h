// The link to an external disassembler process: while the machine stops or steps, the
// linear address of the instruction the processor executes next is posted to the
// other process through a small shared mailbox, and that process may ask for a step.
//
// The objects, all created by this side and readable by this user only:
//   "/ZelIdaCtlSection<suffix>"  shared memory of SECTION_SIZE bytes (shm_open)
//   "/ZelIdaCtlMutex<suffix>"    named semaphore, value 1: the mailbox lock
//   "/ZelIdaCtlEvtTo<suffix>"    named semaphore, value 0: posted after each record
//                                written towards the other process (never above 1)
//   "/ZelIdaCtlEvtForm<suffix>"  named semaphore, value 0: the other process posts
//                                it after writing a request
// The suffix ("-" and this process's id unless a test chooses one) keeps two sessions
// apart; the started process finds it in its environment variable ZEL_DISASM_LINK.
//
// The section holds two records of three little-endian 32-bit fields (command,
// argument, address): at offset 0 the record towards the other process (command 0,
// argument 0, the address to show), at offset 12 the record from it (command 1 asks
// for a step, argument 0 Step Over, 1 Step Into; the address is not used). This side
// clears the request record once it has read it.
//
// The other process is not trusted: the section is accessed with pread/pwrite at fixed
// offsets after checking its size (a peer that resizes it cannot make this side touch
// memory outside it), every lock wait is bounded, and a peer that holds the lock, ends,
// or resizes the section detaches the link; unknown requests are ignored and counted.
#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "debugger/cpu_debugger.h"

class CDisasmLink final : public ICpuDebuggerUi {
public:
    static constexpr unsigned SECTION_SIZE = 24;
    static constexpr unsigned RECORD_SIZE = 12;
    static constexpr unsigned TO_PEER_OFFSET = 0;
    static constexpr unsigned FROM_PEER_OFFSET = 12;
    static constexpr uint32_t CMD_SHOW_ADDRESS = 0;
    static constexpr uint32_t CMD_STEP = 1;
    static constexpr uint32_t STEP_OVER = 0;
    static constexpr uint32_t STEP_INTO = 1;
    static constexpr const char* ENV_NAME = "ZEL_DISASM_LINK";
    static constexpr const char* SECTION_NAME = "/ZelIdaCtlSection";
    static constexpr const char* MUTEX_NAME = "/ZelIdaCtlMutex";
    static constexpr const char* TO_NAME = "/ZelIdaCtlEvtTo";
    static constexpr const char* FROM_NAME = "/ZelIdaCtlEvtForm";

    enum class Request { None, StepOver, StepInto };

    // `suffix` empty: "-" and this process's id. `timeout_ms` bounds every wait for
    // the lock.
    explicit CDisasmLink(std::string suffix = {}, unsigned timeout_ms = 250);
    ~CDisasmLink();
    CDisasmLink(const CDisasmLink&) = delete;
    CDisasmLink& operator=(const CDisasmLink&) = delete;

    // Creates the objects anew and starts `program` (an absolute path to an executable
    // file, never run through a shell) with `args` after its name. False with the
    // reason when the program is unusable, an object cannot be created or the process
    // does not start; the link is then off and no object is left behind.
    bool start(const std::string& program, const std::vector<std::string>& args, std::string* why);
    // Starts `program` without arguments and without the link (the plain "Run" of the
    // disassembler); the same checks as start().
    bool run_unlinked(const std::string& program, std::string* why);
    // Creates the objects without starting a process (the other side attaches itself).
    bool create_objects(std::string* why);
    bool active() const { return m_to != SEM_FAILED; }
    pid_t child() const { return m_child; }
    const std::string& suffix() const { return m_suffix; }
    // Why the link went off by itself (empty while on or never started).
    const std::string& detach_reason() const { return m_detach_reason; }
    unsigned rejected_requests() const { return m_rejected; }

    // Writes the record towards the other process and posts "to". Off: false. A
    // failure (lock not obtained in time, section resized) detaches the link.
    bool send(uint32_t command, uint32_t argument, uint32_t address);
    // Notices a process that ended, and takes one request if one is posted.
    Request poll();
    // Closes and removes the objects; the started process is left running.
    void stop();

    // ICpuDebuggerUi
    void send_to_external_disassembler(int command, int argument, uint32_t linear) override {
        send(static_cast<uint32_t>(command), static_cast<uint32_t>(argument), linear);
    }

private:
    std::string name(const char* base) const { return base + m_suffix; }
    bool lock();
    void unlock();
    bool section_intact();
    void detach(const std::string& reason);
    void reap();

    std::string m_suffix;
    unsigned m_timeout_ms;
    int m_section = -1;
    sem_t* m_mutex = SEM_FAILED;
    sem_t* m_to = SEM_FAILED;
    sem_t* m_from = SEM_FAILED;
    pid_t m_child = -1;
    std::vector<pid_t> m_unlinked;  // started by run_unlinked, collected when they end
    std::string m_detach_reason;
    unsigned m_rejected = 0;
};
