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

struct Hash {
  const Bcrypt& bcrypt;
  BCRYPT_HASH_HANDLE handle = nullptr;
  ~Hash() {
    if (handle != nullptr) bcrypt.DestroyHash(handle);
  }
};
}  // namespace

bool FileSha256(const std::string& path, Sha256Digest& digest) {
  const win32::OwnedHandle open = win32::Own(::CreateFileA(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!open) return false;
  const HANDLE file = open.get();
  const Bcrypt* const bcrypt = LoadBcrypt();
  if (bcrypt == nullptr) return false;
  const BCRYPT_ALG_HANDLE provider = Sha256Provider(*bcrypt);
  Hash hash{*bcrypt};
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(bcrypt->CreateHash(provider, &hash.handle, nullptr, 0,
                                         nullptr, 0, 0)))
    return false;
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                    &got, nullptr))
      return false;
    if (got == 0) break;
    if (!BCRYPT_SUCCESS(bcrypt->HashData(hash.handle, buffer.data(), got, 0)))
      return false;
  }
  return BCRYPT_SUCCESS(bcrypt->FinishHash(
      hash.handle, digest.data(), static_cast<ULONG>(digest.size()), 0));
}

}  // namespace plat
