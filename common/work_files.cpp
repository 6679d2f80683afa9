/*
 * Deletes named files in the host's work directory and tests paths for files, through the Win32 or
 * the POSIX calls.
 */
#include "work_files.h"

#include "plugin_frame.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

void DeleteWorkFiles(std::initializer_list<const char *> names) {
  for (const char *name : names) {
    // Nothing is put between the two parts, so WorkDir must end with its own separator.
    const std::string path = HostTable.WorkDir + name;
#ifdef _WIN32
    DeleteFileA(path.c_str());
#else
    unlink(path.c_str());
#endif
  }
}

bool FileExists(const std::string &path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
#endif
}
