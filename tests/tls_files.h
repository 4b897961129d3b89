#pragma once
// Certificates for TLS tests, made on the spot in a temporary folder: a
// self-signed one for 127.0.0.1, and certificate authorities that issue
// server and client certificates.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/temp_dir.h"

namespace quill::testing {

class TlsFiles {
 public:
  struct Pair {
    std::string cert, key;
  };

  TlsFiles() {
    Pair self = make("self", "quill test", "IP:127.0.0.1", nullptr, true);
    cert = self.cert;
    key = self.key;
  }
  ~TlsFiles() {
    for (auto& [x, k] : authorities_) {
      X509_free(x);
      EVP_PKEY_free(k);
    }
  }
  TlsFiles(const TlsFiles&) = delete;
  TlsFiles& operator=(const TlsFiles&) = delete;

  // A certificate authority (index for issue()), its certificate file.
  std::pair<int, std::string> authority(const std::string& name) {
    Pair p = make(name, name, "", nullptr, true);
    return {static_cast<int>(authorities_.size()) - 1, p.cert};
  }
  // A certificate issued by an authority; san like "IP:127.0.0.1" (empty:
  // none, as for a client).
  Pair issue(int authority, const std::string& name, const std::string& san) {
    return make(name, name, san, &authorities_[static_cast<size_t>(authority)], false);
  }

  std::string cert, key;  // self-signed for 127.0.0.1

 private:
  Pair make(const std::string& file, const std::string& cn, const std::string& san, std::pair<X509*, EVP_PKEY*>* issuer,
            bool ca) {
    Pair out{(dir_ / (file + ".pem")).string(), (dir_ / (file + ".key")).string()};
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial_);
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509* issuerCert = issuer ? issuer->first : x;
    EVP_PKEY* issuerKey = issuer ? issuer->second : pkey;
    X509_set_issuer_name(x, X509_get_subject_name(issuerCert));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuerCert, x, nullptr, nullptr, 0);
    auto add = [&](int nid, const std::string& value) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    };
    if (!san.empty()) add(NID_subject_alt_name, san);
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    X509_sign(x, issuerKey, EVP_sha256());
    FILE* f = std::fopen(out.cert.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(out.key.c_str(), "w");
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    if (ca && file != "self") {
      authorities_.emplace_back(x, pkey);
    } else {
      X509_free(x);
      EVP_PKEY_free(pkey);
    }
    return out;
  }

  TempDir dir_{"tls"};
  long serial_ = 0;
  std::vector<std::pair<X509*, EVP_PKEY*>> authorities_;
};

}  // namespace quill::testing
