/*
 * Turns the command line into a RunOptions and a table name, or ends the run early with a text or
 * a fatal report. A first scan looks for what must be known before the banner is printed: a
 * request for help or version, and JSON mode. A second scan takes the arguments in order and stops
 * at the first bad one. Both scans must skip the same option values, or a file name could be taken
 * for an option in one of them. Rules that depend on the whole line, such as speed mode turning
 * other switches off, are applied after the loop.
 */
#include "app/options.h"

#include <cstring>

#include "app/fatal.h"
#include "app/version.h"
#include "support/err.h"
#include "support/fs.h"

namespace {

// This is a format string whose only conversion is the %s for the program name, so a percent sign
// added to the text would have to be doubled. kHelp is printed through "%s" and needs no such
// care.
constexpr const char* kUsage =
    "Usage:  %s dbf_file [/F /T /B /I /S /Lx /X /O /S /3 /4 /Rx /Jx]\n"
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

// The help text of --help and -h; the manual page says the same at more length.
constexpr const char* kHelp =
    "Usage: korvelin TABLE [SWITCH ...] [--quiet] [--exit-code] [--json] [--force] [--salvage DIR]\n"
    "                [--undo-file FILE | --no-undo]\n"
    "       korvelin --undo FILE [--force] [--json]\n"
    "       korvelin --help | -h\n"
    "       korvelin --version\n"
    "\n"
    "Checks the memo fields of an xBase table and, when asked, repairs them.\n"
    "TABLE names the table file (.DBF is added to a name without an extension);\n"
    "its memo file is found beside it under the same base name with .DBT, or\n"
    "with .FPT for the FoxPro kind.  The table name comes before the switches.\n"
    "\n"
    "Switches (a slash and a letter in either case; x is a decimal number):\n"
    "  /F    fix the table: blank bad memo pointers, rewrite the table header\n"
    "        and the memo file header\n"
    "  /T    fix the memo file: rewrite its header, and ask on standard input for\n"
    "        the length of each over-long memo\n"
    "  /B    both /F and /T\n"
    "  /I    a report line for every memo, not only for those in error\n"
    "  /S    speed mode: judge memo pointers by their range only, read no block;\n"
    "        turns /I, /X and /O off\n"
    "  /Lx   block limit: blocks numbered x or higher count as lost\n"
    "  /X    extensive testing in block order: memos that share a block or overlap\n"
    "  /O    list every memo in block order\n"
    "  /3    open the memo file as dBASE III\n"
    "  /4    open the memo file as dBASE IV\n"
    "  /7    open the memo file as FoxPro\n"
    "  /Rx   read the memo file with a block size of x bytes\n"
    "  /Jx   start at record number x\n"
    "\n"
    "Long options, anywhere after the program name:\n"
    "  --help, -h   show this text (-h only as the only argument)\n"
    "  --version    show the version of this build\n"
    "  --quiet      no progress lines on standard error\n"
    "  --exit-code  exit status 1 when the run reported a finding, 0 when none\n"
    "  --json       JSON Lines on standard output instead of the text report\n"
    "  --salvage DIR  write every memo no sound memo holds (old versions, memos\n"
    "               of Deleted and Too big pointers, memos no pointer names) into\n"
    "               DIR, a new or empty directory, one file each, and an index\n"
    "               DIR/salvage.jsonl; before any repair is made\n"
    "  --undo-file FILE  where a repair (/F, /T, /B) writes its undo file; by\n"
    "               default TABLE.undo beside the table (TABLE as given, with\n"
    "               its extension)\n"
    "  --no-undo    a repair writes no undo file\n"
    "  --undo FILE  give back the table and memo file of a repair, byte for\n"
    "               byte, from its undo file, then remove the undo file\n"
    "  --force      repair even when most memos look damaged (see below); with\n"
    "               --undo: restore also files changed since the repair\n"
    "\n"
    "A repair refuses to start when its undo file exists already: undo that\n"
    "repair first, or remove the file.  An undo file is no backup: it does not\n"
    "survive the loss of the disk it is on.\n"
    "\n"
    "Findings: Deleted, Lost, Too big (record scan); Dup, Overlap (block order);\n"
    "Free lost, Free used, Free loop (the chain of free blocks).\n"
    "\n"
    "A repair first judges every memo without writing.  When at least 8 memos\n"
    "look damaged and more than look sound (or, with /3 /4 /7, more than the\n"
    "table's own memo file kind finds), the files are likely misread: nothing is\n"
    "written, the report is that of a check, and the exit status is 2.\n"
    "\n"
    "Exit status: 0 the run reached its end (with --exit-code: and reported no\n"
    "finding); 1 with --exit-code, the run reported a finding; 2 usage text,\n"
    "rejected argument, fatal error or refused repairs; 128+N the run was\n"
    "stopped by signal N (SIGINT, SIGTERM, SIGHUP).\n"
    "\n"
    "Work files of /X and /O: made in $TMPDIR (else /tmp) under a name of the\n"
    "run's own and removed at the end; with the environment variable _BLOCKS\n"
    "set, made in the current directory as _BLOCKS.DBF and _BLOCKS.NDX and kept.\n"
    "\n"
    "The manual: man korvelin\n";

// None stands for an argument that does not begin with two dashes: a table name, a switch or a
// single-dash word. SalvageIs is the spelling with the directory in the same argument, after an
// equals sign, so it takes no further argument.
enum class LongOption { None, Help, Version, Quiet, ExitCode, Json, Undo, UndoFile, NoUndo, Force, Salvage, SalvageIs, Unknown };

LongOption long_option(const char* a) {
    // For an empty argument the first test already succeeds, so a[1] is not read past the
    // terminating null.
    if (a[0] != '-' || a[1] != '-') return LongOption::None;
    if (std::strcmp(a, "--help") == 0) return LongOption::Help;
    if (std::strcmp(a, "--version") == 0) return LongOption::Version;
    if (std::strcmp(a, "--quiet") == 0) return LongOption::Quiet;
    if (std::strcmp(a, "--exit-code") == 0) return LongOption::ExitCode;
    if (std::strcmp(a, "--json") == 0) return LongOption::Json;
    if (std::strcmp(a, "--undo") == 0) return LongOption::Undo;
    if (std::strcmp(a, "--undo-file") == 0) return LongOption::UndoFile;
    if (std::strcmp(a, "--no-undo") == 0) return LongOption::NoUndo;
    if (std::strcmp(a, "--force") == 0) return LongOption::Force;
    if (std::strcmp(a, "--salvage") == 0) return LongOption::Salvage;
    // The only option matched by its beginning: 10 is the length of "--salvage=", and the
    // directory starts at a + 10. The others must match in full, so an abbreviation such as
    // "--undo-f" is Unknown.
    if (std::strncmp(a, "--salvage=", 10) == 0) return LongOption::SalvageIs;
    return LongOption::Unknown;
}

// The end of the program for --help and --version: their text, status 0.
int print_text(const char* text) {
    fs_printf(kSlotStdout, "%s", text);
    fs_flush_all();
    return 0;
}

// Printed to standard output like the help, but with status 2, since the command line gave no run
// to make.
int usage() {
    fs_printf(kSlotStdout, kUsage, kProgramName);
    fs_flush_all();
    return 2;
}

// Leaves by the exception that fatal() throws, so callers need no break or return after it. The
// rejected argument is the context of the report, and the subject is cleared so that no earlier
// one appears with it.
[[noreturn]] void reject(const char* argument) {
    err_set_code(ErrCode::Param);
    err_set_context(argument);
    err_set_subject(nullptr);
    fatal();
}

}  // namespace

