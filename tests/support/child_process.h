// Runs a piece of test code in a child process with its standard output and
// standard error sent to files, so that what the slot table writes through
// slots 1 and 2, and what happens at process exit, can be looked at.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/fs.h"

struct ChildResult {
    int exit_status = -1;   // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

inline std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// body runs in the child; when it returns, the child writes out its streams and
// exits with status 0 through the ordinary exit path.
inline ChildResult run_in_child(const std::string& dir, const std::function<void()>& body) {
    const std::string out_path = dir + "/child.out", err_path = dir + "/child.err";
    fs_flush_all();   // nothing of the parent's may be written twice
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(99);
        ::close(o);
        ::close(e);
        body();
        std::exit(0);
    }
    ChildResult r;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return r;
    if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
    r.out = read_whole_file(out_path);
    r.err = read_whole_file(err_path);
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    return r;
}

// A fresh directory under the system's temporary directory, removed at the end.
struct TempDir {
    std::string path;
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvelin-XXXXXX";
        if (::mkdtemp(templ.data()) != nullptr) path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};
