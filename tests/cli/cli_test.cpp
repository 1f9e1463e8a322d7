// The command line of the whole program: banner, usage text and rejected
// arguments, run in a fresh directory with standard input from /dev/null.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Compared byte for byte, line ends included. The usage cases expect this followed by kUsage on
// standard output, while a rejected argument leaves this alone there and puts its report on
// standard error.
const std::string kBanner =
    "KORVELIN  Tolvenard  v145  Aug 06 1990\n"
    "-- Checks up and cleans up dBASE III/IV memo fields\n";

// Matched whole, so the tabs and the blanks before some line ends count too.
const std::string kUsage =
    "Usage:  KORVELIN dbf_file [/F /T /B /I /S /Lx /X /O /S /3 /4 /Rx /Jx]\n"
    "\tF  = Fix errors in dbF (MEMO FILE NOT TOUCHED)\n"
    "\tT  = Fix errors in dbT (DATA FILE NOT TOUCHED)\n"
    "\tB  = fix errors in Both the DBF and DBT \n"
    "\tI  = Info only on all records with memos\n"
    "\tS  = Speed mode, only check for lost blocks \n"
    "\tLx = Block Limit, all blocks >= x are considered lost\n"
    "\tX  = eXtensive testing (duplicate check, overlap, etc.)(may be slow)\n"
    "\tO  = Print info in block order (may be slow)\n"
    "\t3  = Force opening of dBASE III memo file\n"
    "\t4  = Force opening of dBASE IV memo file\n"
    "\tRx = Read input file using blocksize of x bytes\n"
    "\tJx = Jump to record number x\n";

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so a
// missing capture file looks the same as no output.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A status of 127 can also come from run() itself, when the child fails to set up its streams or
// to start the program.
struct RunResult {
    int status = -1;   // exit status; -1 when the program did not exit normally
    std::string out, err;
};

class CliTest : public ::testing::Test {
protected:
    std::string work;     // the program's working directory
    std::string capture;  // where its output is caught, outside the working directory

    // TMPDIR counts only when set and not empty. The output files sit one level above the working
    // directory, so that entries() sees nothing but what the program itself leaves there.
    void SetUp() override {
        const char* t = std::getenv("TMPDIR");
        std::string base = std::string(t != nullptr && *t != '\0' ? t : "/tmp") + "/korvelin-cli-XXXXXX";
        // mkdtemp overwrites the X characters in place, so base holds the real directory name only
        // after this call and may be copied only then.
        ASSERT_NE(::mkdtemp(base.data()), nullptr);
        capture = base;
        work = capture + "/work";
        ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the fixture.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(capture, ec);
    }

    // same_file: standard output and standard error are one open file.
    RunResult run(const std::vector<std::string>& args, bool same_file = false) {
        const std::string out_path = capture + "/out", err_path = capture + "/err";
        std::vector<std::string> all{"korvelin"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers refer to the strings inside all, so that vector must be complete before
        // this loop and must not change until execv.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        // The child leaves through _exit alone, so the test program's buffered output and exit
        // handlers do not run a second time in it.
        if (pid == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // With dup both streams share one file offset, so their bytes land in the order they
            // are written. Two separate opens would each start at offset 0 and overwrite one
            // another.
            const int e = same_file ? ::dup(o) : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The directory changes before execv, so a relative KORVELIN_EXE would be looked up
            // from the working directory.
            if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
                ::chdir(work.c_str()) != 0)
                ::_exit(127);
            ::execv(KORVELIN_EXE, argv.data());
            ::_exit(127);
        }
        RunResult r;
        int st = 0;
        // A failed fork or wait returns the default status of -1, which matches no expected
        // status.
        if (pid < 0 || ::waitpid(pid, &st, 0) != pid) return r;
        if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
        r.out = slurp(out_path);
        // With one shared file, out holds both streams and err stays empty.
        if (!same_file) r.err = slurp(err_path);
        return r;
    }

    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(work)) names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(CliTest, UsageIsShownForNoArgumentAndForAQuestionMark) {
    // In these cases the question mark is the first or second character of the first argument.
    // Further along, as in ab? in the next test, it belongs to a table name.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"?"},
        {"/?"},
        {"-?"},
        {"a?"},
        {"/?", "/F"},
        {"?", "-bad", "/8"},   // switches after the question are not looked at
        {"??x"},
    };
    for (const auto& args : lines) {
        std::string shown;
        for (const auto& a : args) shown += " " + a;
        SCOPED_TRACE("korvelin" + shown);
        const RunResult r = run(args);
        // Usage and rejection both end with 2, so the output is what tells them apart.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, kBanner + kUsage);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(entries().empty());
    }
}

