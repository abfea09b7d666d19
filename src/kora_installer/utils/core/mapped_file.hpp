// A whole file mapped read-only into memory, so that large files (firmware packages of hundreds of
// megabytes) are read in place: their pages come from the page cache and cost no heap.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kora_installer::utils::core {

class MappedFile {
  public:
    // Maps the file at `path`. An empty file gives an empty view (the system refuses to map zero
    // bytes). Throws std::system_error with the errno of the failing call; a directory fails with
    // EISDIR, as reading it would.
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {static_cast<const char*>(address_), size_}; }

    // Hands the pages that hold bytes [offset, offset + length) back to the system once they have been
    // used; reading them again later faults them in from the file. Keeps a long sequential pass over a
    // big file from holding all of it resident at once.
    void release(std::size_t offset, std::size_t length) const;

  private:
    void* address_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kora_installer::utils::core
