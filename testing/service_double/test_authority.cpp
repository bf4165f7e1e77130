/*
 * Builds a two-certificate chain in memory with OpenSSL and returns it as PEM text. The
 * self-signed root comes first, because issuing the server certificate takes both the root's name
 * and its key. Keys, certificates and BIOs sit in unique_ptr handles, so a failed check can throw
 * midway and still release them. The root's private key is dropped on return, so nothing more can
 * be signed under that root.
 */
#include "test_authority.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace fernwick::testing {

namespace {

// The overload is picked by pointer type, so one deleter serves all three handles.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test authority: ") + what);
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "cannot make a key");
    return key;
}

// The context supplies what the value text refers to: "hash" is computed from the certificate's
// own public key, "keyid" is taken from the issuer. X509_add_ext stores a copy, so the extension
// made here is still ours to free.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "cannot make an extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A null issuer makes a self-signed root, otherwise a server certificate signed with issuer_key.
Certificate make_certificate(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                             long serial) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "cannot make a certificate");
    // The field counts from zero: 2 means version 3, which extensions require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Starting an hour back tolerates a clock that runs slightly behind; the end is 172800
    // seconds, two days, ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    // Must come before the extensions, since "hash" reads this key.
    X509_set_pubkey(certificate.get(), key);
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    if (issuer == nullptr) {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:service.test");
        add_extension(certificate.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature's size, or 0 on failure.
    check(X509_sign(certificate.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
          "cannot sign a certificate");
    return certificate;
}

std::string pem_of(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, without a terminator, so the text is copied by
    // size before the BIO goes.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted and needs no passphrase to load.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestAuthority make_test_authority() {
    const Key authority_key = make_key();
    const Certificate authority = make_certificate("Fernwick test authority", authority_key.get(), nullptr, nullptr, 1);
    const Key server_key = make_key();
    const Certificate server = make_certificate("127.0.0.1", server_key.get(), authority.get(), authority_key.get(), 2);
    return TestAuthority{pem_of(authority.get()), pem_of(server.get()), pem_of(server_key.get())};
}

}  // namespace fernwick::testing