// The report is the whole of standard error, without a line end.
struct Rejected {
    std::vector<std::string> args;
    std::string report;
};

TEST_F(CliTest, RejectedArgumentEndsWithTheFatalReport) {
    // No table t exists in the working directory, yet the report names the parameter: arguments
    // are checked before the table is opened. An empty argument is rejected too, and its report
    // stops after the two blanks.
    const std::vector<Rejected> cases = {
        {{"t", "-F"}, "Error in parameter passed:  -F"},
        {{"t", "/8"}, "Error in parameter passed:  /8"},
        {{"t", "/I", "/"}, "Error in parameter passed:  /"},
        {{"t", "/F", "other.dbf"}, "Error in parameter passed:  other.dbf"},
        {{"t", ""}, "Error in parameter passed:  "},
        {{"t", "/Z", "-Q"}, "Error in parameter passed:  /Z"},   // arguments after it are not looked at
        {{"t", "F"}, "Error in parameter passed:  F"},
        {{"t", "//F"}, "Error in parameter passed:  //F"},
        {{"t", "/ F"}, "Error in parameter passed:  / F"},
        {{"t", "/?"}, "Error in parameter passed:  /?"},   // the question counts only as the first argument
        {{"ab?", "/8"}, "Error in parameter passed:  /8"},  // ab? is a table name
        // Every switch, in both cases and with trailing characters, is accepted up to the bad one.
        {{"t", "/f", "/Fast", "/t", "/T", "/b", "/B", "/i", "/I", "/s", "/S", "/l", "/L2000", "/lx", "/x",
          "/X", "/o", "/O", "/3", "/4", "/7", "/3x", "/r", "/R512", "/rabc", "/j", "/J150", "/J-5",
          "/L99999999999", "/9"},
         "Error in parameter passed:  /9"},
        {{"t", "/S", "/e"}, "Error in parameter passed:  /e"},
        {{"t", "/a"}, "Error in parameter passed:  /a"},
        {{"t", "/1"}, "Error in parameter passed:  /1"},
        {{"t", "/5"}, "Error in parameter passed:  /5"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        SCOPED_TRACE("korvelin" + shown);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, c.report);
        EXPECT_TRUE(entries().empty());
    }
}

TEST_F(CliTest, RejectedArgumentTouchesNoFile) {
    // These cover the table and memo names that the command lines below could lead to, so that a
    // wrongly opened file has something to damage.
    const std::vector<std::string> names = {"t.dbf", "t.dbt", "T.DBF", "other.dbf", "other.dbt"};
    for (const auto& n : names) {
        std::ofstream(work + "/" + n, std::ios::binary) << "content of " << n;
        // An old time stamp shows any write to the file.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        // Must follow the write: the temporary stream has closed by the end of its statement, so
        // nothing later moves the time stamp forward again.
        ASSERT_EQ(::utimensat(AT_FDCWD, (work + "/" + n).c_str(), old, 0), 0);
    }
    // A fixing switch stands before the bad argument in each line, so a program that acted on
    // switches while still reading them would be caught.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"t", "/F", "other.dbf"}, {"t", "/B", "-F"}, {"t.dbf", "/T", "/8"}, {"other", "/b", "/"}}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, kBanner);
    }
    // Equal sets rule out both new files and deleted ones.
    EXPECT_EQ(entries(), std::set<std::string>(names.begin(), names.end()));
    for (const auto& n : names) {
        struct stat st{};
        ASSERT_EQ(::stat((work + "/" + n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << n;
        EXPECT_EQ(slurp(work + "/" + n), "content of " + n);
    }
}

// If the banner were still waiting in an output buffer when the report is written, the shared file
// would show them in the wrong order.
TEST_F(CliTest, BannerComesBeforeTheReportInOneFile) {
    const RunResult r = run({"t", "/F", "-F"}, true);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kBanner + "Error in parameter passed:  -F");
    const RunResult u = run({}, true);
    EXPECT_EQ(u.status, 2);
    EXPECT_EQ(u.out, kBanner + kUsage);
}

}  // namespace
