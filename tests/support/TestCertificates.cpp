#include "TestCertificates.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include "ChildProcess.h"

namespace {

std::vector<std::string> NewKeyRequest(const std::string& key_file)
{
    return {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            key_file};
}

} // namespace

TestCertificates::TestCertificates()
{
    chmod(dir_.path().c_str(), 0755);
    ok_ = MakeCa("ca", "/CN=Zarni test CA") && MakeCa("other_ca", "/CN=Zarni other test CA") &&
          MakeServer("server", "DNS:localhost,IP:127.0.0.1") && MakeServer("wrong_host", "DNS:elsewhere.example");
}

bool TestCertificates::Run(const std::vector<std::string>& argv)
{
    ChildProcess openssl;
    if (!openssl.Start(argv, dir_.File("openssl.log"))) {
        return false;
    }
    int status = openssl.Wait(30000);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool TestCertificates::MakeCa(const std::string& name, const std::string& subject)
{
    std::vector<std::string> argv = NewKeyRequest(dir_.File(name + ".key"));
    argv.insert(argv.end(), {"-x509", "-out", dir_.File(name + ".crt"), "-days", "2", "-subj", subject, "-addext",
                             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    return Run(argv);
}

bool TestCertificates::MakeServer(const std::string& name, const std::string& alt_names)
{
    std::string key = dir_.File(name + ".key");
    std::string request = dir_.File(name + ".csr");
    std::string extensions = dir_.File(name + ".ext");
    TempDir::WriteFile(extensions, "subjectAltName=" + alt_names + "\nbasicConstraints=CA:FALSE\n");
    std::vector<std::string> argv = NewKeyRequest(key);
    argv.insert(argv.end(), {"-out", request, "-subj", "/CN=" + name});
    if (!Run(argv) ||
        !Run({"openssl", "x509", "-req", "-in", request, "-CA", CaFile(), "-CAkey", dir_.File("ca.key"),
              "-CAcreateserial", "-out", dir_.File(name + ".crt"), "-days", "2", "-extfile", extensions})) {
        return false;
    }
    // A throw-away key, read by a broker that no longer runs as root.
    return chmod(key.c_str(), 0644) == 0;
}

std::string TestCertificates::ListenerConfig(int port, bool wrong_host) const
{
    std::string name = wrong_host ? "wrong_host" : "server";
    return "listener " + std::to_string(port) + " 127.0.0.1\n" + "certfile " + dir_.File(name + ".crt") + "\n" +
           "keyfile " + dir_.File(name + ".key") + "\n";
}
