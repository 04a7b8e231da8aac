#include "check/Signatures.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <memory>
#include <string>

namespace {

// "WinVerifyTrust function", learn.microsoft.com: "If the trust provider
// verifies that the subject is trusted for the specified action, the return
// value is zero. No other value besides zero should be considered a
// successful return." TRUST_E_NOSIGNATURE: "No signature was present in the
// subject." TRUST_E_SUBJECT_FORM_UNKNOWN and TRUST_E_PROVIDER_UNKNOWN: the
// provider cannot read a signature from the file at all.
// Wine 8 (measured here) answers 0 for a file signed with a throwaway
// certificate this machine was never told to trust, where the codes of
// "Certificate and Trust Return Values" (learn.microsoft.com) have
// CERT_E_UNTRUSTEDROOT for a chain that "terminated in a root certificate"
// the provider does not trust (Windows' answer not measured here). The chain
// the provider built marks the untrusted root on Wine too, so it decides.
bool ChainEndsAtUntrustedRoot(HANDLE state) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  if (!signer || !signer->pChainContext || signer->pChainContext->cChain == 0) return false;
  const DWORD errors = signer->pChainContext->rgpChain[0]->TrustStatus.dwErrorStatus;
  return (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0;
}

struct Verified {
  LONG result;
  DWORD lastError;
};

Verified VerifyTrust(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // Revoked certificates fail; the root is left out, as roots are trusted
  // by being in the store, not by a list.
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  Verified verified{WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data), GetLastError()};
  if (verified.result == ERROR_SUCCESS && ChainEndsAtUntrustedRoot(data.hWVTStateData))
    verified.result = CERT_E_UNTRUSTEDROOT;
  // The state it kept must be released whatever the result.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return verified;
}

// "Example C Program: Verifying the Signature of a PE File"
// (learn.microsoft.com) tells a file that is not signed from one whose
// signature cannot be verified by the last error left with
// TRUST_E_NOSIGNATURE: "The file is not signed" only where it is
// TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN or
// TRUST_E_PROVIDER_UNKNOWN, else "An unknown error occurred trying to verify
// the signature"; TRUST_E_EXPLICIT_DISTRUST: "The signature is present, but
// specifically disallowed."
SignatureState StateOf(const Verified& verified) {
  switch (verified.result) {
    case ERROR_SUCCESS:
      return SignatureState::Trusted;
    case TRUST_E_NOSIGNATURE:
      return verified.lastError == DWORD(TRUST_E_NOSIGNATURE) ||
                     verified.lastError == DWORD(TRUST_E_SUBJECT_FORM_UNKNOWN) ||
                     verified.lastError == DWORD(TRUST_E_PROVIDER_UNKNOWN)
                 ? SignatureState::Unsigned
                 : SignatureState::Damaged;
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
      return SignatureState::Unsigned;
    // The chain, not the file: a root this machine does not trust, or one
    // it cannot build to (a throwaway or a company's own certificate).
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT:
      return SignatureState::SignedNotTrustedHere;
    case TRUST_E_BAD_DIGEST:
      return SignatureState::Changed;
    // "Certificate and Trust Return Values" (learn.microsoft.com):
    // CERT_E_REVOKED "A certificate was explicitly revoked by its issuer";
    // CERT_E_EXPIRED "A required certificate is not within its validity
    // period", which a time stamp made within it prevents.
    case CERT_E_REVOKED:
      return SignatureState::Revoked;
    case CERT_E_EXPIRED:
      return SignatureState::Expired;
    case TRUST_E_EXPLICIT_DISTRUST:
      return SignatureState::Distrusted;
    // CERT_E_REVOCATION_FAILURE: "The revocation function was unable to
    // check revocation because the revocation server was offline."
    case CERT_E_REVOCATION_FAILURE:
    case CRYPT_E_REVOCATION_OFFLINE:
    case CRYPT_E_NO_REVOCATION_CHECK:
      return SignatureState::RevocationUnknown;
    default:
      return SignatureState::Damaged;
  }
}

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
struct MessageCloser {
  void operator()(HCRYPTMSG message) const { CryptMsgClose(message); }
};
struct CertificateFreer {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};

// The signer's certificate, from the signature embedded in the file.
void ReadSigner(const std::wstring& path, Signature& signature) {
  HCERTSTORE rawStore = nullptr;
  HCRYPTMSG rawMessage = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &rawStore, &rawMessage,
                        nullptr))
    return;
  const std::unique_ptr<void, StoreCloser> store(rawStore);
  const std::unique_ptr<void, MessageCloser> message(rawMessage);
  DWORD size = 0;
  if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) return;
  std::unique_ptr<BYTE[]> info(new BYTE[size]);
  if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, info.get(), &size)) return;
  // A time stamp is the signer's counter-signature, an unauthenticated
  // attribute: RFC 3161's (szOID_RFC3161_counterSign) or the older PKCS #9
  // one (szOID_RSA_counterSign).
  DWORD attributesSize = 0;
  if (CryptMsgGetParam(message.get(), CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, nullptr, &attributesSize)) {
    std::unique_ptr<BYTE[]> buffer(new BYTE[attributesSize]);
    if (CryptMsgGetParam(message.get(), CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, buffer.get(), &attributesSize)) {
      const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.get());
      for (DWORD i = 0; i < attributes->cAttr; ++i) {
        const std::string oid = attributes->rgAttr[i].pszObjId ? attributes->rgAttr[i].pszObjId : "";
        if (oid == szOID_RFC3161_counterSign || oid == szOID_RSA_counterSign) signature.timeStamped = true;
      }
    }
  }
  const std::unique_ptr<const CERT_CONTEXT, CertificateFreer> certificate(CertFindCertificateInStore(
      store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, info.get(), nullptr));
  if (!certificate) return;
  wchar_t name[256] = L"";
  CertGetNameStringW(certificate.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
  signature.signer = name;
  BYTE hash[20];
  DWORD hashSize = sizeof hash;
  if (CertGetCertificateContextProperty(certificate.get(), CERT_SHA1_HASH_PROP_ID, hash, &hashSize)) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    for (DWORD i = 0; i < hashSize; ++i) {
      signature.signerThumbprint += digits[hash[i] >> 4];
      signature.signerThumbprint += digits[hash[i] & 15];
    }
  }
}

}  // namespace

Signature ReadSignature(const std::wstring& path) {
  Signature signature;
  const Verified verified = VerifyTrust(path);
  signature.verifyResult = verified.result;
  signature.lastError = verified.lastError;
  signature.state = StateOf(verified);
  if (signature.state != SignatureState::Unsigned) ReadSigner(path, signature);
  return signature;
}
