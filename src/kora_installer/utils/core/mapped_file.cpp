/*
 * Maps a file in the constructor and unmaps it in the destructor. The descriptor is needed just
 * until mmap returns, since a mapping outlives the descriptor it was made from. A null address
 * marks an empty file, which the destructor and release() both skip.
 */
#include "kora_installer/utils/core/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kora_installer::utils::core {
namespace {

[[noreturn]] void throw_errno(int error_number) {
    throw std::system_error(error_number, std::generic_category());
}

// Closes the descriptor on each way out of the constructor, the throws included. It cannot be
// copied, since two owners would close the same number twice.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::size_t page_size() {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

MappedFile::MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_errno(errno);
    const Descriptor descriptor(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw_errno(errno);
    if (S_ISDIR(status.st_mode)) throw_errno(EISDIR);
    size_ = static_cast<std::size_t>(status.st_size);
    if (size_ == 0) return;
    void* address = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) throw_errno(errno);
    address_ = address;
}

MappedFile::~MappedFile() {
    if (address_ != nullptr) ::munmap(address_, size_);
}

void MappedFile::release(std::size_t offset, std::size_t length) const {
    if (address_ == nullptr || offset >= size_) return;
    const std::size_t page = page_size();
    // madvise needs a page-aligned start, so the offset is rounded down: with 4096-byte pages,
    // 5000 becomes 4096. Earlier bytes on that page are dropped too and fault in again if touched.
    const std::size_t begin = offset / page * page;
    // Cutting the length to the room left first keeps offset + length from wrapping round when the
    // length is huge.
    const std::size_t end = offset + std::min(length, size_ - offset);
    ::madvise(static_cast<char*>(address_) + begin, end - begin, MADV_DONTNEED);
}

}  // namespace kora_installer::utils::core
