/*
 * Makes a throwaway key and a self-signed certificate in memory, writes both as PEM files into a
 * fresh temporary directory, and removes them on destruction. Users get paths, so the object must
 * outlive whatever still has to open the files.
 */
#include "TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {
EVP_PKEY* newKey() { return EVP_EC_gen("P-256"); }

X509* selfSigned(EVP_PKEY* key)
{
    X509* cert = X509_new();
    // X.509 versions are encoded from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The offsets are seconds from now: valid from an hour ago until seven days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject because the key signs its own certificate. Signing comes last, as the
    // signature covers the fields set above.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

template <class Write>
void writePem(const std::string& path, Write write)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file || write(file) != 1) throw std::runtime_error("cannot write " + path);
    std::fclose(file);
}
}  // namespace

CTestCertificate::CTestCertificate()
{
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char dir[] = "/tmp/pdulink-bench-http-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    m_sDir = dir;
    m_sCert = m_sDir + "/cert.pem";
    m_sKey = m_sDir + "/key.pem";
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(newKey(), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(selfSigned(key.get()), &X509_free);
    writePem(m_sKey, [&](FILE* file) {
        return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    writePem(m_sCert, [&](FILE* file) { return PEM_write_X509(file, cert.get()); });
}

CTestCertificate::~CTestCertificate()
{
    ::unlink(m_sCert.c_str());
    ::unlink(m_sKey.c_str());
    ::rmdir(m_sDir.c_str());
}
