/*
 * Checks that unpacking a package can't write outside its target folder, exceed its limits or keep
 * unwanted permission bits. The first two tests give names and links straight to the checking
 * functions, without an archive. The others use libarchive to write real packages, hostile ones
 * included, into a temporary folder and unpack them beside it. A refusal is matched by part of its
 * message, and the folder is then searched for anything that should not have been written.
 */
#include "updater/safe_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace zonvo {
namespace {

namespace fs = std::filesystem;

// Looks at one entry at a time. A symbolic link's target counts from the folder that holds the
// link, so "../share/x" in z/lib means z/share/x, while a hard link's target is a path from the
// top of the archive.
TEST(SafeUnpack, EntriesThatLeaveTheFolderOrAreSpecialAreRefused) {
    using K = ArchiveEntryKind;
    struct Case {
        ArchiveEntry entry;
        bool refused;
    } cases[] = {
        {{"zonvo-1.0.46/bin/zonvo", K::File, ""}, false},
        {{"./zonvo-1.0.46/", K::Directory, ""}, false},
        {{"./", K::Directory, ""}, false},
        {{"a/./b", K::File, ""}, false},
        {{"/etc/passwd", K::File, ""}, true},
        {{"../outside", K::File, ""}, true},
        {{"a/../../outside", K::File, ""}, true},
        {{"a/..", K::Directory, ""}, true},
        {{"", K::File, ""}, true},
        {{".", K::File, ""}, true},
        {{"z/lib/libx.so", K::Symlink, "libx.so.1"}, false},
        {{"z/lib/libx.so", K::Symlink, "../share/x"}, false},
        // A link never leaves the top-level folder that holds it, not even to come back.
        {{"z/lib/libx.so", K::Symlink, "./../../z/x"}, true},
        {{"z/lib/libx.so", K::Symlink, "../../z"}, true},
        {{"z/u", K::Symlink, ".."}, true},
        {{"z/lib/libx.so", K::Symlink, "../../../etc/passwd"}, true},
        {{"z/lib/libx.so", K::Symlink, "/etc/passwd"}, true},
        {{"z/lib/libx.so", K::Symlink, ""}, true},
        {{"top", K::Symlink, ".."}, true},
        {{"top", K::Symlink, "."}, false},
        {{"z/hard", K::Hardlink, "z/bin/zonvo"}, false},
        {{"z/hard", K::Hardlink, "../etc/passwd"}, true},
        {{"z/hard", K::Hardlink, "/etc/passwd"}, true},
        {{"z/dev/sda", K::Special, ""}, true},
    };
    for (const auto& c : cases) {
        // Holds the reason when the entry is refused and nothing when it is accepted.
        auto why = refuse_archive_entry(c.entry);
        EXPECT_EQ(why.has_value(), c.refused)
            << c.entry.path << " -> " << c.entry.link_target << ": " << why.value_or("accepted");
    }
}

TEST(SafeUnpack, LinksAreFollowedThroughEachOther) {
    // Here the links of a package are judged together, since what one of them reaches can depend
    // on another. In the first chain z/a/u leads back to z, so "a/u/a/u/../.." from z/e returns to
    // z twice and then climbs two levels, above the target. Read as plain text the same path would
    // end in z/a/u.
    struct Case {
        const char* name;
        ArchiveLinks links;
        std::string refused;  // the link named in the refusal; empty: accepted
    } cases[] = {
        {"library links", {{"z/lib/libx.so", "libx.so.1"}, {"z/lib/libx.so.1", "libx.so.1.2"}}, ""},
        {"a link into a linked folder",
         {{"z/share", "lib"}, {"z/doc", "share/doc"}, {"z/top", "."}},
         ""},
        // Each stays inside on its own; followed through the first, the second climbs out.
        {"a chain that climbs out", {{"z/a/u", ".."}, {"z/e", "a/u/a/u/../.."}}, "z/e"},
        {"the same, deeper", {{"z/a/b/u", "../.."}, {"z/e", "a/b/u/a/b/u/a/b/u/.."}}, "z/e"},
        {"a link to a link that leaves", {{"z/a", "b/c"}, {"z/b", "/"}}, "z/a"},
        {"links in a circle", {{"z/a", "b"}, {"z/b", "a"}}, "z/a"},
        {"a link to itself", {{"z/a", "a"}}, "z/a"},
        {"a top-level link into a folder that climbs out", {{"top", "z/u/.."}, {"z/u", "."}}, ""},
        {"a top-level link climbing out through another",
         {{"top", "z/u/../.."}, {"z/u", "."}},
         "top"},
    };
    for (const auto& c : cases) {
        auto why = refuse_archive_links(c.links);
        if (c.refused.empty()) {
            // The message is put together only when the check fails, so the reason is read only if
            // there is one.
            EXPECT_FALSE(why) << c.name << ": " << *why;
        } else {
            ASSERT_TRUE(why) << c.name;
            // The message must start with the quoted link, which pins down the link that is blamed
            // and not just that something was refused.
            EXPECT_TRUE(why->starts_with("\"" + c.refused + "\"")) << c.name << ": " << *why;
        }
    }
}

// Archives written at test time, including entries no honest packer makes.
struct Entry {
    // The tables below fill these fields by position, so their order matters: a symbolic link
    // gives an empty data text first, and a hard link an empty data and an empty link.
    std::string path;
    mode_t type = AE_IFREG;
    mode_t perm = 0644;
    std::string data;
    std::string link;  // symbolic link target
    std::string hardlink;
};

// Writes the entries in the order given, which matters to the tests where a link comes before the
// file written through it. A failed open ends only this helper, not the test that called it.
void write_archive(const fs::path& file, const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.perm);
        if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
        if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
        if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
        // The size goes into the header, so it must be set before the header is written, and the
        // data can only follow after that.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        archive_write_header(a, entry);
        if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and flushes it; before that the file is not complete.
    archive_write_close(a);
    archive_write_free(a);
}

