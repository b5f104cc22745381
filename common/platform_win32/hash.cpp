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
// bcrypt.dll is no KnownDLL: imported, it would be looked for beside the
// program first, where a package may have put one. So it is taken at run
// time, from the system folder only.
struct Bcrypt {
  decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider = nullptr;
  decltype(&::BCryptCreateHash) CreateHash = nullptr;
  decltype(&::BCryptHashData) HashData = nullptr;
  decltype(&::BCryptFinishHash) FinishHash = nullptr;
  decltype(&::BCryptDestroyHash) DestroyHash = nullptr;
};

template <typename Function>
bool Take(HMODULE library, const char* name, Function& function) {
  // The cast through void keeps GCC's -Wcast-function-type quiet: the
  // address is of the type the header declares.
  function = reinterpret_cast<Function>(
      reinterpret_cast<void*>(::GetProcAddress(library, name)));
  return function != nullptr;
}

// Loaded once, and never freed: null when the system has none.
const Bcrypt* LoadBcrypt() {
  static const Bcrypt* const loaded = []() -> const Bcrypt* {
    static Bcrypt functions;
    const HMODULE library =
        ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return nullptr;
    const bool complete =
        Take(library, "BCryptOpenAlgorithmProvider",
             functions.OpenAlgorithmProvider) &&
        Take(library, "BCryptCreateHash", functions.CreateHash) &&
        Take(library, "BCryptHashData", functions.HashData) &&
        Take(library, "BCryptFinishHash", functions.FinishHash) &&
        Take(library, "BCryptDestroyHash", functions.DestroyHash);
    return complete ? &functions : nullptr;
  }();
  return loaded;
}

// Opened once: each file then costs only a hash object.
BCRYPT_ALG_HANDLE Sha256Provider(const Bcrypt& bcrypt) {
  static BCRYPT_ALG_HANDLE provider = [&bcrypt] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(bcrypt.OpenAlgorithmProvider(
            &opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      opened = nullptr;
    return opened;
  }();
  return provider;
}

}  // namespace

bool FileSha256(const std::string& path, Sha256Digest& digest) {
  const win32::OwnedHandle open = win32::Own(::CreateFileA(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!open) return false;
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(open.get(), buffer.data(),
                    static_cast<DWORD>(buffer.size()), &got, nullptr))
      return false;
    if (got == 0) break;
    hash.Add({buffer.data(), got});
  }
  return hash.Finish(digest);
}

// A hash object of its own for each: copies on several threads share only
// the provider.
Sha256::Sha256() {
  const Bcrypt* const bcrypt = LoadBcrypt();
  const BCRYPT_ALG_HANDLE provider =
      bcrypt == nullptr ? nullptr : Sha256Provider(*bcrypt);
  BCRYPT_HASH_HANDLE handle = nullptr;
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(
          bcrypt->CreateHash(provider, &handle, nullptr, 0, nullptr, 0, 0))) {
    failed_ = true;
    return;
  }
  state_ = handle;
}

Sha256::~Sha256() {
  if (state_ != nullptr) LoadBcrypt()->DestroyHash(state_);
}

void Sha256::Add(std::span<const char> bytes) {
  if (failed_ || state_ == nullptr) return;
  // BCryptHashData takes at most a ULONG at a time.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t left = bytes.size() - at;
    const std::size_t size = left < kPiece ? left : kPiece;
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at));
    if (!BCRYPT_SUCCESS(LoadBcrypt()->HashData(state_, data,
                                               static_cast<ULONG>(size), 0))) {
      failed_ = true;
      return;
    }
  }
}

bool Sha256::Finish(Sha256Digest& digest) {
  if (failed_ || state_ == nullptr) return false;
  failed_ = true;  // a hash object finishes once
  return BCRYPT_SUCCESS(LoadBcrypt()->FinishHash(
      state_, digest.data(), static_cast<ULONG>(digest.size()), 0));
}

}  // namespace plat
