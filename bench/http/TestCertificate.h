#ifndef PDULINK_BENCH_TESTCERTIFICATE_H
#define PDULINK_BENCH_TESTCERTIFICATE_H

#include <string>

// A self-signed P-256 certificate for 127.0.0.1 and its key, as PEM files in a directory of
// their own, for the servers' TLS ports (the client does not verify it). The directory goes
// away with this object.
class CTestCertificate {
public:
    CTestCertificate();
    ~CTestCertificate();
    CTestCertificate(const CTestCertificate&) = delete;
    CTestCertificate& operator=(const CTestCertificate&) = delete;

    const std::string& certFile() const { return m_sCert; }
    const std::string& keyFile() const { return m_sKey; }

private:
    std::string m_sDir;
    std::string m_sCert;
    std::string m_sKey;
};

#endif
