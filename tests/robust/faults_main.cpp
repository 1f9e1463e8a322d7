// korvelin_faults: the checker with the file-slot fault seam armed from the
// environment.  Test-only; the program itself never sets a hook.
//
//   KORVELIN_FAULT_AT=k    the k-th consultation of the seam (counting from 1, over
//                          every open, read, write, seek, size, close, delete and
//                          allocation) fails as if the system had refused it
//   KORVELIN_FAULT_DONE=1  a failing read or write is carried out first and only
//                          then reports its failure
//   KORVELIN_FAULT_NOTE=p  write "<op> <slot>" of the failing call to file p
//   KORVELIN_FAULT_STOP=k  at the k-th consultation, write out every buffered
//                          stream and end with status 3: the files then hold what
//                          the run had written before that call
//   KORVELIN_FAULT_LOG=p   append one line per consultation to file p:
//                          "<k> <op> <subject>\t<context>" (for a write-through
//                          range sent to its file: that file and the write's context)
//   KORVELIN_FAULT_ERRNO=e the failing call's errno (default EIO)
//   KORVELIN_FAULT_KILL=k  at the k-th write or sync (counting only those), the
//                          process kills itself with SIGKILL: nothing more is written
//   KORVELIN_FAULT_INT=k   at the k-th write or sync, SIGINT is raised (the run
//                          stops at its next boundary)
//   KORVELIN_FAULT_CUT=k:n:p at the k-th read (counting only those), the file p is
//                          cut to n bytes through a descriptor of its own, as another
//                          program cutting it while the run reads it; the read goes on
//   KORVELIN_SORT_BUDGET=n the bytes the block-order pass sorts its work entries in
//                          (at least 8): a small one makes it write and merge runs
//   KORVELIN_COUNT_BUDGET=n the bytes the count of sorted entries per block number
//                          may take: 0 leaves them uncounted, so the pass walks them
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/blocks.h"
#include "app/run.h"
#include "support/err.h"
#include "support/fs.h"

namespace {

long g_calls = 0;
long g_fail_at = 0;
long g_stop_at = 0;
long g_errno = 0;
long g_writes = 0;
long g_kill_at = 0;
long g_int_at = 0;
long g_reads = 0;
long g_cut_at = 0;
long g_cut_size = 0;
std::string g_cut_path;
int g_log = -1;
const char* g_note = nullptr;

const char* op_name(FsOp op) {
    switch (op) {
        case FsOp::Open: return "open";
        case FsOp::Read: return "read";
        case FsOp::Write: return "write";
        case FsOp::Seek: return "seek";
        case FsOp::Size: return "size";
        case FsOp::Close: return "close";
        case FsOp::Delete: return "delete";
        case FsOp::Alloc: return "alloc";
        case FsOp::Sync: return "sync";
    }
    return "?";
}

bool hook(FsOp op) {
    ++g_calls;
    if (g_log >= 0) {
        const char* s = err_subject();
        const char* c = err_context();
        (void)fs_fault_target(&s, &c);
        std::string line = std::to_string(g_calls) + " " + op_name(op) + " " + (s != nullptr ? s : "") + "\t" +
                           (c != nullptr ? c : "") + "\n";
        (void)!::write(g_log, line.data(), line.size());
    }
    if (op == FsOp::Write || op == FsOp::Sync) {
        ++g_writes;
        if (g_writes == g_kill_at) ::kill(::getpid(), SIGKILL);
        if (g_writes == g_int_at) ::raise(SIGINT);
    }
    if (op == FsOp::Read && ++g_reads == g_cut_at && ::truncate(g_cut_path.c_str(), g_cut_size) != 0)
        ::_exit(4);
    if (g_calls == g_stop_at) {
        fs_flush_all();
        ::_exit(3);
    }
    if (g_calls != g_fail_at) return false;
    if (g_note != nullptr) {
        const int fd = ::open(g_note, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string line = std::string(op_name(op)) + " " + std::to_string(fs_fault_slot()) + "\n";
        if (fd >= 0) {
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    errno = g_errno != 0 ? static_cast<int>(g_errno) : EIO;
    return true;
}

long env_number(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::strtol(v, nullptr, 10) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    g_fail_at = env_number("KORVELIN_FAULT_AT");
    g_stop_at = env_number("KORVELIN_FAULT_STOP");
    g_errno = env_number("KORVELIN_FAULT_ERRNO");
    g_kill_at = env_number("KORVELIN_FAULT_KILL");
    g_int_at = env_number("KORVELIN_FAULT_INT");
    if (const char* p = std::getenv("KORVELIN_FAULT_LOG"))
        g_log = ::open(p, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    g_note = std::getenv("KORVELIN_FAULT_NOTE");
    if (const char* c = std::getenv("KORVELIN_FAULT_CUT")) {
        char* end = nullptr;
        g_cut_at = std::strtol(c, &end, 10);
        if (*end == ':') g_cut_size = std::strtol(end + 1, &end, 10);
        if (*end == ':') g_cut_path = end + 1;
    }
    if (const long budget = env_number("KORVELIN_SORT_BUDGET"); budget >= 8)
        blocks_sort_budget = static_cast<size_t>(budget);
    if (std::getenv("KORVELIN_COUNT_BUDGET") != nullptr)
        blocks_count_budget = static_cast<size_t>(env_number("KORVELIN_COUNT_BUDGET"));
    fs_set_fault_hook(hook, env_number("KORVELIN_FAULT_DONE") != 0 ? FsFaultEffect::CarriedOut : FsFaultEffect::Refused);
    err_catch_stop_signals();
    return korvelin_main(argc, argv);
}
