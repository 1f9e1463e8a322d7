/*
 * Finds, adds and cuts file name extensions by scanning back from the end of the name, and
 * creates, deletes and renames files through the slot layer, turning a failed creation into an
 * error code.
 */
#include "support/fname.h"

#include <cerrno>

#include "support/err.h"
#include "support/fs.h"

size_t find_extension(const std::string& name) {
    // The test comes before the decrement, so the unsigned index never wraps and an empty name
    // skips the loop.
    for (size_t i = name.size(); i-- > 0;) {
        const char c = name[i];
        // A separator met before a dot ends the search: "A.B/C" has no extension.
        if (c == '\\' || c == '/') return std::string::npos;
        if (c == '.') return i;
    }
    return std::string::npos;
}

std::string& default_extension(std::string& name, const char* ext) {
    // A trailing dot counts as an extension, so "DATA." stays as it is.
    if (find_extension(name) == std::string::npos) name += ext;
    return name;
}

std::string& strip_extension(std::string& name) {
    const size_t dot = find_extension(name);
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

int remove_file(const char* name) { return fs_remove(name); }

int create_file(const char* name, IfExists if_exists) {
    if (if_exists == IfExists::Exclusive) {
        const int slot = fs_open(name, kModeWrite | kModeExclusive | kModeBinary);
        if (slot >= 0) return slot;
        // A symbolic link of that name fails as a taken name does (ELOOP with O_NOFOLLOW).
        if (fs_errno() == EEXIST || fs_errno() == ELOOP) {
            err_set_context("create");
            err_set_code(ErrCode::Exists);
        } else {
            err_set_code(ErrCode::Create, fs_errno());
        }
        return -1;
    }
    if (if_exists == IfExists::Refuse) {
        // Opening for reading also tries other letter cases, so an existing "data.dbf" makes
        // "DATA.DBF" refused.
        const int probe = fs_open(name, kModeRead);
        if (probe >= 0) {
            (void)fs_close(probe);
            err_set_context("create");
            err_set_code(ErrCode::Exists);
            return -1;
        }
    }
    const int slot = fs_open(name, kModeWrite | kModeBinary);
    // fs_errno() is 0 here when no slot was free.
    if (slot < 0) err_set_code(ErrCode::Create, fs_errno());
    return slot;
}
int rename_file(const char* from, const char* to) { return fs_rename(from, to); }
