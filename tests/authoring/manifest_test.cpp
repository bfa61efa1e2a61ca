// The manifest: every header field read into the package, every fault refused with its field named.
#include <gtest/gtest.h>

#include <filesystem>

#include "authoring/lib/cp932.h"
#include "authoring/lib/manifest.h"
#include "authoring_test_support.h"

namespace zev {
namespace {

// The three fields every manifest needs; the faults table adds one line to this base, and those
// cases rely on it being exactly three lines long.
const char kMinimal[] = "title = \"T\"\nold_version = \"1.0\"\nnew_version = \"1.1\"\n";
// Lacks old_version, so it parses only when [[from]] tables follow; as a plain string key, "from"
// is refused.
const std::string kFromOnly = "title = \"T\"\nnew_version = \"2.0\"\n";

// Concatenates text `times` times; zero or a negative count gives an empty string.
std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Every error must begin with the name passed here (see the prefix check in the faults test).
// Document paths in [documents] and [[from]] trees resolve against `folder`, so tests that read
// files pass their temporary folder.
Manifest Parse(const std::string& text, const std::string& folder = ".")
{
    return ParseManifest(text, "update.toml", folder);
}

TEST(Manifest, ReadsEveryHeaderField)
{
    // The [documents] table below names these two files, found relative to the folder given to
    // Parse.
    zevtest::TempDir dir;
    zevtest::Write(dir / "before.txt", "はじめに\nよろしく\n");
    zevtest::Write(dir / "after.txt", "完了");
    // TOML basic strings take "\\" as one backslash, so "bin\\app.exe" here arrives as a
    // single-backslash path, which the C++ literal on the launch_program check also spells with
    // one backslash.
    Manifest m = Parse(R"(
title = "製品"
old_version = "2.01"
new_version = "2.02"
copyright = "(C) 会社"
password = "ひみつ"
launch_program = "bin\\app.exe"
verification = "date-size"
record_format = "classic"
execution_level = "highest"
block_size = 4096
operation_cost = 32
exclude = ["*.log", "cache/**"]
[folder]
source = "registry"
root = "HKLM"
key = "Software\\Vendor\\製品"
value = "InstallDir"
[running_check]
kind = "window"
title = "製品"
class = "AppClass"
wait = true
[documents]
before = "before.txt"
after = "after.txt"
)", dir.path());
    const PackageDefinition& h = m.header;
    // Header text is stored as code page 932 bytes, not as the manifest's UTF-8, so expected
    // values are written as byte escapes.
    EXPECT_EQ(h.title, "\x90\xBB\x95\x69");
    EXPECT_EQ(h.oldVersion, "2.01");
    EXPECT_EQ(h.passwordFlag, 1);
    // A password sets the flag and is kept only as the MD5 of its code page 932 bytes.
    EXPECT_EQ(h.passwordDigest, Md5Of(std::string("\x82\xD0\x82\xDD\x82\xC2")));
    EXPECT_EQ(h.launchProgram, "bin\\app.exe");
    EXPECT_EQ(h.verificationMode, VERIFY_DATE_SIZE);
    EXPECT_EQ(m.recordFormat, RecordFormat::Classic);
    EXPECT_EQ(m.executionLevel, ExecutionLevel::Highest);
    EXPECT_EQ(m.blockSize, 4096u);
    EXPECT_EQ(m.operationCost, 32u);
    EXPECT_EQ(m.excludes, (std::vector<std::string>{"*.log", "cache/**"}));
    EXPECT_EQ(h.folder.kind, FOLDER_REGISTRY);
    EXPECT_EQ(h.folder.index, REGISTRY_ROOT_LOCAL_MACHINE);
    // Only the part of the key after the backslashes changes bytes; the ASCII part passes through
    // as written.
    EXPECT_EQ(h.folder.path, "Software\\Vendor\\\x90\xBB\x95\x69");
    EXPECT_EQ(h.folder.section, "InstallDir");
    EXPECT_EQ(h.runCheck.kind, RUNCHECK_WINDOW);
    EXPECT_EQ(h.runCheck.windowClass, "AppClass");
    EXPECT_EQ(h.runCheck.wait, 1);
    // Each line break of the document file becomes "\r\n" in the header; the after document has
    // none, so nothing is added there.
    EXPECT_EQ(h.documentBefore, "\x82\xCD\x82\xB6\x82\xDF\x82\xC9\r\n\x82\xE6\x82\xEB\x82\xB5\x82\xAD\r\n");
    EXPECT_EQ(h.documentAfter, "\x8A\xAE\x97\xB9");
}

TEST(Manifest, DefaultsAndOtherSources)
{
    // kMinimal leaves every optional field unset, so each check below is the parser's default.
    Manifest m = Parse(kMinimal);
    EXPECT_EQ(m.header.folder.kind, FOLDER_ASK);
    EXPECT_EQ(m.header.runCheck.kind, RUNCHECK_NONE);
    EXPECT_EQ(m.header.passwordFlag, 0);
    EXPECT_EQ(m.header.verificationMode, VERIFY_MD5);
    EXPECT_EQ(m.recordFormat, RecordFormat::Compact);
    EXPECT_EQ(m.executionLevel, ExecutionLevel::Administrator);
    // Raised by the build only when an added file is stored as a record.
    EXPECT_EQ(m.header.formatVersion, PACKAGE_LAUNCH_VERSION);
    // Zero when block_size is absent, while an explicit block_size = 0 is refused in the faults
    // test.
    EXPECT_EQ(m.blockSize, 0u);
    // With the folder asked for, the length estimate falls back to kDefaultTypicalFolderLength.
    EXPECT_EQ(m.folderLength, kDefaultTypicalFolderLength);

    // An ini source needs file, section and key; leaving out section fails on folder.section in
    // the faults test.
    m = Parse(std::string(kMinimal) + "[folder]\nsource = \"ini\"\nbase = \"windows\"\nfile = \"v.ini\"\nsection = \"S\"\nkey = \"K\"\n");
    EXPECT_EQ(m.header.folder.kind, FOLDER_INI);
    EXPECT_EQ(m.header.folder.index, BASE_FOLDER_WINDOWS);
    EXPECT_EQ(m.header.folder.key, "K");

    // A fixed path with no base gets BASE_FOLDER_NONE.
    m = Parse(std::string(kMinimal) + "[folder]\nsource = \"fixed\"\npath = \"C:\\\\Games\\\\Product\"\n");
    EXPECT_EQ(m.header.folder.index, BASE_FOLDER_NONE);
    m = Parse(std::string(kMinimal) + "[folder]\nsource = \"fixed\"\nbase = \"program_files\"\npath = \"" +
              std::string(150, 'p') + "\"\n");
    // With a base the estimate starts from 16 for program_files, then adds the 150 path characters
    // and one byte on each side of them.
    EXPECT_EQ(m.folderLength, 16u + 1 + 150 + 1);  // the known folder, not the typical one

    // A process check keeps its executable name in the windowTitle field and does not wait unless
    // told to.
    m = Parse(std::string(kMinimal) + "[running_check]\nkind = \"process\"\nexecutable = \"app.exe\"\n");
    EXPECT_EQ(m.header.runCheck.kind, RUNCHECK_PROCESS);
    // Only a bare file name is taken; an executable with a backslash is refused on
    // running_check.executable.
    EXPECT_EQ(m.header.runCheck.windowTitle, "app.exe");
    EXPECT_EQ(m.header.runCheck.wait, 0);
}

TEST(Manifest, RefusesEachFaultNamingTheField)
{
    const std::string base = kMinimal;
    struct Case {
        std::string text;
        const char* field;
    } cases[] = {
        {"old_version = \"1\"\nnew_version = \"2\"\n", "title"},
        {"title = \"T\"\nnew_version = \"2\"\n", "old_version"},
        {"title = \"T\"\nold_version = \"\"\nnew_version = \"2\"\n", "old_version"},
        {"title = \"T\"\nold_version = \"1\\\\2\"\nnew_version = \"2\"\n", "old_version"},
        {"title = \"T\"\nold_version = \"1¥2\"\nnew_version = \"2\"\n", "old_version"},
        {"title = 5\nold_version = \"1\"\nnew_version = \"2\"\n", "title"},
        {"title = \"" + std::string(256, 'x') + "\"\nold_version = \"1\"\nnew_version = \"2\"\n", "title"},
        {"title = \"" + Repeat("あ", 128) + "\"\nold_version = \"1\"\nnew_version = \"2\"\n", "title"},
        {base + "copyright = \"©\"\n", "copyright"},
        {base + "password = \"\"\n", "password"},
        {base + "password = \"€\"\n", "password"},
        {base + "launch_program = \"" + std::string(200, 'a') + "\"\n", "launch_program"},
        {base + "verification = \"sha1\"\n", "verification"},
        {base + "record_format = \"smallest\"\n", "record_format"},
        {base + "record_format = \"Compact\"\n", "record_format"},
        {base + "record_format = 2\n", "record_format"},
        {base + "execution_level = \"requireAdministrator\"\n", "execution_level"},
        {base + "execution_level = \"Invoker\"\n", "execution_level"},
        {base + "block_size = 0\n", "block_size"},
        {base + "block_size = \"big\"\n", "block_size"},
        {base + "block_size = 999999999\n", "block_size"},
        {base + "exclude = \"*.log\"\n", "exclude"},
        {base + "operation_cost = -1\n", "operation_cost"},
        {base + "tittle = \"typo\"\n", "tittle"},
        {base + "typical_folder_length = 1000\n", "typical_folder_length"},
        {base + "[folder]\nsource = \"network\"\n", "folder.source"},
        {base + "[folder]\nroot = \"HKLM\"\n", "folder.source"},
        {base + "[folder]\nsource = \"registry\"\nroot = \"HKEY_NOWHERE\"\nkey = \"K\"\n", "folder.root"},
        {base + "[folder]\nsource = \"registry\"\nroot = \"HKCU\"\n", "folder.key"},
        {base + "[folder]\nsource = \"ini\"\nfile = \"a.ini\"\nkey = \"K\"\n", "folder.section"},
        {base + "[folder]\nsource = \"ini\"\nbase = \"home\"\nfile = \"a.ini\"\nsection = \"S\"\nkey = \"K\"\n", "folder.base"},
        {base + "[folder]\nsource = \"fixed\"\n", "folder.path"},
        {base + "[folder]\nsource = \"fixed\"\npath = \"a\"\nvalue = \"x\"\n", "folder.value"},
        {base + "[running_check]\nkind = \"service\"\n", "running_check.kind"},
        {base + "[running_check]\nkind = \"window\"\n", "running_check"},
        {base + "[running_check]\nkind = \"process\"\n", "running_check.executable"},
        {base + "[running_check]\nkind = \"process\"\nexecutable = \"bin\\\\app.exe\"\n", "running_check.executable"},
        {base + "[running_check]\nkind = \"window\"\ntitle = \"T\"\nwait = \"yes\"\n", "running_check.wait"},
        {base + "[documents]\nbefore = \"missing.txt\"\n", "documents.before"},
        {base + "[signing]\ncertificate = \"c.pem\"\nkey = \"k.pem\"\npassword = \"secret\"\n", "signing.password"},
        {base + "[signing]\nkey = \"k.pem\"\n", "signing.certificate"},
        {base + "[signing]\ncertificate = \"c.pem\"\n", "signing.key"},
        {base + "[signing]\ncertificate = \"c.pfx\"\nkey = \"k.pem\"\n", "signing.key"},
        {base + "[signing]\ncertificate = \"c.pem\"\nkey = \"k.pem\"\nserver = \"x\"\n", "signing.server"},
        {base + "title = \"again\"\n", "update.toml:4"},
        {base + "[[from]]\nversion = \"0.9\"\ntree = \".\"\n", "old_version"},
        {kFromOnly + "from = \"releases\"\n", "from"},
        {kFromOnly + "[[from]]\nversion = \"1.0\"\ntree = \"releases/none\"\n", "from[1].tree"},
        {kFromOnly + "[[from]]\nversion = \"1.0\"\n", "from[1].tree"},
        {kFromOnly + "[[from]]\nversion = \"1.0\"\ntree = \".\"\npath = \"x\"\n", "from[1].path"},
        {kFromOnly + "[[from]]\nversion = \"\"\ntree = \".\"\n", "from[1].version"},
        {kFromOnly + "[[from]]\nversion = \"1\\\\0\"\ntree = \".\"\n", "from[1].version"},
        {kFromOnly + "[[from]]\nversion = \"1.0\"\ntree = \".\"\n[[from]]\nversion = \"1.0\"\ntree = \".\"\n",
         "from[2].version"},
        {kFromOnly + Repeat("[[from]]\nversion = \"v\"\ntree = \".\"\n", 33), "from"},
    };
    // A case fails when parsing succeeds, when the field is missing from the message, or when the
    // message does not start with the manifest name. Any other exception type escapes and fails
    // the whole test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Parse(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const ManifestError& error) {
            EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
            // An rfind starting at position 0 matches only at the start, so this is a prefix test.
            EXPECT_EQ(std::string(error.what()).rfind("update.toml", 0), 0u) << error.what();
        }
    }
}