// Gives each test an empty target folder with the package next to it, both under one root that is
// removed afterwards. A file that climbs just one level out of the target still lands in that
// root.
class Unpack : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("zonvo-unpack-" + std::to_string(::getpid()));
        // Clears away what an earlier run with the same process id may have left behind.
        fs::remove_all(root_);
        fs::create_directories(target());
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path target() const { return root_ / "target"; }
    fs::path archive() const { return root_ / "package.tar.gz"; }
    fs::path root_;
};

TEST_F(Unpack, AGoodPackageIsUnpackedWithItsModesAndLinks) {
    // The folders bin, lib and share have no entries of their own, so unpacking must create them.
    // The program carries both set-id bits and the readme is writable by everyone, to see those
    // bits taken away.
    write_archive(archive(),
                  {
                      {"zonvo-1.0.46/", AE_IFDIR, 0755},
                      {"zonvo-1.0.46/bin/zonvo", AE_IFREG, 06755, "#!/bin/sh\necho hi\n"},
                      {"zonvo-1.0.46/lib/libx.so.1", AE_IFREG, 0644, "elf"},
                      {"zonvo-1.0.46/lib/libx.so", AE_IFLNK, 0777, "", "libx.so.1"},
                      {"zonvo-1.0.46/share/readme", AE_IFREG, 0666, "text"},
                  });
    ASSERT_TRUE(unpack_archive(archive(), target()));
    fs::path top = target() / "zonvo-1.0.46";
    std::ifstream in(top / "bin/zonvo");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "#!/bin/sh\necho hi\n");
    struct stat st {};
    ASSERT_EQ(::stat((top / "bin/zonvo").c_str(), &st), 0);
    // The mask 07777 keeps the set-id and sticky bits in view; with 0777 a surviving set-id bit
    // would go unnoticed. 06755 must come out as 0755, and 0666 as 0644 below.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-id bits never come from a package";
    ASSERT_EQ(::stat((top / "share/readme").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "nobody but the owner may write";
    // Reads the link itself, not the file behind it, to see that the target was kept as the
    // relative name in the package.
    EXPECT_EQ(fs::read_symlink(top / "lib/libx.so"), "libx.so.1");
}

TEST_F(Unpack, HostilePackagesWriteNothingOutside) {
    // In the chain with the far end first, z/e arrives before the link it climbs through, so it
    // can't be judged by the links seen up to then. In the last case ".." is harmless in z/deep,
    // where it means z, but under its second name z/l2 it means the folder above z.
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string error_part;
    } cases[] = {
        {"absolute path", {{"/tmp/zonvo-evil", AE_IFREG, 0644, "x"}}, "leaves the target folder"},
        {"dot-dot", {{"z/../../evil", AE_IFREG, 0644, "x"}}, "leaves the target folder"},
        {"link outside",
         {{"z/escape", AE_IFLNK, 0777, "", "../../.."}},
         "outside the target folder"},
        {"absolute link", {{"z/escape", AE_IFLNK, 0777, "", "/etc"}}, "outside the target folder"},
        {"device", {{"z/null", AE_IFCHR, 0666}}, "device or special file"},
        {"pipe", {{"z/fifo", AE_IFIFO, 0666}}, "device or special file"},
        {"hard link outside",
         {{"z/pw", AE_IFREG, 0644, "", "", "../../etc/passwd"}},
         "outside the target folder"},
        // An inside link followed by a file written through it: never written through a link.
        {"write through a link",
         {{"z/sub/", AE_IFDIR, 0755},
          {"z/via", AE_IFLNK, 0777, "", "sub"},
          {"z/via/file", AE_IFREG, 0644, "x"}},
         "Failed to unpack z/via/file"},
        {"a file over a link",
         {{"z/sub/", AE_IFDIR, 0755},
          {"z/f", AE_IFLNK, 0777, "", "sub/g"},
          {"z/f", AE_IFREG, 0644, "x"}},
         "Failed to unpack z/f"},
        // As a prober sent it: "u" names the folder above its own, and followed through it the
        // second link ends six levels above the target.
        {"a chain of links out",
         {{"zonvo-1.0.46/bin/zonvo", AE_IFREG, 0755, "#!/bin/sh\n"},
          {"zonvo-1.0.46/d/u", AE_IFLNK, 0777, "", ".."},
          {"zonvo-1.0.46/e", AE_IFLNK, 0777, "", "d/u/d/u/d/u/../../../../../.."}},
         "outside its folder"},
        {"a chain of links out, the far end first",
         {{"z/e", AE_IFLNK, 0777, "", "d/u/d/u/../../.."}, {"z/d/u", AE_IFLNK, 0777, "", ".."}},
         "outside its folder"},
        {"a second name of a link that climbs from its new place",
         {{"z/deep/l", AE_IFLNK, 0777, "", ".."}, {"z/l2", AE_IFREG, 0644, "", "", "z/deep/l"}},
         "\"z/l2\" links to \"..\""},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty target, so files or links left by the one before can't
        // change its result.
        fs::remove_all(target());
        fs::create_directories(target());
        write_archive(archive(), c.entries);
        auto r = unpack_archive(archive(), target());
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
        EXPECT_FALSE(fs::exists("/tmp/zonvo-evil"));
        // This is where z/via/file would land if the link z/via were followed, and z/sub/g below
        // is where z/f would.
        EXPECT_FALSE(fs::exists(target() / "z/sub/file")) << c.name;
        EXPECT_FALSE(fs::exists(target() / "z/sub/g")) << c.name;
    }
}

