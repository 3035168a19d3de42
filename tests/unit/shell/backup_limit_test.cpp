// The size limit of a backup is the same wherever the document passes: the page that reads the
// file, the loopback door that carries it, and the import that checks it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "shell/loopback_door.h"
#include "store/export_import.h"

namespace zonvo {
namespace {

TEST(BackupLimit, EveryPartThatCarriesABackupTakesTheLargestOne) {
    // In a request every byte of the document may be escaped once more, besides the request's own
    // members.
    EXPECT_GE(LoopbackDoorLimits{}.invoke_body_limit, 2 * kMaxImportBytes + 4096);

    const char* source = std::getenv("ZONVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream in(std::string(source) + "/frontend/src/lib/settings/pages/backup.ts");
    std::stringstream text;
    text << in.rdbuf();
    const std::string page = text.str();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(page, match, std::regex(R"(IMPORT_LIMIT_BYTES = ([0-9_]+);)")));
    std::string digits = match[1];
    std::erase(digits, '_');
    EXPECT_EQ(std::stoull(digits), kMaxImportBytes);
}

}  // namespace
}  // namespace zonvo
