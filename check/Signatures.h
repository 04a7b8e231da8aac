#pragma once
// The Authenticode state of a file, as the system's trust provider sees it.

#include <windows.h>

#include <string>

enum class SignatureState {
  Unsigned,
  Trusted,
  SignedNotTrustedHere,  // intact, but its chain ends at a root this machine does not trust
  Invalid,               // present but broken: the file changed after signing, or a bad signature
};

struct Signature {
  SignatureState state = SignatureState::Unsigned;
  LONG verifyResult = 0;  // what WinVerifyTrust returned
  std::wstring signer;    // the signing certificate's subject, when signed
  std::wstring signerThumbprint;  // its SHA-1 hash in hex, to compare signers
};

Signature ReadSignature(const std::wstring& path);
