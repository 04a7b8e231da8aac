#pragma once
// The Authenticode state of a file, as the system's trust provider sees it.

#include <windows.h>

#include <string>

enum class SignatureState {
  Unsigned,
  Trusted,
  SignedNotTrustedHere,  // intact, but its chain ends at a root this machine does not trust
  Changed,               // intact, but the file changed after it was signed
  Damaged,               // present but unreadable or not verifiable: a broken signature
  Revoked,               // the certificate was revoked
  Expired,               // the certificate expired, and no time stamp keeps the signature valid
  Distrusted,            // the certificate is explicitly distrusted
  RevocationUnknown,     // valid, but whether its certificate was revoked could not be checked
};

struct Signature {
  SignatureState state = SignatureState::Unsigned;
  LONG verifyResult = 0;  // what WinVerifyTrust returned
  DWORD lastError = 0;    // and the last error it left
  bool timeStamped = false;  // a counter-signature dates the signature
  std::wstring signer;    // the signing certificate's subject, when signed
  std::wstring signerThumbprint;  // its SHA-1 hash in hex, to compare signers
};

Signature ReadSignature(const std::wstring& path);
