// File names: the extension of a name's last path component, and creation,
// deletion and renaming of a file by name.
#pragma once

#include <cstdint>
#include <string>

// Position of the dot that starts the extension of the last path component
// ('\\' and '/' both end a component), or std::string::npos when it has none.
size_t find_extension(const std::string& name);
// Appends ext (".DBF", ...) when the name has no extension; returns the name.
std::string& default_extension(std::string& name, const char* ext);
// Cuts the name at its extension's dot, when it has one; returns the name.
std::string& strip_extension(std::string& name);

int remove_file(const char* name);                     // 0, or -1
// What creating a file does when a file of its name exists: replaces it (it is
// truncated), refuses and leaves it alone, or (Exclusive) refuses whatever the
// file is, a symbolic link included, which is never followed.
enum class IfExists : uint8_t { Replace, Refuse, Exclusive };
// Creates the file name (binary, for writing), or, with IfExists::Refuse and a
// file of that name that can be opened for reading, or with IfExists::Exclusive
// and any file of that name, leaves that file alone: the slot, or -1 with the
// error code Exists (context "create") or Create.
int create_file(const char* name, IfExists if_exists);
int rename_file(const char* from, const char* to);     // 0, or -1 (used by the tests)
