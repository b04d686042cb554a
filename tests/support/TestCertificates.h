#pragma once

#include <string>
#include <vector>

#include "TempDir.h"

// A test CA with a server certificate for localhost and 127.0.0.1, made
// with the openssl command line, plus a second CA that signed nothing here
// and a certificate of the first CA for another host name. The files are
// readable by all, because a broker started as root reads them after it
// has dropped its privileges.
class TestCertificates {
public:
    TestCertificates();

    // False when openssl failed; the files are then unusable.
    bool ok() const { return ok_; }
    std::string CaFile() const { return dir_.File("ca.crt"); }
    std::string OtherCaFile() const { return dir_.File("other_ca.crt"); }

    // mosquitto configuration lines for a TLS listener on the loopback port,
    // with the certificate for localhost or the one for another host.
    std::string ListenerConfig(int port, bool wrong_host = false) const;

private:
    bool MakeCa(const std::string& name, const std::string& subject);
    bool MakeServer(const std::string& name, const std::string& alt_names);
    bool Run(const std::vector<std::string>& argv);

    TempDir dir_;
    bool ok_ = false;
};