TEST_F(Unpack, SizesAndCountsAreHeldToTheLimitsWhileUnpacking) {
    // Because the package itself is so small, only counting the bytes as they are unpacked can
    // catch it.
    const std::string zeros(4 * 1024 * 1024, '\0');  // compresses to a few KiB
    // The limits are the bytes, the number of entries and a function that stops the work by
    // returning false. The first case unpacks exactly as many bytes as allowed, so reaching the
    // limit is fine and only passing it is refused. Two files of 4 MiB each fit under 6 MiB and
    // fail together, and a folder counts as an entry just like a file.
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        UnpackLimits limits;
        std::string error_part;  // empty: unpacks
    } cases[] = {
        {"within the limits", {{"z/a", AE_IFREG, 0644, zeros}}, {4 * 1024 * 1024, 2, {}}, ""},
        {"a file larger than the limit",
         {{"z/a", AE_IFREG, 0644, zeros}},
         {1024 * 1024, 100, {}},
         "unpacks to more than 1 MiB"},
        {"files larger than the limit together",
         {{"z/a", AE_IFREG, 0644, zeros}, {"z/b", AE_IFREG, 0644, zeros}},
         {6 * 1024 * 1024, 100, {}},
         "unpacks to more than 6 MiB"},
        {"more entries than the limit",
         {{"z/", AE_IFDIR, 0755}, {"z/a", AE_IFREG, 0644, "a"}, {"z/b", AE_IFREG, 0644, "b"}},
         {1024, 2, {}},
         "more than 2 files and folders"},
        {"asked to stop",
         {{"z/a", AE_IFREG, 0644, "a"}},
         {1024, 100, [] { return false; }},
         "the program is quitting"},
    };
    for (const auto& c : cases) {
        fs::remove_all(target());
        fs::create_directories(target());
        write_archive(archive(), c.entries);
        auto r = unpack_archive(archive(), target(), c.limits);
        // The one case that must succeed has no error to look at, and its files are meant to be
        // there.
        if (c.error_part.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
        // Never more written than the limit allows.
        std::uintmax_t written = 0;
        // Adds up the regular files left behind after the refusal. What was unpacked before the
        // limit was hit may remain, as long as the sum stays within it.
        for (auto& e : fs::recursive_directory_iterator(target()))
            if (e.is_regular_file()) written += fs::file_size(e.path());
        EXPECT_LE(written, c.limits.max_bytes) << c.name;
    }
}

