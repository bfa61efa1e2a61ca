// A new file written behind a buffer: its bytes reach the disk by FinishNewFile at the latest,
// and a write that fails there decides the operation's result, whatever ended the work on it.
#include <gtest/gtest.h>

#include "engine/buffered_files.h"
#include "support/file_io.h"
#include "tests/helpers/test_support.h"

using namespace zevtest;

TEST(BufferedFiles, NewFileBytesReachTheDiskWhenFinished)
{
    TempFolder folder;
    const std::string path = folder / "new.bin";
    char buffer[16];
    FileBuffers buffers = {nullptr, 0, buffer, sizeof(buffer)};
    for (ResultCode ending : {RESULT_OK, RESULT_CANCELLED, ERR_OLD_READ}) {
        ScopedHandle file(CreateForWrite(path.c_str(), 0));
        ASSERT_TRUE(file.IsValid());
        NewFileWriter writer;
        OpenNewFileWriter(&writer, file.handle, &buffers);
        ASSERT_TRUE(SinkWrite(&writer.writeBehind.sink, "0123456789", 10));
        ASSERT_TRUE(SinkWrite(&writer.writeBehind.sink, "abcdefghij", 10));
        EXPECT_EQ(FinishNewFile(&writer, ending), ending);
        file.Close();
        EXPECT_EQ(ReadFileBytes(path), MakeBytes("0123456789abcdefghij"));
    }
}

TEST(BufferedFiles, AWriteThatFailsWhenFinishedIsTheResult)
{
    TempFolder folder;
    const std::string path = folder / "new.bin";
    WriteFileText(path, "");
    char buffer[16];
    FileBuffers buffers = {nullptr, 0, buffer, sizeof(buffer)};
    for (ResultCode ending : {RESULT_OK, RESULT_CANCELLED, ERR_OLD_READ, ERR_PACKAGE_READ}) {
        // A handle that cannot write: the held bytes are refused at the end, as on a full disk.
        ScopedHandle file(OpenForRead(path.c_str(), 0));
        ASSERT_TRUE(file.IsValid());
        NewFileWriter writer;
        OpenNewFileWriter(&writer, file.handle, &buffers);
        ASSERT_TRUE(SinkWrite(&writer.writeBehind.sink, "0123", 4));
        EXPECT_EQ(FinishNewFile(&writer, ending), ERR_WRITE) << ending;
        EXPECT_EQ(writer.writeBehind.sink.systemError, (DWORD)ERROR_ACCESS_DENIED);
    }
}
