// Signs a finished self-extracting update (Authenticode) with osslsigncode, for build servers
// that make updates on Linux. The certificate table lands behind the package; the updater finds
// its package's end from the image's security directory.
#ifndef ZEV_AUTHORING_SIGNING_H
#define ZEV_AUTHORING_SIGNING_H

#include <stdexcept>
#include <string>

namespace zev {

// Thrown when signing cannot be done; what() says why and names the file or the setting.
class SigningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The manifest's [signing] table. Paths are absolute (the manifest's folder resolved). The key's
// password never appears in the manifest: only the name of the environment variable that holds it.
struct SigningSettings {
    bool enabled = false;
    std::string certificate;       // PEM certificate (with `key`), or a PKCS#12 file (.p12/.pfx) alone
    std::string key;               // PEM private key; empty with PKCS#12
    std::string passwordVariable;  // environment variable with the key's password; empty: none
    std::string timestampUrl;      // RFC 3161 time-stamp server; empty: no time stamp
    std::string description;       // shown by Windows as the program's name in the UAC prompt
    std::string url;               // the vendor's address, shown with the description
};

bool IsPkcs12File(const std::string& path);
// Checks what can be checked before a build starts: the files exist, the password variable is set.
void CheckSigningSettings(const SigningSettings& settings);
// Signs `input` into `output` (which must not exist). Runs `osslsigncode` from the PATH, or the
// program named by the ZEV_OSSLSIGNCODE environment variable.
void SignExecutable(const SigningSettings& settings, const std::string& input, const std::string& output);

}  // namespace zev

#endif
