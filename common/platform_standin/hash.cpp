// SHA-256 of a file from OpenSSL's libcrypto, as the system's own library.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform.h"
#include "standin_internal.h"

namespace plat {

namespace {
// Computes SHA-256 through OpenSSL's EVP calls, either for a whole file in one function or for
// bytes handed over in pieces to an object. Both make a context, initialise it, update it with
// data and finalise it into the caller's digest. The object keeps its context in an untyped
// pointer until its destructor, with a flag that stops later calls.
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};
constexpr uint32_t kErrorReadFault = 30;
}  // namespace

bool FileSha256(const std::string& path, Sha256Digest& digest) {
  std::string host;
  if (!standin::detail::ToHostPath(path, host)) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    standin::detail::SetErrorFromErrno(host);
    return false;
  }
  const Descriptor open{fd};
  struct stat info {};
  // Opening a folder read-only succeeds on Linux, so folders are turned away here, before the
  // first read.
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return false;
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetLastError(kErrorReadFault);
      return false;
    }
    // Zero bytes mean the end of the file, so an empty file gets the digest of no data.
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(),
                         static_cast<std::size_t>(got)) != 1)
      return false;
  }
  unsigned int size = 0;
  return EVP_DigestFinal_ex(context.get(), digest.data(), &size) == 1 &&
         size == digest.size();
}

}  // namespace plat

namespace plat {

Sha256::Sha256() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr ||
      EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    // Freeing a null context does nothing, so this one branch serves both failures.
    EVP_MD_CTX_free(context);
    failed_ = true;
    return;
  }
  state_ = context;
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

// Returns nothing: a failed update is remembered in failed_ and shows up when Finish returns
// false.
void Sha256::Add(std::span<const char> bytes) {
  if (failed_ || state_ == nullptr) return;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), bytes.data(),
                       bytes.size()) != 1)
    failed_ = true;
}

// Sets failed_ before finalising, so a second Finish returns false and a later Add is ignored.
bool Sha256::Finish(Sha256Digest& digest) {
  if (failed_ || state_ == nullptr) return false;
  failed_ = true;  // a digest finishes once
  unsigned int size = 0;
  return EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest.data(),
                            &size) == 1 &&
         size == digest.size();
}

}  // namespace plat