// A sparse file holds little data but claims its whole length, which is what counts.
TEST_F(Unpack, ASparseFileCountsItsWholeLength) {
    ::archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax(a);
    ASSERT_EQ(archive_write_open_filename(a, archive().c_str()), ARCHIVE_OK);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "z/sparse");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The entry claims 8 MiB, of which the next line but one marks only the last 4096 bytes, from
    // offset 8384512, as data.
    archive_entry_set_size(entry, 8 * 1024 * 1024);
    archive_entry_sparse_add_entry(entry, 8 * 1024 * 1024 - 4096, 4096);
    archive_write_header(a, entry);
    std::string tail(4096, 'x');
    archive_write_data(a, tail.data(), tail.size());
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
    // The 4096 bytes alone would fit the limit of 1 MiB easily, so the refusal shows that the
    // holes are counted too.
    auto r = unpack_archive(archive(), target(), {1024 * 1024, 100, {}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("unpacks to more than 1 MiB"), std::string::npos) << r.error();
}

TEST_F(Unpack, TruncatedOrForeignFilesAreErrors) {
    write_archive(archive(), {{"z/a", AE_IFREG, 0644, std::string(300'000, 'a')}});
    auto size = fs::file_size(archive());
    // Half of the file still begins like a good package, so the fault shows only when the
    // compressed data ends too early.
    fs::resize_file(archive(), size / 2);
    EXPECT_FALSE(unpack_archive(archive(), target()));

    // Replaces the package with plain text; the temporary stream is closed before the file is
    // unpacked.
    std::ofstream(archive(), std::ios::trunc) << "not an archive";
    EXPECT_FALSE(unpack_archive(archive(), target()));
    EXPECT_FALSE(unpack_archive(root_ / "missing.tar.gz", target()));
}

}  // namespace
}  // namespace zonvo