// [[from]] names each old release with its tree (relative to the manifest); the header's old
// version is their versions joined, cut on a character boundary to what a package string holds.
TEST(Manifest, FromTablesNameTheOldReleases)
{
    zevtest::TempDir dir;
    std::string text = kFromOnly;
    std::vector<std::string> versions;
    // Each version is nine two-byte characters and one ASCII letter, 19 bytes; with the ", "
    // separator each takes 21 bytes in the joined header text.
    for (int i = 0; i < 13; ++i) {
        versions.push_back(Repeat("あ", 9) + char('a' + i));  // 19 bytes in code page 932
        // Trees must exist: a [[from]] naming a missing folder is refused on from[1].tree. u8path
        // keeps the UTF-8 names intact on any platform.
        std::filesystem::create_directories(std::filesystem::u8path(dir / ("releases/" + versions.back())));
        text += "[[from]]\nversion = \"" + versions.back() + "\"\ntree = \"releases/" + versions.back() + "\"\n";
    }
    Manifest m = Parse(text, dir.path());
    ASSERT_EQ(m.from.size(), 13u);
    // Each [[from]] version is kept in code page 932, like the header fields.
    EXPECT_EQ(m.from[2].version, Utf8ToCp932(versions[2], "version"));
    // The tree comes back resolved against the manifest folder, not as the relative text given.
    EXPECT_EQ(std::filesystem::u8path(m.from[2].tree), std::filesystem::u8path(dir / ("releases/" + versions[2])));
    // 12 versions and their separators take 12 * 21 = 252 bytes; of the last version's first two
    // characters, the second would end at byte 256: the text ends after the first, not inside it.
    const std::string& joined = m.header.oldVersion;
    // 252 bytes for twelve versions plus the two bytes of one character.
    EXPECT_EQ(joined.size(), 254u);
    EXPECT_EQ(joined.substr(0, 21), Utf8ToCp932(versions[0] + ", ", "version"));
    EXPECT_EQ(joined.substr(252), Utf8ToCp932("あ", "version"));

    // One [[from]] is a package for that version alone.
    m = Parse(kFromOnly + "[[from]]\nversion = \"1.5\"\ntree = \"releases/" + versions[0] + "\"\n", dir.path());
    // With one [[from]], the header's old version is that version alone, with no separator.
    EXPECT_EQ(m.header.oldVersion, "1.5");
    EXPECT_EQ(m.from.size(), 1u);
}

TEST(Manifest, DocumentWithUnrepresentableTextIsRefused)
{
    zevtest::TempDir dir;
    // The euro sign has no code page 932 form, so the document cannot be converted.
    zevtest::Write(dir / "notes.txt", "price: 5 €\n");
    try {
        Parse(std::string(kMinimal) + "[documents]\nafter = \"notes.txt\"\n", dir.path());
        FAIL() << "accepted";
    } catch (const ManifestError& error) {
        EXPECT_NE(std::string(error.what()).find("documents.after"), std::string::npos) << error.what();
        // The error names the code point that failed, not only the field.
        EXPECT_NE(std::string(error.what()).find("U+20AC"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace zev
