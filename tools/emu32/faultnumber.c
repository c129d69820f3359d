/* Gives 32-bit Wine the x86 fault number that qemu's user-mode emulation
 * leaves out.
 *
 * Wine's i386 signal handlers tell a page fault from an illegal instruction
 * by the trap number in the signal context (REG_TRAPNO). qemu-i386 fills it
 * with -1, so every access violation a Windows program expects to catch (a
 * stack guard page, IsBadReadPtr, __try around a bad pointer) turns into
 * EXCEPTION_ILLEGAL_INSTRUCTION and usually kills the process.
 *
 * Loaded first into every emulated process by the private root's
 * /etc/ld.so.preload (scripts/emu32.sh), this stands in for sigaction: the
 * handlers installed for the fault signals are called through a step that
 * writes the trap number derived from the signal and its si_code, as qemu
 * delivers them, when the number is missing.
 *
 * No C library headers: a machine that runs no 32-bit code has no 32-bit
 * libc to build against. The layouts below are the i386 Linux ABI's.
 *   gcc -m32 -O2 -fPIC -shared -nostdlib -fno-stack-protector -o faultnumber.so faultnumber.c
 */

enum { kSigIll = 4, kSigTrap = 5, kSigBus = 7, kSigFpe = 8, kSigSegv = 11, kMaxSignal = 64 };
enum { kSaSiginfo = 4 };
enum { kSiKernel = 0x80 };

/* x86 trap numbers as Wine's signal handlers name them. */
enum {
    kTrapDivide = 0, kTrapDebug = 1, kTrapBreakpoint = 3, kTrapInvalidOpcode = 6,
    kTrapProtection = 13, kTrapPageFault = 14, kTrapFpu = 16, kTrapAlignment = 17,
    kTrapUnknown = -1
};

typedef void (*Handler)(int, void*, void*);

/* glibc's struct sigaction on i386. */
struct Action {
    Handler handler;
    unsigned long mask[1024 / (8 * sizeof(unsigned long))];
    int flags;
    void (*restorer)(void);
};

/* The start of siginfo_t. */
struct SignalInfo {
    int signo;
    int errnum;
    int code;
};

/* ucontext_t up to its general registers: uc_flags, uc_link, uc_stack
 * (three words), then mcontext_t's gregs[19], of which REG_TRAPNO is 12. */
struct Context {
    unsigned long flags;
    void* link;
    void* stackBase;
    int stackFlags;
    unsigned long stackSize;
    int registers[19];
};
enum { kRegTrapNo = 12 };

extern void* dlsym(void*, const char*);
#define NEXT_LIBRARY ((void*)-1L)

static Handler installed[kMaxSignal + 1];
static int (*libcSigaction)(int, const struct Action*, struct Action*);

/* The codes are the ones qemu's i386 CPU loop sends with each signal. */
static int TrapFor(int signal, int code) {
    switch (signal) {
    case kSigSegv: return (code == 1 || code == 2) ? kTrapPageFault : kTrapProtection;
    case kSigBus:
        if (code == 1) return kTrapAlignment;
        return code == 2 ? kTrapPageFault : kTrapProtection;
    case kSigIll: return kTrapInvalidOpcode;
    case kSigFpe: return (code == 1 || code == 2) ? kTrapDivide : kTrapFpu;
    case kSigTrap: return code == kSiKernel ? kTrapBreakpoint : kTrapDebug;
    default: return kTrapUnknown;
    }
}

static void WithTrapNumber(int signal, void* info, void* context) {
    struct Context* uc = (struct Context*)context;
    if (uc->registers[kRegTrapNo] == -1)
        uc->registers[kRegTrapNo] = TrapFor(signal, ((struct SignalInfo*)info)->code);
    installed[signal](signal, info, context);
}

static int IsFaultSignal(int signal) {
    return signal == kSigSegv || signal == kSigBus || signal == kSigIll || signal == kSigFpe ||
           signal == kSigTrap;
}

int sigaction(int signal, const struct Action* action, struct Action* old) {
    Handler before = (signal > 0 && signal <= kMaxSignal) ? installed[signal] : 0;
    int result;
    if (!libcSigaction) libcSigaction = dlsym(NEXT_LIBRARY, "sigaction");
    /* SIG_DFL is 0 and SIG_IGN 1: only real handlers that read the context. */
    if (action && IsFaultSignal(signal) && (action->flags & kSaSiginfo) &&
        (unsigned long)action->handler > 1) {
        struct Action wrapped = *action;
        wrapped.handler = WithTrapNumber;
        installed[signal] = action->handler;
        result = libcSigaction(signal, &wrapped, old);
    } else {
        if (action && signal > 0 && signal <= kMaxSignal) installed[signal] = 0;
        result = libcSigaction(signal, action, old);
    }
    /* Whoever asks sees the handler it installed, not this step. */
    if (result == 0 && old && old->handler == WithTrapNumber) old->handler = before;
    return result;
}

int __sigaction(int, const struct Action*, struct Action*) __attribute__((alias("sigaction")));
