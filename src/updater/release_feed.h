#pragma once
// The release feed, "latest.json": the newest release's version, notes and publication date, and
// for each platform key ("linux-x86_64") the package address and its minisign signature.
//   {"version": "1.0.46", "notes": "...", "pub_date": "2026-01-12T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../zonvo-1.0.46-linux-x86_64.tar.gz",
//                                   "signature": "<Base64 of the .minisig file>"}}}
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "updater/semantic_version.h"

namespace zonvo {

// What the feed offers to this platform when it is newer than the running version.
struct OfferedUpdate {
    std::string version;          // canonical text of the feed's version
    std::string current_version;  // the running program's
    std::optional<std::string> date;
    std::string notes;
    std::string url;        // the package, HTTPS
    std::string signature;  // Base64 of the minisign signature file
    Json raw;               // the feed as received
};

// "linux-x86_64", "linux-aarch64", ...: the key of this build's packages.
std::string current_platform_key();

// Reads the feed and answers the update it offers: none when its version is not strictly newer
// than `current_version`. A feed that cannot be read, lacks a field or offers a newer release
// without a package for `platform` is an error, so a broken feed never looks like "up to date".
Result<std::optional<OfferedUpdate>> offered_update(std::string_view feed_text,
                                                    std::string_view current_version,
                                                    std::string_view platform);

}  // namespace zonvo
