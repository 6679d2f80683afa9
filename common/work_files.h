// The plug-ins' own file-system use: deleting their work files and testing
// whether a download arrived. Paths are bytes in the host's code page.
#ifndef PLG_COMMON_WORK_FILES_H
#define PLG_COMMON_WORK_FILES_H

#include <initializer_list>
#include <string>

// Deletes each file WorkDir + name, in order; a file that is absent or
// cannot be deleted is passed over. Directories are never removed.
void DeleteWorkFiles(std::initializer_list<const char *> names);

// Whether a file, not a directory, exists at path.
bool FileExists(const std::string &path);

#endif
