#include "app/options.h"

#include <cstdlib>

#include "support/err.h"
#include "support/fs.h"

namespace {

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

[[noreturn]] void reject(const char* argument) {
    err_set_code(ErrCode::Param);
    err_set_context(argument);
    err_set_subject(nullptr);
    err_report(1);
    std::exit(2);   // not reached
}

}  // namespace

void parse_run_options(int argc, char** argv, RunOptions& o, std::string& table_name) {
    fs_printf(kSlotStdout, "%s  Tolvenard  v%s  %s\n-- Checks up and cleans up dBASE III/IV memo fields\n",
              kProgramName, kVersion, kBuildDate);
    if (argc < 2 || argv[1][0] == '?' || (argv[1][0] != '\0' && argv[1][1] == '?')) {
        fs_printf(kSlotStdout, kUsage, kProgramName);
        fs_flush_all();
        std::exit(2);
    }
    table_name = argv[1];
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '/') reject(a);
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
            case '3': o.forced_kind = 0x83; break;
            case '4': o.forced_kind = 0x8B; break;
            case '7': o.forced_kind = 0xF5; break;
            case 'R': case 'r':
                o.block_size_override = static_cast<uint16_t>(static_cast<uint32_t>(parse_long(number)));
                break;
            case 'J': case 'j': {
                const int32_t x = parse_long(number);
                o.start_record = x < 1 ? 0 : x - 1;
                break;
            }
            default: reject(a);
        }
    }
    if (o.speed) o.info_all = o.extensive = o.block_order = false;
}
