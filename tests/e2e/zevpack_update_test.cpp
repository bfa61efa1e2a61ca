// Updates as zevpack builds them from two trees, applied by the real exe: compact records (the
// default, with added files stored as records where that is smaller) and classic records only.
// Either way the folder becomes the new tree byte for byte.
#include "tests/e2e/driver.h"

#include "authoring/lib/package_load.h"

using namespace e2e;
using namespace zevtest;

namespace {

void WriteTree(const TreeSnapshot& tree, const std::string& folder)
{
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const auto& [name, state] : tree) {  // a folder sorts before what it holds
        if (state.isFolder) {
            CreateDirectoryA((folder + name).c_str(), nullptr);
            continue;
        }
        WriteFileBytes(folder + name, state.contents);
        SetLastWriteTime(folder + name, state.lastWriteTime);
    }
}

// Without the folder's last backslash, which would escape the closing quote.
std::string Quoted(const std::string& folder) { return "\"" + folder.substr(0, folder.size() - 1) + "\""; }

class ZevpackUpdate : public Scenario, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        // The manifest is UTF-8 and the test's texts are code page 932: the folder it names is ASCII.
        target = temp.path() + "product\\";
        CreateDirectoryA(target.c_str(), nullptr);
        FillSampleProduct(product);
        // An added file that a record stores in far fewer bytes.
        product.Added("bin\\table.dat", Bytes(200000, 't'));
        oldTree = temp.path() + "old\\";
        newTree = temp.path() + "new\\";
        WriteTree(product.OldTree(), oldTree);
        WriteTree(product.Expected(definition.oldVersion, false), newTree);
        product.WriteOld(target);
        WriteFileText(temp.path() + "update.toml",
                      std::string("title = \"Sample\"\nold_version = \"1.0\"\nnew_version = \"1.1\"\n") +
                          "record_format = \"" + GetParam() + "\"\n[folder]\nsource = \"fixed\"\npath = '" + target +
                          "'\n");
    }

    std::string oldTree, newTree;
};

TEST_P(ZevpackUpdate, FolderBecomesTheNewTree)
{
    const bool compact = std::string(GetParam()) == "compact";
    ASSERT_EQ(RunToEnd(BinaryPath("authoring/zevpack.exe"),
                       "build --old " + Quoted(oldTree) + " --new " + Quoted(newTree) + " --manifest \"" +
                           temp.path() + "update.toml\" --stub \"" + BinaryPath("zevstub.exe") + "\" -o \"" + exe +
                           "\" --threads 1 --quiet"),
              0);

    const zev::ParsedPackage package = zev::ReadPackageFile(exe);
    EXPECT_EQ(package.definition.formatVersion, compact ? PACKAGE_ADD_STORAGE_VERSION : PACKAGE_LAUNCH_VERSION);
    ASSERT_EQ(package.definition.updates.size(), 4u);
    for (const zev::UpdateEntry& entry : package.definition.updates)
        EXPECT_EQ(zev::DecodeRecord(entry.record.data(), entry.record.size(), nullptr).kind,
                  compact ? zev::RecordKind::Compact : zev::RecordKind::Classic);
    size_t stored = 0;
    for (const zev::AddEntry& entry : package.definition.adds) stored += entry.storage == ADD_STORAGE_RECORD;
    EXPECT_EQ(stored > 0, compact);

    Updater updater(exe, true);
    ASSERT_TRUE(updater.process().WaitForExit(kTimeoutMs)) << "the dialog did not close by itself";
    EXPECT_EQ(Compare(product.Expected(definition.oldVersion, false), target), "");
}

INSTANTIATE_TEST_SUITE_P(RecordFormats, ZevpackUpdate, ::testing::Values("compact", "classic"));

}  // namespace