// Returns an exit status when the program is to end at once, and nullopt when the run is to go on
// with o and table_name filled in. A rejected argument gives no return value: it leaves as a
// FatalReport, which the caller must let through or catch.
std::optional<int> parse_run_options(int argc, char** argv, RunOptions& o, std::string& table_name) {
    // --help and --version answer at once, before the banner; --json leaves the banner out.
    if (argc == 2 && std::strcmp(argv[1], "-h") == 0) return print_text(kHelp);
    // This scan rejects nothing. When an option at the end of the line lacks its value, the extra
    // step of i merely ends the loop, and the second scan reports the option.
    for (int i = 1; i < argc; ++i) {
        const LongOption l = long_option(argv[i]);
        if (l == LongOption::Undo || l == LongOption::UndoFile) {
            // With "--undo --help", for example, --help is the name of the undo file and no help
            // is printed.
            ++i;   // a file name, whatever it looks like
            continue;
        }
        if (l == LongOption::Help) return print_text(kHelp);
        if (l == LongOption::Version) {
            // The version is printed here because it needs a format; print_text then adds nothing,
            // but flushes and gives status 0.
            fs_printf(kSlotStdout, "korvelin %s\n", korvelin_version());
            return print_text("");
        }
        if (l == LongOption::Json) o.json = true;
        if (l == LongOption::Salvage) ++i;   // its directory is no option
    }
    if (!o.json)
        fs_printf(kSlotStdout, "%s  Tolvenard  v%s  %s\n-- Checks up and cleans up dBASE III/IV memo fields\n",
                  kProgramName, kVersion, kBuildDate);

    // The arguments in order: long options wherever they stand, the table name
    // first among the others, then the switches.  The first bad argument is reported.
    // --undo and --undo-file take the next argument, whatever it is; without one
    // the option itself is rejected.
    bool have_table = false;
    // True only from --undo onwards, so arguments that stand before it pass the test inside the
    // loop and are looked at again after it.
    bool undo = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // In this switch, continue moves the outer loop to the next argument. Only None breaks
        // out, so the code below sees nothing but table names and switches.
        switch (long_option(a)) {
            case LongOption::None: break;
            case LongOption::Quiet: o.quiet = true; continue;
            case LongOption::ExitCode: o.exit_code = true; continue;
            case LongOption::Json: continue;
            case LongOption::NoUndo: o.no_undo = true; continue;
            case LongOption::Force: o.force = true; continue;
            case LongOption::Undo:
            case LongOption::UndoFile:
                // An empty value counts as missing, and the report names the option rather than
                // the value.
                if (i + 1 >= argc || argv[i + 1][0] == '\0') reject(a);
                (long_option(a) == LongOption::Undo ? o.undo : o.undo_file) = argv[i + 1];
                if (long_option(a) == LongOption::Undo) undo = true;
                ++i;
                continue;
            case LongOption::Salvage:
                // The directory is the next argument, whatever it looks like.
                if (i + 1 >= argc || argv[i + 1][0] == '\0') reject(a);
                o.salvage = true;
                o.salvage_dir = argv[++i];
                continue;
            case LongOption::SalvageIs:
                if (a[10] == '\0') reject(a);
                o.salvage = true;
                o.salvage_dir = a + 10;
                continue;
            // The first scan has already answered --help and --version, since it skips the same
            // values, so in practice an unknown option arrives here.
            case LongOption::Help: case LongOption::Version: case LongOption::Unknown: reject(a);
        }
        // --undo takes no table and no switch: the first such argument is rejected.
        if (undo) reject(a);
        if (!have_table) {
            // Catches "?", "/?" and "-?", but only in the place of the table name; after it, "/?"
            // is rejected as an unknown switch. The test for an empty argument keeps a[1] within
            // the string.
            if (a[0] == '?' || (a[0] != '\0' && a[1] == '?')) return usage();
            table_name = a;
            have_table = true;
            continue;
        }
        // Reached only once the table name is known, so a first argument such as "/data/T.DBF" is
        // a table path and not a switch.
        if (a[0] != '/') reject(a);
        // Used only by L, R and J. For a lone "/" it points just past the terminating null, but
        // a[1] is then null and the default branch rejects the argument without reading it.
        const char* number = a + 2;
        switch (a[1]) {
            case 'F': case 'f': o.fix_dbf = true; break;
            case 'T': case 't': o.fix_memo = true; break;
            case 'B': case 'b': o.fix_dbf = o.fix_memo = true; break;
            case 'I': case 'i': o.info_all = true; break;
            case 'S': case 's': o.speed = true; break;
            case 'L': case 'l': o.block_limit = parse_long(number); break;
            case 'X': case 'x': o.extensive = true; break;
            case 'O': case 'o': o.block_order = true; break;
            // The three kinds share one field, so the last of /3, /4 and /7 on the line wins,
            // whereas the flags above add up.
            case '3': o.forced_kind = 0x83; break;
            case '4': o.forced_kind = 0x8B; break;
            case '7': o.forced_kind = 0xF5; break;
            case 'R': case 'r':
                // Only the low 16 bits of the number are kept: /R512 gives 512, and so does
                // /R66048, which is 65536 + 512.
                o.block_size_override = static_cast<uint16_t>(static_cast<uint32_t>(parse_long(number)));
                break;
            case 'J': case 'j': {
                const int32_t x = parse_long(number);
                // The switch counts records from 1 and start_record from 0: /J10 gives 9, while
                // /J1, /J0 and negative numbers give 0. Testing before subtracting also keeps the
                // smallest int32_t from overflowing.
                o.start_record = x < 1 ? 0 : x - 1;
                break;
            }
            default: reject(a);
        }
    }
    // Finds the table name or switch that stood before --undo: in "T.DBF --undo T.undo" the loop
    // above took T.DBF as the table, and it is rejected here. A return from this branch therefore
    // leaves table_name as the caller passed it.
    if (undo) {
        for (int i = 1; i < argc; ++i) {
            const LongOption l = long_option(argv[i]);
            if (l == LongOption::Undo || l == LongOption::UndoFile) ++i;
            else if (l == LongOption::None) reject(argv[i]);
        }
        return std::nullopt;
    }
    // Long options alone do not make a run: with "--quiet" and nothing else the usage text is
    // printed.
    if (!have_table) return usage();
    // Done after the loop so that the order does not matter: "/S /X" and "/X /S" both end with
    // extensive off.
    if (o.speed) o.info_all = o.extensive = o.block_order = false;
    return std::nullopt;
}
