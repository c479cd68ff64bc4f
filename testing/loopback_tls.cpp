// The test authority and server certificate of the HTTPS mode of the loopback server.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "testing/loopback_server.h"

namespace lvx::testing {
namespace {

namespace fs = std::filesystem;

// One deleter for the OpenSSL objects and the C file, chosen by overload on the pointer type.
// unique_ptr skips it for null, so a failed allocation or fopen can be wrapped first and checked
// afterwards.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
  void operator()(std::FILE* file) const { std::fclose(file); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("Cannot make the test certificates: ") + what);
}

// Length -1 lets OpenSSL measure the string; position -1 with set 0 appends it as an entry of its
// own.
Owned<X509_NAME> commonName(const char* name) {
  Owned<X509_NAME> result(X509_NAME_new());
  check(result && X509_NAME_add_entry_by_txt(result.get(), "CN", MBSTRING_ASC,
                                             reinterpret_cast<const unsigned char*>(name), -1, -1,
                                             0) == 1,
        "name");
  return result;
}

// The context gives OpenSSL the two certificates from which "hash" and "keyid" values are
// computed, so the subject's public key must be set before this call.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension && X509_add_ext(certificate, extension, -1) == 1, "extension");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// A certificate of `key` for `subject`, signed by the issuer's key (itself when none is given).
Owned<X509> makeCertificate(EVP_PKEY* key, const char* subject, X509* issuer, EVP_PKEY* issuerKey,
                            long serial, bool authority) {
  Owned<X509> certificate(X509_new());
  check(certificate != nullptr, "certificate");
  X509* c = certificate.get();
  // Versions count from zero: 2 means X.509 v3, the first that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Starting an hour in the past tolerates a small clock difference; with the end 24 hours ahead,
  // the window spans 25 hours.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
  X509_set_pubkey(c, key);
  Owned<X509_NAME> name = commonName(subject);
  X509_set_subject_name(c, name.get());
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name.get());
  X509* signer = issuer ? issuer : c;
  if (authority) {
    addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(c, signer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(c, signer, NID_key_usage, "critical,digitalSignature");
    addExtension(c, signer, NID_ext_key_usage, "serverAuth");
    // Clients that connect by IP address match it against this entry, not against the common name.
    addExtension(c, signer, NID_subject_alt_name, "IP:127.0.0.1");
    // Copies the issuer's subject key identifier, so the authority must already carry its own.
    addExtension(c, signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  // X509_sign returns the signature's size, zero on failure.
  check(X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signature");
  return certificate;
}

// Mode "wb" empties an existing file, so a second call in the same folder replaces the first one's
// files.
Owned<std::FILE> create(const fs::path& path) {
  Owned<std::FILE> file(std::fopen(path.c_str(), "wb"));
  check(file != nullptr, "file");
  return file;
}

}  // namespace

TestCertificates makeTestCertificates(const fs::path& folder) {
  Owned<EVP_PKEY> authorityKey(EVP_EC_gen("P-256"));
  Owned<EVP_PKEY> serverKey(EVP_EC_gen("P-256"));
  check(authorityKey && serverKey, "keys");
  // Made first, since the server certificate takes its issuer name, key identifier and signature
  // from it. The authority's private key is never written and is freed on return.
  Owned<X509> authority =
      makeCertificate(authorityKey.get(), "Loopback test authority", nullptr, nullptr, 1, true);
  Owned<X509> server =
      makeCertificate(serverKey.get(), "127.0.0.1", authority.get(), authorityKey.get(), 2, false);
  TestCertificates files{folder / "authority.pem", folder / "server.pem", folder / "server.key"};
  // The temporary file handle closes at the end of each statement, which flushes the PEM text
  // before the paths are returned.
  check(PEM_write_X509(create(files.authority).get(), authority.get()) == 1, "authority file");
  check(PEM_write_X509(create(files.certificate).get(), server.get()) == 1, "server file");
  // Without a cipher the key is written unencrypted, so loading it needs no passphrase.
  check(PEM_write_PrivateKey(create(files.key).get(), serverKey.get(), nullptr, nullptr, 0, nullptr,
                             nullptr) == 1,
        "key file");
  return files;
}

}  // namespace lvx::testing
