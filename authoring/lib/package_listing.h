// `zevpack inspect`: a package's header, blocks and tables as text or JSON.
#ifndef ZEV_AUTHORING_PACKAGE_LISTING_H
#define ZEV_AUTHORING_PACKAGE_LISTING_H

#include <string>

#include "authoring/lib/package_load.h"

namespace zev {

// Texts of the package (code page 932) are shown in UTF-8.
std::string DescribePackage(const ParsedPackage& package, bool json);

// "2024-05-01 12:30:00.1234567 UTC" for a FILETIME.
std::string FormatFileTime(uint64_t fileTime);
std::string HexDigest(const Digest& digest);
// Whether a signature's certificate table follows the package, and its size.
std::string CertificateLine(const ParsedPackage& package);
// A self-extracting update's execution level and image checksum, one line each.
std::string StubLines(const ParsedPackage& package);

}  // namespace zev

#endif
