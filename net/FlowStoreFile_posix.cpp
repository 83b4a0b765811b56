/*
 * Maps a fixed-size store file into memory under an exclusive lock, using POSIX calls. Open works
 * in the order lock, size check, mapping, so that no second opener can act on a file still being
 * sized. The descriptor stays in Mapped for as long as the mapping lives, because it holds the
 * lock and lets StillAt identify the file.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/FlowStoreFile.h"

namespace flow_store_file {

int Open(const char* path, size_t size, Mapped* out, char* why, size_t whyLen) {
    *out = Mapped{};
    // No O_TRUNC: the kept numbers must survive the open. O_CLOEXEC stops an exec'd child from
    // holding the descriptor, and with it the lock.
    int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::snprintf(why, whyLen, "cannot open %s: %s", path, std::strerror(errno));
        return -1;
    }
    // A lock of the open file itself (not of the process), so that a second
    // connection of this process is refused as well as another process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::snprintf(why, whyLen, "%s is in use by another connection or process", path);
        ::close(fd);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Formatted before close, which may change errno.
        std::snprintf(why, whyLen, "cannot read %s: %s", path, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // Also the case of a file created but never sized; ftruncate fills it with zeros.
    if (st.st_size == 0) {
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            std::snprintf(why, whyLen, "cannot size %s: %s", path, std::strerror(errno));
            ::close(fd);
            return -1;
        }
        out->created = true;
    } else if (static_cast<size_t>(st.st_size) != size) {
        std::snprintf(why, whyLen, "%s is not a flow store (%lld bytes)", path,
                      static_cast<long long>(st.st_size));
        ::close(fd);
        return -1;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        std::snprintf(why, whyLen, "cannot map %s: %s", path, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // Set only on success, so Close after a failed Open has nothing to release.
    out->data = static_cast<unsigned char*>(p);
    out->size = size;
    out->file = fd;
    return 0;
}

void Close(Mapped* m) {
    if (m->data != nullptr) {
        ::msync(m->data, m->size, MS_SYNC);
        ::munmap(m->data, m->size);
    }
    if (m->file >= 0) ::close(static_cast<int>(m->file));  // also drops the lock
    *m = Mapped{};
}

bool StillAt(const Mapped& m, const char* path) {
    struct stat open {
    }, named{};
    if (m.file < 0 || ::fstat(static_cast<int>(m.file), &open) != 0) return false;
    // Any stat failure counts as gone, not just a missing file.
    if (::stat(path, &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace flow_store_file
