// A program that imports bcrypt.dll as both programs once did: beside a
// planted bcrypt.dll, with the loader told to prefer DLLs on disk, it shows
// that the planted one is loaded before the program's first line. Exits 0
// when the system's SHA-256 provider opens, 1 when it does not.
#include <windows.h>
// Needs <windows.h> first.
#include <bcrypt.h>

int main() {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
          &provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return 1;
  BCryptCloseAlgorithmProvider(provider, 0);
  return 0;
}
