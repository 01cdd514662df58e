// Adds a certificate to the current user's Root store, so WinHTTP trusts a test host's
// self-signed certificate (WinHTTP trusts the system's store alone). For the Wine update test:
//   pellix_trust_test_certificate.exe CERT.pem
// Exit code 0 when the store holds the certificate afterwards, 1 with the reason otherwise.
// Test-only: never installed, and only ever run in a Wine prefix the test made.

#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int refuse(const char* what) {
  std::fprintf(stderr, "pellix_trust_test_certificate: %s (error %lu)\n", what, GetLastError());
  return 1;
}

bool read_text(const char* path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  text = content.str();
  return true;
}

// The DER bytes of the PEM's first certificate.
bool der_of_pem(const std::string& pem, std::vector<BYTE>& der) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  der.resize(size);
  return CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pellix_trust_test_certificate.exe CERT.pem\n");
    return 2;
  }
  std::string pem;
  if (!read_text(argv[1], pem)) return refuse("cannot read the certificate file");
  std::vector<BYTE> der;
  if (!der_of_pem(pem, der)) return refuse("the file holds no PEM certificate");
  const HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) return refuse("cannot open the current user's Root store");
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                      static_cast<DWORD>(der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    SetLastError(error);
    return refuse("the Root store refused the certificate");
  }
  return 0;
}
