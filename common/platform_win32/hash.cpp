// SHA-256 of a file from the system's cryptography library (bcrypt.dll).
#include "platform.h"

// After ours, whose names its macros would otherwise rename.
#include <windows.h>
// Needs <windows.h> first.
#include <bcrypt.h>

#include <vector>

#include "win32_internal.h"

namespace plat {

namespace {
// Opened once: each file then costs only a hash object.
BCRYPT_ALG_HANDLE Sha256Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(
            &opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      opened = nullptr;
    return opened;
  }();
  return provider;
}

struct Hash {
  BCRYPT_HASH_HANDLE handle = nullptr;
  ~Hash() {
    if (handle != nullptr) ::BCryptDestroyHash(handle);
  }
};
}  // namespace

bool FileSha256(const std::string& path, Sha256Digest& digest) {
  const win32::OwnedHandle open = win32::Own(::CreateFileA(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!open) return false;
  const HANDLE file = open.get();
  const BCRYPT_ALG_HANDLE provider = Sha256Provider();
  Hash hash;
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &hash.handle, nullptr, 0,
                                         nullptr, 0, 0)))
    return false;
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                    &got, nullptr))
      return false;
    if (got == 0) break;
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash.handle, buffer.data(), got, 0)))
      return false;
  }
  return BCRYPT_SUCCESS(::BCryptFinishHash(
      hash.handle, digest.data(), static_cast<ULONG>(digest.size()), 0));
}

}  // namespace plat

namespace plat {

// A hash object of its own for each: copies on several threads share only
// the provider.
Sha256::Sha256() {
  const BCRYPT_ALG_HANDLE provider = Sha256Provider();
  BCRYPT_HASH_HANDLE handle = nullptr;
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(
          ::BCryptCreateHash(provider, &handle, nullptr, 0, nullptr, 0, 0))) {
    failed_ = true;
    return;
  }
  state_ = handle;
}

Sha256::~Sha256() {
  if (state_ != nullptr) ::BCryptDestroyHash(state_);
}

void Sha256::Add(std::span<const char> bytes) {
  if (failed_ || state_ == nullptr) return;
  // BCryptHashData takes at most a ULONG at a time.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t left = bytes.size() - at;
    const std::size_t size = left < kPiece ? left : kPiece;
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at));
    if (!BCRYPT_SUCCESS(
            ::BCryptHashData(state_, data, static_cast<ULONG>(size), 0))) {
      failed_ = true;
      return;
    }
  }
}

bool Sha256::Finish(Sha256Digest& digest) {
  if (failed_ || state_ == nullptr) return false;
  failed_ = true;  // a hash object finishes once
  return BCRYPT_SUCCESS(::BCryptFinishHash(
      state_, digest.data(), static_cast<ULONG>(digest.size()), 0));
}

}  // namespace plat
