#pragma once

#include <string>
#include <vector>

#include "TempDir.h"

// A test CA with a server certificate for localhost and 127.0.0.1, plus a
// second CA that signed nothing here and a certificate of the first CA for
// another host name: made by tools/common/certificates.py, as the platform
// stand-in makes its own.
class TestCertificates {
public:
    TestCertificates();

    // False when they could not be made; the files are then unusable.
    bool ok() const { return ok_; }
    std::string CaFile() const { return dir_.File("ca.crt"); }
    std::string OtherCaFile() const { return dir_.File("other_ca.crt"); }

    // The options of MosquittoBroker for a TLS listener on the loopback
    // port, with the certificate for localhost or the one for another host.
    std::vector<std::string> ListenerOptions(int port, bool wrong_host = false) const;

private:
    TempDir dir_;
    bool ok_ = false;
};
