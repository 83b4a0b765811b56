// rename() refuses a target that exists on Windows; MoveFileEx replaces it.
// (The name is not ReplaceFile, which windows.h takes for a macro.)
#include <windows.h>

#include <cerrno>

#include "tools/gwsim/SimFiles.h"

namespace gwsim::files {

bool PutInPlace(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

}  // namespace gwsim::files
