#include "check/Signatures.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <memory>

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

LONG VerifyTrust(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (result == ERROR_SUCCESS && ChainEndsAtUntrustedRoot(data.hWVTStateData)) result = CERT_E_UNTRUSTEDROOT;
  // The state it kept must be released whatever the result.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

SignatureState StateOf(LONG result) {
  switch (result) {
    case ERROR_SUCCESS:
      return SignatureState::Trusted;
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
      return SignatureState::Unsigned;
    // The chain, not the file: a root this machine does not trust, or one
    // it cannot build to (a throwaway or a company's own certificate).
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT:
    case TRUST_E_EXPLICIT_DISTRUST:
    case CERT_E_EXPIRED:
      return SignatureState::SignedNotTrustedHere;
    default:
      return SignatureState::Invalid;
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
  signature.verifyResult = VerifyTrust(path);
  signature.state = StateOf(signature.verifyResult);
  if (signature.state != SignatureState::Unsigned) ReadSigner(path, signature);
  return signature;
}
